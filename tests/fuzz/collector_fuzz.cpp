// libFuzzer target: the collector and the reference plug-in. The input
// (see fuzz_util.h for its first byte) is fed to a core event base in
// chunks of varying size, then everything it made is read back as a viewer
// would. Bad log content must give an answer (-1 or a zt_error), never a
// crash, an overrun or unbounded memory. Inputs of 70 KiB and more fill the
// page cache and make it evict.
//
// One event base serves many runs (each run a collection of its own, under
// its own processor number), so the dictionary is not sourced every run;
// each run deletes the contexts it made, so that the next finds the base as
// empty as a new one. Only its page file grows: the base is made anew after
// 4096 runs or 16 MiB of logs. Every event is read back from the page
// store; its text is made as fuzz::textWanted says.
#include <cstdint>
#include <memory>

#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_error.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<CEventBase> base;
  static int runs = 0;
  static size_t bytes = 0;
  if (size == 0) return 0;
  const std::vector<uint8_t> log = fuzz::logOf(data, size);
  const bool whole = (data[0] & 4) != 0;
  try {
    if (!base || runs % 4096 == 0 || bytes > (16u << 20)) {
      base.reset();
      base.reset(new CEventBase(nullptr, fuzz::sharedInterp()));
      bytes = 0;
    }
    bytes += log.size();
    const int key = ++runs;
    base->beginCollection(key, smart_ptr<EventStream>(new fuzz::MemoryStream(log.data(), log.size(), whole)),
                          key, nullptr);
    for (int calls = 0; calls < 1000000; ++calls) {
      try {
        if (base->collectEvents(key, 4096) < 0) break;
      } catch (const zt_error&) {
        break;  // an unknown type or illegal format: the rest is undecodable
      }
    }
    base->endCollection(key);
    (void)base->collectionReport();
    // Read back what this run made, as a viewer would, then delete it.
    const CEventBase& made = *base;
    for (const CContext& c : made) {
      const uint32_t n = c.size();
      for (uint32_t i = 0; i < n; ++i) {
        CEvent e(0.0);
        c.eventGet(i, &e);
        if (fuzz::textWanted(made, e.type, i, n))
          (void)made.eventAsString(e.type, e.timeStamp, e.state, e.params, nullptr, 1);
      }
      (void)c.findEventByTime(0.5);
      (void)c.findEventByTime(1e9);
    }
  } catch (const zt_error&) {
  }
  while (base && base->size() > 0) base->contextDelete(&*base->begin());
  return 0;
}
