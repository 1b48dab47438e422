// DAZAZI_EXPORT marks the exported class interface. Everything else in
// libdazazi.so is hidden (the library is built with -fvisibility=hidden).
#ifndef DAZAZI_EXPORT_H
#define DAZAZI_EXPORT_H

#define DAZAZI_EXPORT __attribute__((visibility("default")))

#endif
