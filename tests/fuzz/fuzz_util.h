// Shared by the libFuzzer targets: the first byte of an input chooses how
// the rest becomes a log (raw, or behind a little- or big-endian logBegin),
// memory streams that hand the bytes out in pieces the input names, one
// interpreter for every run, and scratch files under /dev/shm (or $TMPDIR).
#ifndef DAZAZI_TESTS_FUZZ_UTIL_H
#define DAZAZI_TESTS_FUZZ_UTIL_H

#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dazazi/event_base.h"
#include "dazazi/event_format.h"
#include "dazazi/event_stream.h"

namespace fuzz {

// A logBegin (version, 1 MHz ticks, cpu 0, thin mode 0) in either byte
// order, so that the plug-in starts and fuzzed records reach it.
inline std::vector<uint8_t> logBegin(bool bigEndian) {
  if (bigEndian) return {0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x0f, 0x42, 0x40, 0, 0, 0, 0, 0, 0, 0, 0};
  return {4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x40, 0x42, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Input byte 0: bits 0-1 choose the log: 0 and 3 the rest as it is (seeds
// are whole simulator logs of either order), 1 behind a little-endian
// logBegin, 2 behind a big-endian one. The other bits are the target's.
inline std::vector<uint8_t> logOf(const uint8_t* data, size_t size) {
  std::vector<uint8_t> log;
  if (size == 0) return log;
  const unsigned mode = data[0] & 3;
  if (mode == 1 || mode == 2) log = logBegin(mode == 2);
  log.insert(log.end(), data + 1, data + size);
  return log;
}

// The bytes as a stream, handed out in pieces whose sizes the bytes
// themselves name (1 to 64, or whole when `whole`).
class MemoryStream : public EventStream {
 public:
  MemoryStream(const uint8_t* data, size_t size, bool whole)
      : EventStream(-1), data_(data), size_(size), whole_(whole) {}
  int _read(void* buf, unsigned int n) override {
    if (pos_ >= size_) return -1;
    size_t take = std::min<size_t>(n, size_ - pos_);
    if (!whole_) take = std::min<size_t>(take, 1 + data_[pos_] % 64);
    std::memcpy(buf, data_ + pos_, take);
    pos_ += take;
    return static_cast<int>(take);
  }
  void _close() override { pos_ = size_; }
  void handleException() override {}
  int nBytesAvail(int n) const override { return n; }

 private:
  const uint8_t* data_;
  size_t size_;
  bool whole_;
  size_t pos_ = 0;
};

// Whether the read-back makes the text of event `index` of a context of
// `count` events: the first 16, every 64th and the last; for a type that
// carries a string (its text reads the event data by a length and an index
// from the log) also the first 256 and every 8th. Making the text of every
// event was most of the time of a run of a big log.
inline bool textWanted(const CEventBase& base, uint16_t type, uint32_t index, uint32_t count) {
  if (index < 16 || index % 64 == 0 || index + 1 == count) return true;
  if (index >= 256 && index % 8 != 0) return false;
  const EventFormat* f = base.eventFormat(type);
  if (!f) return false;  // its text is a fixed answer
  for (uint32_t i = 0; i < f->nArgs && i < EventFormat::kMaxArgs; ++i)
    if (f->argType[i] == EventFormat::kString) return true;
  return false;
}

// One interpreter for the whole process (the dictionary is sourced into it
// by every event base made on it).
inline Tcl_Interp* sharedInterp() {
  static Tcl_Interp* shared = Tcl_CreateInterp();
  return shared;
}

// A scratch file name of this process, in memory when /dev/shm exists; the
// file is removed when the process exits.
inline std::string scratch(const char* name) {
  static std::vector<std::string>* made = new std::vector<std::string>;
  if (made->empty())
    std::atexit([] {
      for (const std::string& path : *made) unlink(path.c_str());
    });
  const char* dir =
      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  made->push_back(std::string(dir) + "/dazazi-fuzz-" + std::to_string(getpid()) + "-" + name);
  return made->back();
}

inline bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A simulator log made once per process (ztsim from the staged root).
inline std::string simulatorLog(const char* name, const char* options) {
  const char* base = std::getenv("ORRIN_BASE");
  const std::string path = scratch(name);
  const std::string command =
      std::string(base ? base : ".") + "/bin/ztsim -o " + path + " " + options + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::abort();
  return path;
}

}  // namespace fuzz

#endif
