/*
 * Makes a library path absolute with getcwd, and tells whose a symbol is by comparing link maps.
 */
#include "platform/pack_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dynload.h"

namespace platform {

std::string absoluteLibraryPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> dir(4096);
  while (::getcwd(dir.data(), dir.size()) == nullptr) {
    // Only ERANGE, a buffer too small, merits another try; doubling from 4096 ends after 2 MiB has
    // failed.
    if (errno != ERANGE || dir.size() > (1u << 20)) return std::string();
    dir.resize(dir.size() * 2);
  }
  std::string base = dir.data();
  // In the root directory base is already "/", so "x" gives "/x", not "//x".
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
  // Each loaded object has one link map, so equal pointers mean the same library.
  return static_cast<link_map*>(extra) == own ? symbol : nullptr;
}

}  // namespace platform
