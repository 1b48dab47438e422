// taskstats: a table with one row per chosen context, in the order given,
// after a header row (row 0):
//   context | events | switchesIn | timeRunning | longestRun
// events: the context's events in the run's interval (what the run would
// deliver, counted by two searches by time instead of a walk); switchesIn:
// ctxSwitch events naming it, or for an interrupt its intEnter events;
// timeRunning: seconds it was the running context; longestRun: its longest
// stretch without another context running. Times are clipped to the
// interval; which context runs when is rebuilt from all contexts of the
// event base (see dazazi/zt_timeline.h). Cells are keyed "row,col" in
// ztExportData and exported through ztExportExcel; each row names its
// context and each column its kind for hosts that show types.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "dazazi/dazazi.h"

namespace {

const char* const kHeader[] = {"context", "events", "switchesIn", "timeRunning", "longestRun"};
constexpr int kColumns = 5;
const ZTAnalysisPack::CellKind kKinds[] = {ZTAnalysisPack::kText, ZTAnalysisPack::kInteger,
                                           ZTAnalysisPack::kInteger, ZTAnalysisPack::kReal,
                                           ZTAnalysisPack::kReal};

struct Row {
  unsigned events = 0;
  unsigned entries = 0;
  double running = 0.0;
  double longest = 0.0;
};

// Adds the running time and entries of the timeline to the rows.
class Figures : public ZTRunVisitor {
 public:
  explicit Figures(std::map<const CContext*, Row>& rows) : rows_(rows) {}

  void stretch(const ZTRunStretch& s) override {
    auto row = rows_.find(s.context.core());
    if (!s.context || row == rows_.end()) return;
    double length = s.to - s.from;
    row->second.running += length;
    row->second.longest = std::max(row->second.longest, length);
  }
  void entered(const ZTContext& context, double) override {
    auto row = rows_.find(context.core());
    if (row != rows_.end()) ++row->second.entries;
  }

 private:
  std::map<const CContext*, Row>& rows_;
};

int cell(ZTAnalysisPack* pack, int row, int column, const std::string& text) {
  char key[32];
  std::snprintf(key, sizeof key, "%d,%d", row, column);
  return pack->cellAdd(key, text.c_str());
}

std::string number(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", seconds);
  return text;
}

}  // namespace

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  *flags = ZTAnalysisPack::kTableFlag;
  return "taskstats\nEvents, switches and running time per context";
}

ZT_PACK_ENTRY void begin(const ZTEventBase*) {}

ZT_PACK_ENTRY int perform(ZTAnalysisPack* pack) {
  const ZTEventBase* eventBase = pack->eventBase();
  if (!eventBase) return 0;
  const double start = pack->currentTime();
  const double end = pack->intervalEnd();

  std::map<const CContext*, Row> rows;
  for (const ZTContext& context : pack->contexts()) rows[context.core()];

  // The run delivers the events with start <= time <= end, none after the
  // event base's end time; the first one later than a time is a search.
  const double last = std::min(end, eventBase->endTime());
  const double justBefore = std::nextafter(start, -HUGE_VAL);
  for (auto& row : rows) {
    const CContext* core = row.first;
    if (!core || !(last >= start)) continue;
    uint32_t first = core->findEventByTime(justBefore);
    uint32_t after = core->findEventByTime(last);
    row.second.events = after > first ? after - first : 0;
  }

  Figures figures(rows);
  ztReplayRuns(*eventBase, start, end, figures);

  int ok = 1;
  for (int column = 0; column < kColumns; ++column) {
    ok &= cell(pack, 0, column, kHeader[column]);
    ok &= pack->columnKindSet(column, kKinds[column]);
  }
  int r = 1;
  for (const ZTContext& context : pack->contexts()) {
    if (!context) continue;
    const Row& row = rows[context.core()];
    ok &= pack->rowContextSet(r, context);
    ok &= cell(pack, r, 0, context.name());
    ok &= cell(pack, r, 1, std::to_string(row.events));
    ok &= cell(pack, r, 2, std::to_string(row.entries));
    ok &= cell(pack, r, 3, number(row.running));
    ok &= cell(pack, r, 4, number(row.longest));
    ++r;
  }
  return ok;
}

ZT_PACK_ENTRY void end(void) {}
