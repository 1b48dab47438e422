// The rows of ZTAnalyses as cells of the analysis tables. Unknown times and
// durations (NaN) are NULL; contexts are their unique ids.
#include "sqlite/sql_analyses.h"

#include <cmath>

#include "dazazi/zt_analyses.h"
#include "dazazi/zt_event_base.h"

namespace sqlmodule {

namespace {

// Runs the analyses over one event base and turns the items of a single kind into rows.
// analysisRows hands the wanted contexts to ZTAnalyses and a Collect sink to its run; the sink's
// methods drop items of another kind or an unwanted context and append the others to the caller's
// vector. Cells are positional: they must keep the column order of the same table in
// zt_sqlite.cpp, less the leading log column, because analysisColumn reads cell col - 1.
Cell real(double v) {
  Cell c;
  // A default Cell is kNull, so a NaN leaves it NULL.
  if (!std::isnan(v)) {
    c.kind = Cell::kReal;
    c.r = v;
  }
  return c;
}
Cell integer(int64_t v) {
  Cell c;
  c.kind = Cell::kInt;
  c.i = v;
  return c;
}
Cell text(const std::string& v) {
  Cell c;
  c.kind = Cell::kText;
  c.t = v;
  return c;
}
Cell context(const ZTContext& v) { return !v ? Cell() : integer(v.uniqueId()); }
Cell flag(bool v) { return integer(v ? 1 : 0); }

class Collect : public ZTAnalysisSink {
 public:
  Collect(Analysis which, const std::set<long long>* contexts, std::vector<Row>* out)
      : which_(which), contexts_(contexts), out_(out) {}

  void instance(const ZTInstance& x) override {
    if (which_ != Analysis::kInstances || !wanted(x.task)) return;
    // endObject is filled only for the end reason taskPend; otherwise a NULL cell holds its place,
    // so that partial stays the 13th cell.
    out_->push_back({context(x.task), real(x.release), real(x.start), real(x.end), real(x.response),
                     real(x.execution), real(x.interrupted), real(x.waiting), real(x.startDelay),
                     integer(x.preemptions), text(x.endReason),
                     x.endReason == "taskPend" ? integer(x.endObject) : Cell(), flag(x.partial)});
  }
  void irq(const ZTIrqOccurrence& x) override {
    if (which_ != Analysis::kIrqs || !wanted(x.level)) return;
    out_->push_back({context(x.level), real(x.enter), real(x.exit), real(x.duration), real(x.self),
                     integer(x.depth), flag(x.partial)});
  }
  void wakeup(const ZTWakeup& x) override {
    if (which_ != Analysis::kWakeups || !wanted(x.level)) return;
    out_->push_back({context(x.level), context(x.task), real(x.enter), real(x.ready), real(x.run),
                     real(x.latency), flag(x.partial)});
  }
  void wait(const ZTWait& x) override {
    if (which_ != Analysis::kWaits || !wanted(x.task)) return;
    // A null kind must be replaced before text() builds a string from it.
    out_->push_back({context(x.task), integer(x.object), text(x.kind ? x.kind : "unknown"), real(x.pend),
                     real(x.end), real(x.duration), text(x.endReason), flag(x.partial)});
  }
  void hold(const ZTHold& x) override {
    if (which_ != Analysis::kHolds || !wanted(x.task)) return;
    out_->push_back({context(x.task), integer(x.mutex), real(x.take), real(x.release), real(x.duration),
                     text(x.endReason), flag(x.partial)});
  }
  void inversion(const ZTInversion& x) override {
    if (which_ != Analysis::kInversions || !wanted(x.high)) return;
    std::string names;
    // Two tasks tA and tB give "tA,tB"; no medium task gives an empty text, not NULL.
    for (const ZTContext& m : x.mediumTasks) names += (names.empty() ? "" : ",") + std::string(m.name());
    out_->push_back({context(x.high), context(x.low), integer(x.mutex), real(x.start), real(x.end),
                     real(x.duration), real(x.blocked), real(x.medium), text(names), flag(x.partial)});
  }
  void value(const ZTValuePoint& x) override {
    if (which_ != Analysis::kValues || !wanted(x.context)) return;
    out_->push_back({context(x.context), integer(x.type), real(x.time), integer(x.addr), integer(x.size),
                     integer(x.data)});
  }

 private:
  // Tests the context that becomes the row's first cell. xBestIndex tells SQLite it may omit its
  // own check of that column, so a row let through here wrongly would reach the result. A null set
  // keeps everything; with a set, an item without a context is dropped.
  bool wanted(const ZTContext& c) const {
    return !contexts_ || (!c ? false : contexts_->count(c.uniqueId()) != 0);
  }

  Analysis which_;
  const std::set<long long>* contexts_;
  std::vector<Row>* out_;
};

}  // namespace

void analysisRows(const ZTEventBase& eb, Analysis which, const std::set<long long>* contexts,
                  std::vector<Row>* out) {
  ZTAnalyses::Options options;
  if (contexts)
    for (long long id : *contexts) {
      ZTContext c = eb.contextFromUniqueId(static_cast<int>(id));
      if (!!c) options.contexts.push_back(c);
    }
  // Going on with an empty list would look to ZTAnalyses just like a null contexts, which asks for
  // no restriction.
  if (contexts && options.contexts.empty()) return;  // none of them is in this log
  ZTAnalyses analyses(eb, options);
  Collect collect(which, contexts, out);
  analyses.run(&collect);
}

}  // namespace sqlmodule
