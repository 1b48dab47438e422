// libFuzzer target: arbitrary bytes behind a valid first record, fed to a
// real event base through the collector and the reference plug-in in
// chunks of varying size. Bad log content must give an answer (-1 or a
// zt_error), never a crash, an overrun or unbounded memory.
//
//   cmake -S . -B build-fuzz -G Ninja -DDAZAZI_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//   cmake --build build-fuzz --target collector_fuzz kernos
//   LD_PRELOAD=$(clang++ -print-file-name=libclang_rt.asan-x86_64.so) ORRIN_BASE=build-fuzz/root \
//     build-fuzz/tests/collector_fuzz -max_total_time=300 -max_len=4096 CORPUS_DIR
// (The library and the plug-in share one AddressSanitizer runtime, which
// must be loaded first.)
#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dazazi/event_base.h"
#include "dazazi/zt_error.h"

namespace {

// The input as a stream, handed out in pieces of the sizes it names.
class MemoryStream : public EventStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : EventStream(-1), data_(data), size_(size) {}
  int _read(void* buf, unsigned int n) override {
    if (pos_ >= size_) return -1;
    size_t take = std::min<size_t>({n, size_ - pos_, static_cast<size_t>(1 + data_[pos_] % 64)});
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
  size_t pos_ = 0;
};

Tcl_Interp* interp() {
  static Tcl_Interp* shared = Tcl_CreateInterp();
  return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A little-endian logBegin (version, 1 MHz ticks, cpu 0, thin mode 0)
  // first, so that the plug-in starts and the rest reaches it.
  static const uint8_t begin[] = {4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x40, 0x42, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> log(begin, begin + sizeof begin);
  log.insert(log.end(), data, data + size);
  try {
    CEventBase base(nullptr, interp());
    base.beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log.data(), log.size())), 0, nullptr);
    for (int calls = 0; calls < 100000; ++calls) {
      try {
        if (base.collectEvents(1, 4096) < 0) break;
      } catch (const zt_error&) {
        break;  // an unknown type or illegal format: the rest is undecodable
      }
    }
    base.endCollection(1);
    // Read everything back, as a viewer would.
    for (const CContext& c : static_cast<const CEventBase&>(base)) {
      for (uint32_t i = 0; i < c.size(); ++i) {
        CEvent e(0.0);
        c.eventGet(i, &e);
        (void)base.eventAsString(e.type, e.timeStamp, e.state, e.params, nullptr, 1);
      }
      (void)c.findEventByTime(0.5);
    }
  } catch (const zt_error&) {
  }
  return 0;
}
