// libFuzzer target: zt import over a trace directory made from the input.
// Bytes 0-1 (little-endian) are the length of the metadata; it follows,
// and the rest is the one stream file, stream_0. The import runs as zt runs
// it: the reader in a child process, with a short timeout, the logs into a
// new directory that takes the output's place. Whatever the input, the
// import ends with a summary (the logs, maybe cut off) or an ImportError,
// and the output directory holds an import or nothing.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ctf_import.h"
#include "fuzz_util.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  std::string trace;
  std::string out;
  Scratch() {
    std::string base = fuzz::scratch("import");
    trace = base + "-trace";
    out = base + "-out";
    fs::create_directories(trace);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(trace, ec);
    fs::remove_all(out, ec);
  }
};

Scratch& scratch() {
  static Scratch* s = new Scratch;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { delete s; });
  }
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t metadataSize = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
  if (metadataSize > size - 2) metadataSize = size - 2;
  Scratch& s = scratch();
  if (!fuzz::writeFile(s.trace + "/metadata", data + 2, metadataSize) ||
      !fuzz::writeFile(s.trace + "/stream_0", data + 2 + metadataSize, size - 2 - metadataSize))
    std::abort();
  std::error_code ec;
  fs::remove_all(s.out, ec);
  ztimport::ImportOptions options;
  options.timeoutSeconds = 2;
  options.readerMemoryBytes = uint64_t(1) << 30;
  try {
    ztimport::ImportSummary summary = ztimport::importCtfTrace(s.trace, s.out, options);
    // An import: the manifest and a log per CPU, each named in the summary.
    if (!fs::exists(summary.manifest)) std::abort();
    for (const ztimport::CpuSummary& c : summary.cpus)
      if (!fs::is_regular_file(c.log)) std::abort();
  } catch (const ztimport::ImportError&) {
    // Nothing written, nothing left beside it.
    if (fs::exists(s.out)) std::abort();
  }
  return 0;
}
