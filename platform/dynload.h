// Dynamic libraries: plug-ins are loaded by full path only (never by a bare
// name that the loader would search for) and are never unloaded.
#ifndef DAZAZI_PLATFORM_DYNLOAD_H
#define DAZAZI_PLATFORM_DYNLOAD_H

#include <string>

namespace platform {

// The absolute directory (without a trailing '/') of the loaded shared
// object that contains the code at address; empty when it cannot be told.
std::string directoryOfObjectAt(const void* address);

// Loads the library at an absolute path with every symbol bound now; null
// on failure (lastLoadError() then says why). The library stays loaded until
// the process ends.
void* loadLibrary(const std::string& path);

// The address of a symbol of a loaded library, or null.
void* findSymbol(void* library, const char* name);

// The loader's text for the last failure of loadLibrary or findSymbol.
std::string lastLoadError();

// path itself when it is absolute; otherwise path taken from the current
// directory. Empty when path is empty or the current directory is unknown.
std::string absoluteLibraryPath(const std::string& path);

// The address of a symbol that the library at that handle defines itself,
// or null: a name that only one of its dependencies defines (libc, Tcl, ...)
// does not count as the library's.
void* findOwnSymbol(void* library, const char* name);

// Like findOwnSymbol, for a function only: null when the symbol is a data
// object or of any other type than code.
void* findOwnFunction(void* library, const char* name);

}  // namespace platform

#endif
