// latency: task instances and response times (ZTAnalyses, docs/analyses.md)
// as a table, one row per chosen task that had an instance beginning in the
// run's interval, after a header row:
//   task | instances | partial | response p50, p90, p99, max |
//   execution p50, max | startDelay p50, max | worstRelease
// Times in seconds; an empty cell where nothing is known.
#include "pack_cells.h"

namespace {

const packcells::Column kColumns[] = {
    {"task", ZTAnalysisPack::kText},           {"instances", ZTAnalysisPack::kInteger},
    {"partial", ZTAnalysisPack::kInteger},     {"response.p50", ZTAnalysisPack::kReal},
    {"response.p90", ZTAnalysisPack::kReal},   {"response.p99", ZTAnalysisPack::kReal},
    {"response.max", ZTAnalysisPack::kReal},   {"execution.p50", ZTAnalysisPack::kReal},
    {"execution.max", ZTAnalysisPack::kReal},  {"startDelay.p50", ZTAnalysisPack::kReal},
    {"startDelay.max", ZTAnalysisPack::kReal}, {"worstRelease", ZTAnalysisPack::kReal}};

}  // namespace

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  *flags = ZTAnalysisPack::kTableFlag;
  return "latency\nResponse, execution and start delay of task instances";
}

ZT_PACK_ENTRY void begin(const ZTEventBase*) {}

ZT_PACK_ENTRY int perform(ZTAnalysisPack* pack) {
  if (!pack->eventBase()) return 0;
  ZTAnalyses analyses(*pack->eventBase(), packcells::optionsOf(pack, ZTAnalyses::kInstances));
  analyses.run();
  int ok = packcells::header(pack, kColumns);
  int r = 1;
  for (const auto& t : analyses.tasks()) {
    if (!t.instances() && !t.partial) continue;
    const std::string cells[] = {t.task.name(),
                                 std::to_string(t.instances()),
                                 std::to_string(t.partial),
                                 packcells::seconds(t.response.percentile(50)),
                                 packcells::seconds(t.response.percentile(90)),
                                 packcells::seconds(t.response.percentile(99)),
                                 packcells::seconds(t.response.max()),
                                 packcells::seconds(t.execution.percentile(50)),
                                 packcells::seconds(t.execution.max()),
                                 packcells::seconds(t.startDelay.percentile(50)),
                                 packcells::seconds(t.startDelay.max()),
                                 packcells::seconds(t.worstRelease)};
    ok &= packcells::row(pack, r++, t.task, cells);
  }
  return ok;
}

ZT_PACK_ENTRY void end(void) {}
