// Fixtures of the collection tests: event logs built byte by byte in either
// byte order, streams over bytes in memory, and an event base on a real Tcl
// interpreter with a small dictionary of its own.
#ifndef DAZAZI_TESTS_COLLECT_UTIL_H
#define DAZAZI_TESTS_COLLECT_UTIL_H

#include <sys/stat.h>
#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "dazazi/event_base.h"
#include "dazazi/event_stream.h"
#include "test_util.h"

namespace collecttest {

// Event types of the test dictionary (numbers as in the reference kernel).
enum : uint16_t {
  kLogBegin = 4,       // ts; version ticksPerSec cpuId thinMode
  kTaskInfo = 5,       // no ts; tid priority nameLen name(STRING)
  kCtxSwitch = 10,     // ts; to .tid (only "to" is logged)
  kTickRollover = 52,  // ts; no arguments
  kTaskListEnd = 56,   // no ts, no arguments
  kLogEnd = 70,        // ts; no arguments
  kFloatArg = 99,      // ts; one argument of an unknown type
  kUser = 40000,       // fixed: ts; addr size data(STRING)
};

// The reference dictionary's own defineEvent (its first block), so that
// the test dictionary defines types exactly as the shipped one does; the
// tests call it by its short name too.
inline std::string referenceDefineEvent() {
  const std::string script = testutil::readFile(testutil::sourceDir() + "/kernel/database.tcl");
  const std::string block = "namespace eval ::ztDictionary {";
  const std::size_t first = script.find(block);
  const std::size_t next = script.find(block, first + 1);
  if (first == std::string::npos || next == std::string::npos)
    return "error {no defineEvent in database.tcl}\n";
  return script.substr(first, next - first) +
         "namespace eval ::ztDictionary {namespace export defineEvent}\n"
         "namespace import ::ztDictionary::defineEvent\n";
}

inline std::string testDictionary() {
  return referenceDefineEvent() + R"(
    defineEvent 4 logBegin 1 -1 version UINT32 ticksPerSec UINT32 cpuId UINT32 thinMode UINT32
    defineEvent 5 taskInfo 0 0 tid UINT32 priority UINT32 nameLen UINT32 name STRING
    defineEvent 10 ctxSwitch 1 1 to UINT32 .tid UINT32
    defineEvent 52 tickRollover 1 -1
    defineEvent 56 taskListEnd 0 -1
    defineEvent 70 logEnd 1 -1
    defineEvent 99 floatArg 1 -1 value FLOAT
  )";
}

// Event log bytes, every 2- and 4-byte field in the chosen byte order.
class LogWriter {
 public:
  explicit LogWriter(bool bigEndian = false) : big_(bigEndian) {}

  LogWriter& u16(uint16_t v) { return put(v, 2); }
  LogWriter& u32(uint32_t v) { return put(v, 4); }
  LogWriter& raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  // type, timestamp, arguments: for types with a timestamp.
  LogWriter& timed(uint16_t type, uint32_t ts, std::initializer_list<uint32_t> args = {}) {
    u16(type).u32(ts);
    for (uint32_t a : args) u32(a);
    return *this;
  }
  // type, arguments: for types without one.
  LogWriter& untimed(uint16_t type, std::initializer_list<uint32_t> args = {}) {
    u16(type);
    for (uint32_t a : args) u32(a);
    return *this;
  }
  LogWriter& logBegin(uint32_t ts = 100, uint32_t cpuId = 0) {
    return timed(kLogBegin, ts, {1, 1000, cpuId, 0});
  }
  LogWriter& taskInfo(uint32_t tid, uint32_t priority, const std::string& name) {
    untimed(kTaskInfo, {tid, priority, static_cast<uint32_t>(name.size())});
    return raw(name);
  }
  LogWriter& user(uint16_t type, uint32_t ts, uint32_t addr, const std::string& data) {
    timed(type, ts, {addr, static_cast<uint32_t>(data.size())});
    return raw(data);
  }

  const std::string& bytes() const { return bytes_; }

 private:
  LogWriter& put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      bytes_ += static_cast<char>((v >> shift) & 0xFF);
    }
    return *this;
  }
  bool big_;
  std::string bytes_;
};

// A stream over bytes in memory: delivers what is asked while bytes are
// left, then -1, like a file.
class MemoryStream : public EventStream {
 public:
  explicit MemoryStream(std::string bytes) : EventStream(-1), bytes_(std::move(bytes)) {}
  int _read(void* buf, unsigned int n) override {
    if (pos_ >= bytes_.size()) return -1;
    std::size_t r = std::min<std::size_t>(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, r);
    pos_ += r;
    return static_cast<int>(r);
  }
  void _close() override { pos_ = bytes_.size(); }
  void handleException() override {}
  int nBytesAvail(int n) const override { return pos_ < bytes_.size() ? n : 0; }
  // More bytes at the end, as a live target would send them.
  void append(const std::string& more) { bytes_ += more; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// A stream that gives its head, then filler bytes for ever.
class EndlessStream : public EventStream {
 public:
  explicit EndlessStream(std::string head) : EventStream(-1), head_(std::move(head)) {}
  int _read(void* buf, unsigned int n) override {
    unsigned char* out = static_cast<unsigned char*>(buf);
    std::size_t i = 0;
    for (; i < n && pos_ < head_.size(); ++i) out[i] = static_cast<unsigned char>(head_[pos_++]);
    std::memset(out + i, 'x', n - i);
    delivered_ += n;
    return static_cast<int>(n);
  }
  void _close() override {}
  void handleException() override {}
  int nBytesAvail(int n) const override { return n; }
  unsigned long long delivered() const { return delivered_; }

 private:
  std::string head_;
  std::size_t pos_ = 0;
  unsigned long long delivered_ = 0;
};

// A dump stream in memory, read back as text.
class Dump {
 public:
  Dump() : file_(open_memstream(&buf_, &len_)) {}
  ~Dump() {
    std::fclose(file_);
    std::free(buf_);
  }
  Dump(const Dump&) = delete;
  Dump& operator=(const Dump&) = delete;
  FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  FILE* file_;
};

// An installation root holding only the test dictionary, made once per
// process and removed at its end.
inline const std::string& testRoot() {
  static testutil::TempDir root;
  static const bool made = [] {
    std::string dir = root.path();
    for (const char* part : {"/host", "/resource", "/tcl", "/app-config", "/Zentrace"}) {
      dir += part;
      ::mkdir(dir.c_str(), 0700);
    }
    testutil::writeFile(dir + "/database.tcl", testDictionary());
    return true;
  }();
  (void)made;
  return root.path();
}

// An event base on a fresh interpreter, which sources the test dictionary.
class TestBase {
 public:
  TestBase() {
    testutil::ScopedEnv env("ORRIN_BASE", testRoot().c_str());
    interp_ = Tcl_CreateInterp();
    base_.reset(new CEventBase(nullptr, interp_));
  }
  ~TestBase() {
    base_.reset();
    Tcl_DeleteInterp(interp_);
  }
  TestBase(const TestBase&) = delete;
  TestBase& operator=(const TestBase&) = delete;

  CEventBase& base() { return *base_; }
  CEventBase* operator->() { return base_.get(); }
  Tcl_Interp* interp() const { return interp_; }

 private:
  Tcl_Interp* interp_;
  std::unique_ptr<CEventBase> base_;
};

}  // namespace collecttest

#endif
