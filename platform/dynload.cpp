#include "platform/dynload.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

std::string absoluteLibraryPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> dir(4096);
  while (::getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE || dir.size() > (1u << 20)) return std::string();
    dir.resize(dir.size() * 2);
  }
  std::string base = dir.data();
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

void* findOwnSymbol(void* library, const char* name) {
  void* symbol = findSymbol(library, name);
  if (!symbol) return nullptr;
  link_map* own = nullptr;
  if (::dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
  Dl_info info;
  void* extra = nullptr;
  if (::dladdr1(symbol, &info, &extra, RTLD_DL_LINKMAP) == 0) return nullptr;
  return static_cast<link_map*>(extra) == own ? symbol : nullptr;
}

// The loader's own record of the symbol tells its ELF type: a data object
// (or anything else that is not code) found under an entry point's name
// would be jumped into.
void* findOwnFunction(void* library, const char* name) {
  void* symbol = findOwnSymbol(library, name);
  if (!symbol) return nullptr;
  Dl_info info;
  void* extra = nullptr;
  if (::dladdr1(symbol, &info, &extra, RTLD_DL_SYMENT) == 0 || !extra) return nullptr;
  const ElfW(Sym)* entry = static_cast<const ElfW(Sym)*>(extra);
  const unsigned type = ELF64_ST_TYPE(entry->st_info);
  return type == STT_FUNC || type == STT_GNU_IFUNC ? symbol : nullptr;
}

}  // namespace platform
