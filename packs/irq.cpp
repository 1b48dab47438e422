// irq: interrupt levels (ZTAnalyses, docs/analyses.md) as a table, one row
// per chosen level with an occurrence beginning in the run's interval,
// after a header row:
//   level | occurrences | partial | maxDepth | duration p99, max |
//   self p99, max | wakeups | wakeup p50, p99, max
// Wake-ups are those of tasks that the level readied. Times in seconds.
#include "pack_cells.h"

namespace {

const packcells::Column kColumns[] = {
    {"level", ZTAnalysisPack::kText},        {"occurrences", ZTAnalysisPack::kInteger},
    {"partial", ZTAnalysisPack::kInteger},   {"maxDepth", ZTAnalysisPack::kInteger},
    {"duration.p99", ZTAnalysisPack::kReal}, {"duration.max", ZTAnalysisPack::kReal},
    {"self.p99", ZTAnalysisPack::kReal},     {"self.max", ZTAnalysisPack::kReal},
    {"wakeups", ZTAnalysisPack::kInteger},   {"wakeup.p50", ZTAnalysisPack::kReal},
    {"wakeup.p99", ZTAnalysisPack::kReal},   {"wakeup.max", ZTAnalysisPack::kReal}};

}  // namespace

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  *flags = ZTAnalysisPack::kTableFlag;
  return "irq\nInterrupt occurrences, self time and wake-up latency per level";
}

ZT_PACK_ENTRY void begin(const ZTEventBase*) {}

ZT_PACK_ENTRY int perform(ZTAnalysisPack* pack) {
  if (!pack->eventBase()) return 0;
  ZTAnalyses analyses(*pack->eventBase(), packcells::optionsOf(pack, ZTAnalyses::kInterrupts));
  analyses.run();
  int ok = packcells::header(pack, kColumns);
  int r = 1;
  for (const auto& l : analyses.levels()) {
    if (!l.occurrences() && !l.partial) continue;
    const std::string cells[] = {l.level.name(),
                                 std::to_string(l.occurrences()),
                                 std::to_string(l.partial),
                                 std::to_string(l.maxDepth),
                                 packcells::seconds(l.duration.percentile(99)),
                                 packcells::seconds(l.duration.max()),
                                 packcells::seconds(l.self.percentile(99)),
                                 packcells::seconds(l.self.max()),
                                 std::to_string(l.wakeup.count()),
                                 packcells::seconds(l.wakeup.percentile(50)),
                                 packcells::seconds(l.wakeup.percentile(99)),
                                 packcells::seconds(l.wakeup.max())};
    ok &= packcells::row(pack, r++, l.level, cells);
  }
  return ok;
}

ZT_PACK_ENTRY void end(void) {}
