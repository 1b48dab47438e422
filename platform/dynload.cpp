#include "platform/dynload.h"

#include <dlfcn.h>

namespace platform {

std::string directoryOfObjectAt(const void* address) {
  Dl_info info;
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
  std::string path = info.dli_fname;
  std::string::size_type slash = path.rfind('/');
  // Only an absolute directory names one place: a bare or relative name
  // would be searched for, or taken from the current directory.
  if (path[0] != '/' || slash == std::string::npos) return std::string();
  return path.substr(0, slash == 0 ? 1 : slash);
}

void* loadLibrary(const std::string& path) {
  if (path.empty() || path[0] != '/') return nullptr;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(void* library, const char* name) {
  ::dlerror();  // clear any earlier failure
  return library ? ::dlsym(library, name) : nullptr;
}

std::string lastLoadError() {
  const char* text = ::dlerror();
  return text ? text : "";
}

}  // namespace platform
