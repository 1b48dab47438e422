// Import of an LTTng kernel trace in CTF as reference-kernel logs, one per
// CPU (OUT_DIR/cpuN.log). The trace is read through libbabeltrace2: its
// source.ctf.fs component, the utils muxer and a sink of our own; each event
// is mapped to records as docs/import.md describes. Either every log is
// written and renamed into place, or (on an ImportError) none is.
#ifndef ZT_IMPORT_CTF_IMPORT_H
#define ZT_IMPORT_CTF_IMPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "import_error.h"

namespace ztimport {

struct CpuSummary {
  uint32_t cpu = 0;
  std::string log;        // the path of the log written
  uint64_t events = 0;    // trace events of the CPU (discarded-events notes included)
  uint64_t records = 0;   // records in the log
  uint64_t contexts = 0;  // contexts the reference plug-in makes from the log
  uint64_t ignored = 0;   // events with no mapping
};

struct ImportSummary {
  std::vector<CpuSummary> cpus;  // by CPU number
  // The trace events that had no mapping, with their counts, most frequent
  // first (names in order among equals).
  std::vector<std::pair<std::string, uint64_t>> unmapped;
};

struct ImportOptions {
  // Asked now and then while the trace is read; true stops the import,
  // which then throws ImportStopped and leaves no log.
  std::function<bool()> stop;
};

struct ImportStopped {};

// Imports the CTF trace under traceDir into outDir (made when missing).
// Throws ImportError when the trace is not CTF, has no kernel events or
// cannot be read, and when a log cannot be written.
ImportSummary importCtfTrace(const std::string& traceDir, const std::string& outDir,
                             const ImportOptions& options = ImportOptions());

}  // namespace ztimport

#endif
