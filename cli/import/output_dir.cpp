/*
 * Lets a finished import appear in its output directory in one step. The constructor checks that
 * the target is new, empty or an earlier import and makes a staging directory beside it; commit
 * puts that directory in the target's place and deletes what was there. If commit is not reached
 * or throws before the swap is done, the destructor removes the staging directory and the target
 * keeps its earlier content.
 */
#include "output_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "import_error.h"
#include "import_manifest.h"
#include "platform/owner_tag.h"

namespace ztimport {

namespace {

namespace fs = std::filesystem;

// "cpuN.log" with N decimal.
bool isLogName(const std::string& name) {
  // Eight characters is the shortest match, "cpu0.log"; "cpu.log" has seven and is refused, so at
  // least one digit stands between the two fixed parts.
  if (name.size() < 8 || name.compare(0, 3, "cpu") != 0 || name.compare(name.size() - 4, 4, ".log") != 0)
    return false;
  for (size_t i = 3; i < name.size() - 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Compares whole path components, so /a/trace2 is not inside /a/trace, while a path equal to dir
// counts as inside. Both paths must be resolved beforehand, since links and ".." are not followed
// here.
bool isInside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

OutputDir::OutputDir(const std::string& outDir, const std::string& traceDir) : shown_(outDir) {
  std::error_code ec;
  // The weak form resolves the part that exists and keeps the rest, so an output directory still
  // to be made is accepted.
  fs::path out = fs::weakly_canonical(fs::absolute(outDir, ec), ec);
  if (ec) throw ImportError(outDir, "cannot resolve the path: " + ec.message());
  fs::path trace = fs::weakly_canonical(fs::absolute(traceDir, ec), ec);
  if (!ec && isInside(out, trace))
    throw ImportError(outDir, "is inside the trace " + traceDir + ": the logs go elsewhere");
  out_ = out.string();

  fs::file_status st = fs::status(out, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) throw ImportError(outDir, "exists and is not a directory");
    bool manifest = false;
    std::string foreign;
    // commit deletes the old directory with all it holds, so a single entry that is neither the
    // manifest nor a cpuN.log is enough to refuse it. The first such name is kept for the message.
    for (const auto& entry : fs::directory_iterator(out, ec)) {
      std::string name = entry.path().filename().string();
      if (name == kManifestName)
        manifest = true;
      else if (!isLogName(name) && foreign.empty())
        foreign = name;
    }
    if (ec) throw ImportError(outDir, "cannot list the directory: " + ec.message());
    if (!foreign.empty())
      throw ImportError(outDir,
                        "holds " + foreign + ", which no import wrote: give an empty or new directory");
    if (!fs::is_empty(out, ec) && !manifest)
      throw ImportError(
          outDir, "holds logs but no import.json, so no import of this kind: give an empty or new directory");
  }
  // The staging directory is made in this parent, because a rename cannot cross file systems.
  fs::path parent = out.parent_path();
  if (!fs::is_directory(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) throw ImportError(outDir, "cannot make the directory: " + ec.message());
  }
  // Made like any new directory (the umask applies), under a name of its
  // own that names this process: ".OUT.import-<pid>-<start>-XXXXXXXX". One
  // left by an import that was killed goes first.
  const std::string prefix = "." + out.filename().string() + ".import-";
  platform::staleRemove(parent.string(), prefix);
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int attempt = 0; attempt < 100 && staging_.empty(); ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rng()));
    std::string name = (parent / (prefix + platform::ownerTag() + "-" + tag)).string();
    // mkdir tests for the name and claims it in one step. Only a name already taken is worth
    // another try; any other error ends the loop with errno kept for the message.
    if (::mkdir(name.c_str(), 0777) == 0)
      staging_ = name;
    else if (errno != EEXIST)
      break;
  }
  if (staging_.empty())
    throw ImportError(outDir, std::string("cannot make a directory beside it: ") + std::strerror(errno));
}

// Passes an error_code so that a failed removal does not throw out of the destructor.
OutputDir::~OutputDir() {
  if (committed_ || staging_.empty()) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
}

// Call it once the staging directory is complete. committed_ is set only after the new logs are in
// place, so a throw leaves the clean-up to the destructor.
void OutputDir::commit() {
  std::error_code ec;
  if (!fs::exists(out_, ec)) {
    if (::rename(staging_.c_str(), out_.c_str()) != 0)
      throw ImportError(shown_,
                        std::string("cannot rename the new logs into place: ") + std::strerror(errno));
    committed_ = true;
    return;
  }
  // The exchange swaps the two names atomically, so the output path always names either the
  // earlier import or the new one.
  if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS)
      throw ImportError(shown_, std::string("cannot swap the new logs in: ") + std::strerror(errno));
    // A file system without the exchange: the earlier set aside, the new in.
    std::string aside = staging_ + ".old";
    if (::rename(out_.c_str(), aside.c_str()) != 0)
      throw ImportError(shown_, std::string("cannot swap the new logs in: ") + std::strerror(errno));
    if (::rename(staging_.c_str(), out_.c_str()) != 0) {
      // Saved before the earlier import is moved back, as that rename may overwrite errno.
      int e = errno;
      ::rename(aside.c_str(), out_.c_str());
      throw ImportError(shown_, std::string("cannot swap the new logs in: ") + std::strerror(e));
    }
    committed_ = true;
    fs::remove_all(aside, ec);
    return;
  }
  // staging_ now holds the earlier import, which was checked to be one.
  committed_ = true;
  // The new logs are already in place, so a failure to delete the old ones is ignored and the
  // import still counts as done.
  fs::remove_all(staging_, ec);
}

}  // namespace ztimport
