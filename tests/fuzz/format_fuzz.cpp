// libFuzzer target: event text. The input is a format (the words of
// "ctx N -format F"), applied to events of every type of a simulator log
// loaded once: every directive, width and stray '%' must give text, never
// an overrun.
//
// A run makes one text per kind of event: each type is a kind, except that
// the types which share one numbered name ("intEnter%d", "user%d") are one
// kind between them. Up to four events of each kind are kept (for a
// numbered name, of distinct types); the length of the input chooses which
// of them a run uses.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "fuzz_util.h"

namespace {

struct Corpus {
  ZTEventBase* eb;
  std::vector<std::vector<ZTEvent>> kinds;  // events of one kind each
};

Corpus& corpus() {
  static Corpus c = [] {
    Corpus made{new ZTEventBase(fuzz::sharedInterp()), {}};
    const std::string log = fuzz::simulatorLog("format.log", "--seed 5 --events 4000 --faults");
    if (made.eb->load(log.c_str()) != 0) std::abort();
    std::map<std::string, size_t> kindOf;  // the type number, or the numbered name
    for (unsigned i = 0; i < made.eb->size(); ++i) {
      ZTContext context = (*made.eb)[i];
      for (ZTCtxIter it = context.begin(); it != context.end(); ++it) {
        ZTEvent e = *it;
        const char* name = made.eb->eventName(e);
        const bool numbered = std::strstr(name, "%d") != nullptr;
        const std::string key = numbered ? name : std::to_string(e.type());
        auto found = kindOf.find(key);
        if (found == kindOf.end()) {
          kindOf[key] = made.kinds.size();
          made.kinds.push_back({e});
          continue;
        }
        std::vector<ZTEvent>& kind = made.kinds[found->second];
        if (kind.size() >= 4) continue;
        bool typeKept = false;
        for (const ZTEvent& k : kind) typeKept = typeKept || k.type() == e.type();
        if (!numbered || !typeKept) kind.push_back(e);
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
  for (const std::vector<ZTEvent>& kind : c.kinds) {
    try {
      (void)c.eb->eventAsString(kind[size % kind.size()], format.c_str());
    } catch (const zt_error&) {
    }
  }
  return 0;
}
