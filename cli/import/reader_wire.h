// What the trace reader (a child process, see reader_process.h) tells the
// import over a pipe: one message per event class when it first shows up,
// one per event of a kernel stream and per note of discarded events, then
// an end or a failure. Both ends are the same program on the same machine,
// so numbers go in the host's byte order. Every message is a 1-byte type,
// a 4-byte payload length and the payload; a reader that stops half-way
// leaves at most one message incomplete, which the import drops.
#ifndef ZT_IMPORT_READER_WIRE_H
#define ZT_IMPORT_READER_WIRE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ztimport {

// What an event class becomes; the reader reads the fields each kind needs.
enum class Kind : uint8_t {
  kIgnored,
  kSchedSwitch,
  kWakeUp,
  kMigrate,
  kIrqEntry,
  kIrqExit,
  kSoftirqEntry,
  kSoftirqExit,
  kFork,
  kExit,
  kFutex,
  kSyscallEntry,
  kSyscallExit,
  kHrtimerStart,
  kHrtimerCancel,
  kHrtimerExpire,
};

enum class Wire : uint8_t {
  kClass = 1,      // u32 id, u8 kind, u8 n, n x u8 isString, str name, str syscall
  kEvent = 2,      // u32 class, u32 cpu, i64 ns, [i64 clock ns: kHrtimerStart], the fields
  kDiscarded = 3,  // u32 cpu, i64 ns, u64 count
  kFailure = 4,    // str path, str what
  kEnd = 5,
};

// Fields: an integer is an i64, a text a u32 length and its bytes.
class WireWriter {
 public:
  void begin(Wire type) {
    start_ = buf_.size();
    buf_.push_back(static_cast<char>(type));
    buf_.append(4, '\0');
  }
  void end() {
    uint32_t n = static_cast<uint32_t>(buf_.size() - start_ - 5);
    std::memcpy(&buf_[start_ + 1], &n, 4);
  }
  template <typename T>
  void put(T v) {
    buf_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void putText(const char* s, size_t n) {
    put(static_cast<uint32_t>(n));
    buf_.append(s, n);
  }
  void putText(const std::string& s) { putText(s.data(), s.size()); }
  std::string& bytes() { return buf_; }

 private:
  std::string buf_;
  size_t start_ = 0;
};

// Reads the payload of one message; a read past its end sets bad().
class WireReader {
 public:
  WireReader(const char* p, size_t n) : p_(p), end_(p + n) {}
  template <typename T>
  T get() {
    T v{};
    if (static_cast<size_t>(end_ - p_) < sizeof v) {
      bad_ = true;
      return v;
    }
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    return v;
  }
  std::string text() {
    uint32_t n = get<uint32_t>();
    if (static_cast<size_t>(end_ - p_) < n) {
      bad_ = true;
      return std::string();
    }
    std::string s(p_, n);
    p_ += n;
    return s;
  }
  bool bad() const { return bad_; }

 private:
  const char* p_;
  const char* end_;
  bool bad_ = false;
};

}  // namespace ztimport

#endif
