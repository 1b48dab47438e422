// The trace reader in a child process of its own. libbabeltrace2 can loop
// for ever, assert or crash on a damaged trace; in a child, none of that
// reaches the import, which keeps what the reader sent up to there. The
// child is forked before anything of the reader's library is made, gets an
// address-space limit and no core file, and dies with its parent.
//
// Everything that reaches the operating system for this (fork, pipes,
// poll, signals, limits) is here.
#ifndef ZT_IMPORT_READER_PROCESS_H
#define ZT_IMPORT_READER_PROCESS_H

#include <cstdint>
#include <functional>
#include <string>

#include "reader_wire.h"

namespace ztimport {

struct ReaderLimits {
  double timeoutSeconds = 10;  // the longest wait for a message
  uint64_t addressSpaceBytes = uint64_t(4) << 30;
  std::function<bool()> stop;  // asked several times a second
};

struct ReaderOutcome {
  enum How {
    kEnd,      // the whole trace was read
    kFailure,  // the reader says what went wrong (path, what)
    kStopped,  // stop() said so; the child is gone
    kLost,     // the child died, hung or sent nonsense (what)
  };
  How how = kEnd;
  std::string path;
  std::string what;
};

// Runs the reader on traceDir; each message goes to onMessage as it comes.
// An exception from onMessage ends the child and goes on up.
ReaderOutcome runReader(const std::string& traceDir, const ReaderLimits& limits,
                        const std::function<void(Wire, WireReader&)>& onMessage);

}  // namespace ztimport

#endif
