// Import of an LTTng kernel trace in CTF as reference-kernel logs, one per
// CPU (OUT_DIR/cpuN.log), and a manifest (OUT_DIR/import.json). The trace
// is read by a child process (reader_process.h); each event is mapped to
// records as docs/import.md describes. The logs and the manifest are
// written into a new directory beside OUT_DIR, which then takes OUT_DIR's
// place as a whole: a reader of OUT_DIR sees the earlier import or this
// one, never a mix. On an ImportError or a stop nothing changes there.
#ifndef ZT_IMPORT_CTF_IMPORT_H
#define ZT_IMPORT_CTF_IMPORT_H

#include <cstdint>
#include <functional>
#include <map>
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
  uint64_t ignored = 0;   // events with no mapping, or left out
  bool cutOff = false;    // the reader stopped before the end: no logEnd
};

using Counts = std::vector<std::pair<std::string, uint64_t>>;

struct ImportSummary {
  std::vector<CpuSummary> cpus;  // by CPU number
  // The trace events that had no mapping or were left out, with their
  // counts, most frequent first (names in order among equals).
  Counts unmapped;
  // Records of an event meant for another CPU's log and left out, by why.
  Counts leftOut;
  // Lines worth a warning (a time jump, with its position).
  std::vector<std::string> warnings;
  // Empty when the whole trace was read; else the one line saying where
  // and why the reader stopped (the logs are then cut off).
  std::string readerStopped;
  std::string manifest;  // the path of import.json
  std::string reader;    // the reader's name and version
  int64_t clockOffsetNs = 0;
  std::map<uint32_t, std::string> levelNames;  // interrupt level -> name
};

struct ImportOptions {
  // Asked several times a second while the trace is read; true stops the
  // import, which then throws ImportStopped and changes nothing.
  std::function<bool()> stop;
  // The longest the reader may go without a message before it counts as hung.
  double timeoutSeconds = 10;
  // The reader's address-space limit.
  uint64_t readerMemoryBytes = uint64_t(4) << 30;
  // A trace the reader cannot read to its end is an error (nothing is
  // written), instead of logs cut off where it stopped.
  bool strict = false;
};

struct ImportStopped {};

// Imports the CTF trace under traceDir into outDir (made when missing;
// else it must be empty or hold an earlier import). Throws ImportError
// when the trace is not CTF, has no kernel events or cannot be read at all,
// when outDir cannot take the import, and when a log cannot be written.
// A trace read in part gives a summary with readerStopped set.
ImportSummary importCtfTrace(const std::string& traceDir, const std::string& outDir,
                             const ImportOptions& options = ImportOptions());

}  // namespace ztimport

#endif
