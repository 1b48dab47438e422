// DAZAZI_EXPORT marks the exported class interface. Everything else in
// libdazazi.so is hidden (the library is built with -fvisibility=hidden).
#ifndef DAZAZI_EXPORT_H
#define DAZAZI_EXPORT_H

#define DAZAZI_EXPORT __attribute__((visibility("default")))
// DAZAZI_LOCAL keeps a private member of an exported class out of the
// interface: nothing outside the library can call it, so nothing outside
// may bind to it.
#define DAZAZI_LOCAL __attribute__((visibility("hidden")))

#endif
