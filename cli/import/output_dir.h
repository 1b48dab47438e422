// The output directory of an import, all or nothing. The logs and the
// manifest are written into a new directory beside OUT_DIR (in the same
// parent, so on the same file system); commit() puts it in OUT_DIR's place
// with one rename, exchanging the two when OUT_DIR exists (renameat2 with
// RENAME_EXCHANGE), so that a reader of OUT_DIR sees either the earlier set
// of files or the new one. The earlier set is then removed. Without a
// commit the new directory goes when the OutputDir does.
//
// OUT_DIR must be absent, empty or an earlier import (its import.json and
// cpuN.log files, nothing else), and not inside the trace.
#ifndef ZT_IMPORT_OUTPUT_DIR_H
#define ZT_IMPORT_OUTPUT_DIR_H

#include <string>

namespace ztimport {

class OutputDir {
 public:
  // Throws ImportError when outDir cannot take an import of traceDir.
  OutputDir(const std::string& outDir, const std::string& traceDir);
  ~OutputDir();
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // The new directory, where the files go until commit().
  const std::string& staging() const { return staging_; }
  // Swaps the new directory in; throws ImportError when that fails.
  void commit();

 private:
  std::string out_;  // symbolic links resolved: the directory itself is swapped
  std::string shown_;
  std::string staging_;
  bool committed_ = false;
};

}  // namespace ztimport

#endif
