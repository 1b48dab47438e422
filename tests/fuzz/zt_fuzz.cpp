// libFuzzer target: zt's command lines, in-process (zt::run, the command
// registry of the program itself), standard output and standard error in
// memory. The input becomes an argument vector: a command, then words from
// tables (options of every command, their values at and past the edges of
// their ranges, the two simulator logs and LOG:NAME forms, context and type
// names, formats, output names) and text from the input. Every exit
// status is an answer; a crash, an overrun, a hang or a leak is a finding.
//
// zt record only gets words of the tables (its target must never be a name
// to look up), and neither zt import (its own target) nor zt sql (SQL is
// sql_fuzz's) is drawn. Files a command writes go to the working directory
// (tools/run-fuzz runs the targets in a scratch directory).
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "fuzz_util.h"

namespace {

const char* const kCommands[] = {"info",    "contexts", "events", "stats",      "cpuload",
                                 "latency", "irq",      "waits",  "inversions", "values",
                                 "diff",    "export",   "record", "--help",     "--version"};
const char* const kOptions[] = {"-c",       "--context", "-t",       "--type", "--object",   "-n",
                                "--limit",  "--from",    "--to",     "--csv",  "--json",     "--format",
                                "-w",       "--windows", "--delta",  "-q",     "--sort",     "-o",
                                "--output", "-f",        "--sqlite", "-d",     "--duration", "--events",
                                "--wall",   "--help",    "--bogus",  "--",     "-"};
const char* const kValues[] = {"name",
                               "priority",
                               "events",
                               "chrome-json",
                               "perfetto",
                               "csv",
                               "jsonl",
                               "sqlite",
                               "tBackground",
                               "idle",
                               "semTake",
                               "ctxSwitch",
                               "0",
                               "1",
                               "-1",
                               "100",
                               "1e308",
                               "-1e308",
                               "inf",
                               "-inf",
                               "nan",
                               "1e-320",
                               "0x10",
                               "2147483648",
                               "9223372036854775807",
                               "99999999999999999999",
                               "0.5ms",
                               "1us",
                               "2s",
                               "-0",
                               "%n %t",
                               "%1 %7 %s",
                               "%T",
                               "%%%",
                               "%99999999d",
                               "out.json",
                               "out",
                               ".",
                               "a,b",
                               "tBackground,idle"};
const char* const kTargets[] = {"127.0.0.1:1", "127.0.0.1:0", "127.0.0.1:99999", "[::1]:1",
                                "127.0.0.1:",  ":1",          "127.0.0.1:65536"};

struct Logs {
  std::string le, be;
};

const Logs& logs() {
  static const Logs made{fuzz::simulatorLog("zt-le.log", "--seed 3 --events 400 --tasks 3"),
                         fuzz::simulatorLog("zt-be.log", "--seed 4 --events 300 --tasks 2 --big-endian")};
  return made;
}

// Standard output and error go to files in memory during a run.
struct Capture {
  int out = -1, err = -1, savedOut = -1, savedErr = -1;
  Capture() {
    out = memfd_create("zt-stdout", MFD_CLOEXEC);
    err = memfd_create("zt-stderr", MFD_CLOEXEC);
    savedOut = dup(1);
    savedErr = dup(2);
    if (out < 0 || err < 0 || savedOut < 0 || savedErr < 0) std::abort();
    // The sanitizers' reports still reach the real standard error.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(savedErr)));
  }
  void begin() {
    std::fflush(stdout);
    dup2(out, 1);
    dup2(err, 2);
  }
  void end() {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    for (int fd : {out, err}) {
      if (ftruncate(fd, 0) != 0) std::abort();
      lseek(fd, 0, SEEK_SET);
    }
  }
};

// The input read from its start: bytes, and texts of up to 24 bytes.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool empty() const { return pos >= size; }
  unsigned byte() { return pos < size ? data[pos++] : 0; }
  std::string text() {
    const size_t n = std::min<size_t>(byte() % 24, size - std::min(pos, size));
    std::string s(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return s;
  }
};

template <size_t N>
const char* pick(const char* const (&table)[N], unsigned b) {
  return table[b % N];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Capture capture;
  const Logs& l = logs();
  Input in{data, size};
  std::vector<std::string> words = {"zt"};
  const std::string command = pick(kCommands, in.byte());
  words.push_back(command);
  const bool tablesOnly = command == "record";
  if (tablesOnly) words.push_back(pick(kTargets, in.byte()));
  const unsigned count = in.byte() % 12;
  for (unsigned i = 0; i < count && !in.empty(); ++i) {
    const unsigned kind = in.byte(), b = in.byte();
    switch (kind % 8) {
      case 0:
      case 1:
        words.push_back(pick(kOptions, b));
        break;
      case 2:
      case 3:
        words.push_back(pick(kValues, b));
        break;
      case 4:
        words.push_back(b & 1 ? l.be : l.le);
        break;
      case 5:
        words.push_back((b & 1 ? l.be : l.le) + ":" + pick(kValues, b / 2));
        break;
      case 6:
        words.push_back(tablesOnly ? pick(kValues, b) : in.text());
        break;
      default:
        words.push_back(tablesOnly ? pick(kTargets, b) : std::to_string(static_cast<int>(b) * 977 - 5000));
        break;
    }
  }
  // Commands that read logs get one unless the input named one.
  if (command != "record" && command[0] != '-') words.push_back(l.le);

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  capture.begin();
  zt::run(static_cast<int>(words.size()), argv.data());
  capture.end();
  return 0;
}
