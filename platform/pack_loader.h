// What loading an analysis pack library needs beyond dynload.h: a path made
// absolute without searching, and symbols looked up in the library itself
// only, never in the libraries it depends on.
#ifndef DAZAZI_PLATFORM_PACK_LOADER_H
#define DAZAZI_PLATFORM_PACK_LOADER_H

#include <string>

namespace platform {

// path itself when it is absolute; otherwise path taken from the current
// directory. Empty when path is empty or the current directory is unknown.
std::string absoluteLibraryPath(const std::string& path);

// The address of a symbol that the library at that handle defines itself,
// or null: a name that only one of its dependencies defines (libc, Tcl, ...)
// does not count as the library's.
void* findOwnSymbol(void* library, const char* name);

}  // namespace platform

#endif
