// ImportError is what a failed import throws: the file or directory the
// failure is about, and one line saying what went wrong with it.
#ifndef ZT_IMPORT_IMPORT_ERROR_H
#define ZT_IMPORT_IMPORT_ERROR_H

#include <stdexcept>
#include <string>

namespace ztimport {

class ImportError : public std::runtime_error {
 public:
  ImportError(std::string path, const std::string& what) : std::runtime_error(what), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ztimport

#endif
