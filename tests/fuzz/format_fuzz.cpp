// libFuzzer target: event text. The input is a format (the words of
// "ctx N -format F"), applied to events of every kind of a simulator log
// loaded once: every directive, width and stray '%' must give text, never
// an overrun.
#include <string>
#include <vector>

#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "fuzz_util.h"

namespace {

struct Corpus {
  ZTEventBase* eb;
  std::vector<ZTEvent> events;  // one or two of each type
};

Corpus& corpus() {
  static Corpus c = [] {
    Corpus made{new ZTEventBase(fuzz::sharedInterp()), {}};
    const std::string log = fuzz::simulatorLog("format.log", "--seed 5 --events 4000 --faults");
    if (made.eb->load(log.c_str()) != 0) std::abort();
    std::vector<int> seen(65536, 0);
    for (unsigned i = 0; i < made.eb->size(); ++i) {
      ZTContext context = (*made.eb)[i];
      for (ZTCtxIter it = context.begin(); it != context.end(); ++it) {
        ZTEvent e = *it;
        if (seen[e.type()]++ < 2) made.events.push_back(e);
      }
    }
    return made;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Corpus& c = corpus();
  const std::string format(reinterpret_cast<const char*>(data), size);
  for (const ZTEvent& e : c.events) {
    try {
      (void)c.eb->eventAsString(e, format.c_str());
    } catch (const zt_error&) {
    }
  }
  return 0;
}
