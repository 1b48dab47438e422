// The timing analyses: against a brute-force model that walks the
// simulator's account of a log (every record in log order, with the context
// that stored it), and against the ground truth of the simulator's scripted
// cases.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_fixture.h"

namespace analysistest {
namespace {

std::string t9(double v) {
  if (std::isnan(v)) return "-";
  char b[40];
  std::snprintf(b, sizeof b, "%.9f", v);
  return b;
}

// Rows of every kind as text lines, one multiset per kind.
struct Collect : ZTAnalysisSink {
  // Model writes the same lines by its own means, so field order, spacing and number formats here
  // and there have to change together.
  std::vector<std::string> instances, irqs, wakeups, waits, holds, inversions, values;
  void instance(const ZTInstance& r) override {
    instances.push_back(std::string(r.task.name()) + " " + t9(r.release) + " " + t9(r.start) + " " +
                        t9(r.end) + " " + t9(r.execution) + " " + t9(r.interrupted) + " " +
                        std::to_string(r.preemptions) + " " + r.endReason);
  }
  void irq(const ZTIrqOccurrence& r) override {
    irqs.push_back(std::string(r.level.name()) + " " + t9(r.enter) + " " + t9(r.exit) + " " + t9(r.self) +
                   " " + std::to_string(r.depth));
  }
  void wakeup(const ZTWakeup& r) override {
    wakeups.push_back(std::string(r.level.name()) + " " + r.task.name() + " " + t9(r.enter) + " " +
                      t9(r.ready) + " " + t9(r.run));
  }
  void wait(const ZTWait& r) override {
    // Object ids are lower-case hex without a prefix, the form Model's %x and plainHex also give.
    char obj[16];
    std::snprintf(obj, sizeof obj, "%x", r.object);
    waits.push_back(std::string(r.task.name()) + " " + obj + " " + t9(r.pend) + " " + t9(r.end));
  }
  void hold(const ZTHold& r) override {
    char obj[16];
    std::snprintf(obj, sizeof obj, "%x", r.mutex);
    holds.push_back(std::string(r.task.name()) + " " + obj + " " + t9(r.take) + " " + t9(r.release));
  }
  void inversion(const ZTInversion& r) override {
    char obj[16];
    std::snprintf(obj, sizeof obj, "%x", r.mutex);
    std::string medium;
    // Each medium task brings its own leading space, so a row without any ends right after the
    // medium time.
    for (const ZTContext& m : r.mediumTasks) medium += std::string(" ") + m.name();
    inversions.push_back(std::string(r.high.name()) + " " + r.low.name() + " " + obj + " " + t9(r.start) +
                         " " + t9(r.end) + " " + t9(r.blocked) + " " + t9(r.medium) + medium);
  }
  void value(const ZTValuePoint& r) override {
    values.push_back(std::string(r.context.name()) + " " + std::to_string(r.type) + " " + t9(r.time) + " " +
                     std::to_string(r.addr));
  }
};

// One record of the account.
struct Rec {
  unsigned type;
  std::string context;
  double time;
  // Parameters keep their positions in the record; the walk uses only the first.
  std::vector<uint32_t> params;
};

struct Account {
  // Several contexts may share one task id here when an id is used again, so this maps from the
  // name, and Model::walk builds the way back.
  std::map<std::string, uint32_t> tidOf;
  std::map<std::string, int> priorityOf;  // the first priority each context had
  std::vector<std::string> made;          // contexts in creation order
  std::vector<Rec> records;
  // The time of the last event record.
  double end = 0;
  // Lines not of the record kinds (the scripted cases' truth lines).
  std::vector<std::string> other;
};

// Reads the account in one pass of whitespace-separated words, keeping the records in log order. A
// file that cannot be opened gives an empty account.
Account readAccount(const std::string& file) {
  Account a;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "context") {
      std::string name, tid;
      int prio;
      s >> name >> tid >> prio;
      // Base 16 lets stoul accept the id with or without a 0x prefix.
      a.tidOf[name] = static_cast<uint32_t>(std::stoul(tid, nullptr, 16));
      a.priorityOf[name] = prio;
      a.made.push_back(name);
    } else if (kind == "event") {
      Rec r;
      // n and state are read only to step over their columns; np says how many parameter words
      // follow.
      unsigned n, state, np;
      s >> n >> r.type >> r.context >> state >> r.time >> np;
      for (unsigned k = 0; k < np; ++k) {
        std::string p;
        s >> p;
        // A word starting with "data=" is no hex number and stoul would fail on it, so it counts
        // as 0. It is still pushed, which keeps the later parameters at their positions.
        r.params.push_back(p.rfind("data=", 0) == 0 ? 0u : static_cast<uint32_t>(std::stoul(p, nullptr, 16)));
      }
      // Overwritten by each event, so the last one in the file decides.
      a.end = r.time;
      a.records.push_back(r);
    } else if (kind == "interval" || kind == "errors" || kind == "priority") {
    } else {
      // The empty branch above drops the kinds that nobody here reads; whatever is left is kept
      // whole for ScenarioTest to parse.
      a.other.push_back(line);
    }
  }
  return a;
}

// The rules of docs/analyses.md for instances, interrupts, wake-ups and
// waits, walked over the records in log order by context name.
struct Model {
  Collect rows;

  // Each record is handled in two steps: gap() first charges the time since the previous record to
  // whatever was running, then the switch changes the state. Rows are written when an item ends,
  // and items still open after the last record are written with unknown times. Expects a fresh
  // Model, as rows are only appended.
  void walk(const Account& a) {
    std::map<std::string, bool> isInt;
    // Interrupt levels are told by name: "int5" is one, plain "int" is not.
    for (const std::string& c : a.made) isInt[c] = c.rfind("int", 0) == 0 && c != "int";
    auto isTask = [&](const std::string& c) { return !c.empty() && c != "idle" && !isInt[c]; };
    // Contexts with one id stay in creation order, which fromTid relies on.
    std::map<uint32_t, std::vector<std::string>> byTid;
    std::set<std::string> deleted;
    for (const std::string& c : a.made)
      if (isTask(c)) byTid[a.tidOf.at(c)].push_back(c);
    // Finds the context a task id means at this point of the walk: the oldest one not yet deleted.
    // If A and then B were made with the same id, it is A until A's deletion and B afterwards,
    // also once B is deleted too. An unknown id gives an empty name.
    auto fromTid = [&](uint32_t tid) -> std::string {
      auto it = byTid.find(tid);
      if (it == byTid.end()) return "";
      for (const std::string& c : it->second)
        if (!deleted.count(c)) return c;
      return it->second.back();
    };

    // An instance can be opened by a release or by simply running; the time that was not seen
    // stays NaN and prints as "-".
    struct Inst {
      bool open = false;
      double release = NAN, start = NAN, exec = 0, intr = 0;
      unsigned pre = 0;
    };
    // nested sums the full durations of the occurrences directly inside this one; depth counts
    // from 1 for the outermost.
    struct Occ {
      std::string level;
      double enter, nested;
      unsigned depth;
    };
    std::map<std::string, Inst> inst;
    // Task -> its wake-ups not yet followed by a run, each as (level, (enter, ready)).
    std::map<std::string, std::vector<std::pair<std::string, std::pair<double, double>>>> pendingWake;
    std::map<std::string, std::pair<uint32_t, double>> waiting;  // task -> (object, pend)
    // Interrupts entered and not left, the innermost last.
    std::vector<Occ> stack;
    // task is what runs once no interrupt is active, owner the task that interrupt time is charged
    // to, and current the context that ran in the last gap of non-zero length.
    std::string task = "idle", owner = "idle", current;
    double prev = NAN;

    auto running = [&]() { return stack.empty() ? task : stack.back().level; };
    // Writes the row in the field order of Collect::instance and resets the entry, so the next
    // release or run opens a new instance.
    auto emitInst = [&](const std::string& c, Inst& in, double end, const std::string& reason) {
      char b[512];
      std::snprintf(b, sizeof b, "%s %s %s %s %s %s %u %s", c.c_str(), t9(in.release).c_str(),
                    t9(in.start).c_str(), t9(end).c_str(), t9(in.exec).c_str(), t9(in.intr).c_str(), in.pre,
                    reason.c_str());
      rows.instances.push_back(b);
      in = Inst();
    };
    auto close = [&](const std::string& c, double t, const std::string& reason) {
      if (inst[c].open) emitInst(c, inst[c], t, reason);
    };
    // Does nothing for a task that is not waiting, so readying such a task adds no wait row.
    auto endWait = [&](const std::string& c, double t) {
      auto it = waiting.find(c);
      if (it == waiting.end()) return;
      char b[256];
      std::snprintf(b, sizeof b, "%s %x %s %s", c.c_str(), it->second.first, t9(it->second.second).c_str(),
                    t9(t).c_str());
      rows.waits.push_back(b);
      waiting.erase(it);
    };
    // Accounts for the stretch between two neighbouring records, during which the state cannot
    // have changed.
    auto gap = [&](double from, double to) {
      // A stretch of no length neither starts an instance nor completes a wake-up: a context has
      // to run for some time to count. Written this way round the test also returns for NaN, which
      // is what prev holds when there are no records.
      if (!(to > from)) return;
      std::string r = running();
      // Only a change of context starts anything. A task that closed its instance with a delay at
      // 2 and is switched out at 3 is still current during [2, 3], so that tail opens no new
      // instance.
      if (r != current) {
        current = r;
        if (isTask(r)) {
          Inst& in = inst[r];
          // Running without a release seen before: the start is known, the release stays NaN.
          if (!in.open) {
            in.open = true;
            in.start = from;
          }
          // An instance opened by a release takes its start from the first stretch the task runs.
          if (std::isnan(in.start)) in.start = from;
          // All wake-ups gathered since the task last began to run are completed by this one
          // start.
          for (auto& w : pendingWake[r])
            rows.wakeups.push_back(w.first + " " + r + " " + t9(w.second.first) + " " + t9(w.second.second) +
                                   " " + t9(from));
          pendingWake[r].clear();
        }
      }
      // Nested levels are not charged twice, since each gap goes to the innermost level alone and
      // is added to the owner once.
      if (isInt[r]) {
        if (isTask(owner) && inst[owner].open) inst[owner].intr += to - from;
      } else if (isTask(r) && inst[r].open) {
        inst[r].exec += to - from;
      }
    };

    for (const Rec& rec : a.records) {
      // The owner is fixed while interrupts are active. A context switch recorded inside an
      // interrupt changes task at once, but the rest of that interrupt is still charged to the
      // task it interrupted.
      if (stack.empty()) owner = task;
      // Has to come before the switch below, so that the elapsed time is charged to the state
      // before this record.
      if (!std::isnan(prev)) gap(prev, rec.time);
      prev = rec.time;
      const double t = rec.time;
      const uint32_t p0 = rec.params.empty() ? 0 : rec.params[0];
      const std::string& c = rec.context;
      // A record stored by an interrupt level or by idle is taken to concern the current task.
      const std::string me = isTask(c) ? c : task;
      switch (rec.type) {
        // Type 6 releases the context its first parameter names; an instance already open keeps
        // its earlier release.
        case 6: {
          std::string made = fromTid(p0);
          if (!made.empty() && !inst[made].open) {
            inst[made].open = true;
            inst[made].release = t;
          }
          break;
        }
        // Both types end a wait and release the task, but only type 14 stored by an interrupt
        // level also leaves a wake-up to complete.
        case 14:
        case 12: {
          std::string who = fromTid(p0);
          if (who.empty()) break;
          endWait(who, t);
          // Readying a task whose instance is still open does not release it again, so the
          // response is counted from the first release.
          if (!inst[who].open) {
            inst[who].open = true;
            inst[who].release = t;
          }
          // The level is the one that stored the record, but the enter time is that of the
          // outermost interrupt. If int3 enters at 4 and int5 nested in it readies the task at 6,
          // the wake-up is int5's with enter 4 and ready 6.
          if (rec.type == 14 && isInt[c] && !stack.empty())
            pendingWake[who].push_back({c, {stack.front().enter, t}});
          break;
        }
        // Pending ends the instance and begins a wait. A wait still noted for the task is ended
        // first, as the map holds just one per task.
        case 15:
          if (!isTask(me)) break;
          close(me, t, "taskPend");
          endWait(me, t);
          waiting[me] = {p0, t};
          break;
        case 13:
          if (isTask(me)) close(me, t, "taskDelay");
          break;
        // Here the task comes from the parameter, since one context can suspend another.
        case 11: {
          std::string who = fromTid(p0);
          if (!who.empty()) close(who, t, "taskSuspend");
          break;
        }
        // The context is marked deleted last; from then on fromTid passes it over in favour of a
        // later context with the same id.
        case 7: {
          std::string who = fromTid(p0);
          if (who.empty()) break;
          close(who, t, "taskDelete");
          endWait(who, t);
          deleted.insert(who);
          break;
        }
        // A switch away from a task counts as a preemption only while its instance is open. One
        // that has pended or delayed closed its instance before the switch and is not counted.
        case 10: {
          std::string to = fromTid(p0);
          // The id with all bits set stands for idle, which byTid leaves out because it is no
          // task.
          if (p0 == 0xFFFFFFFFu) to = "idle";
          if (isTask(task) && to != task && inst[task].open) ++inst[task].pre;
          // An id that names no context leaves the current task as it was.
          if (!to.empty()) task = to;
          break;
        }
        // Searches from the innermost occurrence outwards for the level being left. An exit whose
        // enter was never seen changes nothing.
        case 100: {
          auto at = std::find_if(stack.rbegin(), stack.rend(), [&](const Occ& o) { return o.level == c; });
          if (at == stack.rend()) break;
          // Index of the matching occurrence. With int1, int3, int5 on the stack and an exit of
          // int1, rend - at is 1 and keep is 0, so int5 and int3 are dropped first.
          std::size_t keep = static_cast<std::size_t>(stack.rend() - at) - 1;
          // Occurrences above the match lost their exit record; they are reported with unknown
          // exit and self time.
          while (stack.size() > keep + 1) {
            rows.irqs.push_back(stack.back().level + " " + t9(stack.back().enter) + " - - " +
                                std::to_string(stack.back().depth));
            stack.pop_back();
          }
          Occ o = stack.back();
          stack.pop_back();
          // Self time is the duration without what nested inside: entered at 4, left at 10, with 3
          // nested, it is 6 - 3 = 3.
          double d = t - o.enter;
          rows.irqs.push_back(o.level + " " + t9(o.enter) + " " + t9(t) + " " + t9(d - o.nested) + " " +
                              std::to_string(o.depth));
          // The enclosing occurrence gets the full duration, deeper levels included, so only
          // direct children have to be added.
          if (!stack.empty()) stack.back().nested += d;
          break;
        }
        // Types 102 to 599 enter an interrupt and those from 40000 up carry a value; any other
        // type only marks the passing of time. The depth is worked out before the push, so the
        // outermost occurrence gets 1.
        default:
          if (rec.type >= 102 && rec.type <= 599)
            stack.push_back(Occ{c, t, 0.0, static_cast<unsigned>(stack.size() + 1)});
          else if (rec.type >= 40000)
            rows.values.push_back(c + " " + std::to_string(rec.type) + " " + t9(t) + " " +
                                  std::to_string(p0));
      }
    }
    gap(prev, a.end);
    // What is still open after the last record is reported too: instances without end or reason,
    // waits without end, wake-ups without run, interrupts without exit.
    for (auto& in : inst)
      if (in.second.open) emitInst(in.first, in.second, NAN, "");
    for (auto& w : waiting) {
      char b[256];
      std::snprintf(b, sizeof b, "%s %x %s -", w.first.c_str(), w.second.first, t9(w.second.second).c_str());
      rows.waits.push_back(b);
    }
    for (auto& p : pendingWake)
      for (auto& w : p.second)
        rows.wakeups.push_back(w.first + " " + p.first + " " + t9(w.second.first) + " " +
                               t9(w.second.second) + " -");
    for (const Occ& o : stack)
      rows.irqs.push_back(o.level + " " + t9(o.enter) + " - - " + std::to_string(o.depth));
  }
};

// "0x00200001" as the rows above write it: "200001".
std::string plainHex(const std::string& text) {
  // Parsing and printing again drops the 0x and the leading zeros.
  char b[16];
  std::snprintf(b, sizeof b, "%lx", std::stoul(text, nullptr, 16));
  return b;
}

// Takes its argument by value, so the caller's order is kept.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The first lines that differ, for a readable failure.
void expectSame(const char* what, const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // Rows are compared as multisets, without regard to order. std::set_difference minds repeats: a
  // row found twice on one side and once on the other is left over once. At most five rows of each
  // side are printed.
  std::vector<std::string> g = sorted(got), w = sorted(want);
  std::vector<std::string> onlyGot, onlyWant;
  std::set_difference(g.begin(), g.end(), w.begin(), w.end(), std::back_inserter(onlyGot));
  std::set_difference(w.begin(), w.end(), g.begin(), g.end(), std::back_inserter(onlyWant));
  EXPECT_EQ(g.size(), w.size()) << what;
  for (std::size_t i = 0; i < std::min<std::size_t>(onlyGot.size(), 5); ++i)
    ADD_FAILURE() << what << " only in the analyses: " << onlyGot[i];
  for (std::size_t i = 0; i < std::min<std::size_t>(onlyWant.size(), 5); ++i)
    ADD_FAILURE() << what << " only in the model: " << onlyWant[i];
}

using AnalysesTest = EventBaseTest;

class AnalysesLogTest : public AnalysesTest, public testing::WithParamInterface<const char*> {};

// Random simulated logs (jobs made and deleted, lost events, nested
// interrupts, semaphores and queues): every instance, occurrence, wake-up,
// wait and value the analyses report is the one the model finds, and no
// other.
TEST_P(AnalysesLogTest, AgreesWithTheModelOverTheAccount) {
  testutil::TempDir dir;
  const std::string log = dir.file("sim.log"), account = dir.file("sim.account");
  ASSERT_TRUE(ztsimLog(log, GetParam(), account));
  ZTEventBase eb(interp_);
  ASSERT_EQ(eb.load(log.c_str()), 0);
  Collect got;
  ZTAnalyses analyses(eb);
  ASSERT_TRUE(analyses.run(&got));
  Model model;
  model.walk(readAccount(account));
  expectSame("instance", got.instances, model.rows.instances);
  // The store keeps no order between contexts at one timestamp, and the
  // replay puts an interrupt that is over within an instant first: where
  // the log nested such a zero-length occurrence inside another entered at
  // the same instant, its depth can differ. Its times cannot.
  auto instantDepthless = [](std::vector<std::string> rows) {
    // Cuts the last word, the depth, off rows whose enter and exit print alike. An occurrence
    // without exit has "-" there and keeps its depth.
    for (std::string& r : rows) {
      std::istringstream s(r);
      std::string level, enter, exit;
      s >> level >> enter >> exit;
      if (enter == exit) r = r.substr(0, r.rfind(' '));
    }
    return rows;
  };
  expectSame("irq", instantDepthless(got.irqs), instantDepthless(model.rows.irqs));
  expectSame("wakeup", got.wakeups, model.rows.wakeups);
  expectSame("wait", got.waits, model.rows.waits);
  expectSame("value", got.values, model.rows.values);
  // Two empty lists would agree as well, so the log has to have given a fair number of rows.
  EXPECT_GT(got.instances.size(), 100u);
  EXPECT_GT(got.wakeups.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Logs, AnalysesLogTest,
                         testing::Values("--events 3000 --seed 1 --tasks 6",
                                         "--events 6000 --seed 9 --tasks 12",
                                         "--events 4000 --seed 4 --tasks 3 --ticks-per-sec 100000000",
                                         "--events 5000 --seed 21 --tasks 20 --no-log-end",
                                         "--events 8000 --seed 33 --tasks 9 --faults"));

// The simulator's scripted cases, with and without priority inheritance:
// every instance, wake-up, hold, inversion and deadline of its ground truth
// is what the analyses report, to the nanosecond.
class ScenarioTest : public AnalysesTest, public testing::WithParamInterface<const char*> {};

// Truth lines are matched in two ways: instances and wake-ups are looked up one by one, because
// their response and latency are not in Collect's text, while holds and inversions are gathered as
// text and compared as whole lists.
TEST_P(ScenarioTest, AnalysesReportTheGroundTruth) {
  testutil::TempDir dir;
  const std::string log = dir.file("case.log"), account = dir.file("case.account");
  ASSERT_TRUE(ztsimLog(log, std::string("--scenario ") + GetParam() + " --cycles 4", account));
  ZTEventBase eb(interp_);
  ASSERT_EQ(eb.load(log.c_str()), 0);
  // Keeps the rows themselves, for the fields that Collect does not print.
  struct Rows : ZTAnalysisSink {
    std::vector<ZTInstance> instances;
    std::vector<ZTWakeup> wakeups;
    void instance(const ZTInstance& r) override { instances.push_back(r); }
    void wakeup(const ZTWakeup& r) override { wakeups.push_back(r); }
  } rows;
  Collect text;
  // run() takes a single sink, so this one passes rows on to two. Both pointers have to be set
  // before the walk. Holds and inversions go only to the text side, as Rows does not keep them.
  struct Both : ZTAnalysisSink {
    ZTAnalysisSink *a, *b;
    void instance(const ZTInstance& r) override { a->instance(r), b->instance(r); }
    void wakeup(const ZTWakeup& r) override { a->wakeup(r), b->wakeup(r); }
    void hold(const ZTHold& r) override { b->hold(r); }
    void inversion(const ZTInversion& r) override { b->inversion(r); }
  } both;
  both.a = &rows;
  both.b = &text;
  ZTAnalyses analyses(eb);
  ASSERT_TRUE(analyses.run(&both));

  std::vector<std::string> inversions, holds;
  unsigned instances = 0, wakeups = 0, deadlines = 0, missed = 0;
  for (const std::string& line : readAccount(account).other) {
    std::istringstream in(line);
    std::string truth, kind;
    in >> truth >> kind;
    // Anything readAccount left over has to be a truth line, so an unexpected kind fails here
    // instead of being skipped.
    ASSERT_EQ(truth, "truth") << line;
    if (kind == "instance") {
      std::string task, release, start, end, response, execution;
      in >> task >> release >> start >> end >> response >> execution;
      // Task and release together identify an instance. The release is compared as text, so it
      // need only agree to nine decimals and not in the last bit.
      auto it = std::find_if(rows.instances.begin(), rows.instances.end(), [&](const ZTInstance& r) {
        return task == r.task.name() && t9(r.release) == release;
      });
      ASSERT_NE(it, rows.instances.end()) << line;
      EXPECT_EQ(t9(it->start), start) << line;
      EXPECT_EQ(t9(it->end), end) << line;
      EXPECT_EQ(t9(it->response), response) << line;
      EXPECT_EQ(t9(it->execution), execution) << line;
      ++instances;
    } else if (kind == "wakeup") {
      std::string level, task, enter, run, latency;
      in >> level >> task >> enter >> run >> latency;
      auto it = std::find_if(rows.wakeups.begin(), rows.wakeups.end(), [&](const ZTWakeup& r) {
        return level == r.level.name() && task == r.task.name() && t9(r.enter) == enter;
      });
      ASSERT_NE(it, rows.wakeups.end()) << line;
      EXPECT_EQ(t9(it->run), run) << line;
      EXPECT_EQ(t9(it->latency), latency) << line;
      ++wakeups;
    } else if (kind == "deadline") {
      std::string task, release, deadline, verdict;
      in >> task >> release >> deadline >> verdict;
      auto it = std::find_if(rows.instances.begin(), rows.instances.end(), [&](const ZTInstance& r) {
        return task == r.task.name() && t9(r.release) == release;
      });
      ASSERT_NE(it, rows.instances.end()) << line;
      // The slack of 1e-12 is far below a nanosecond. It keeps an instance that ends exactly at
      // its deadline from being called missed through the rounding of the decimal text.
      EXPECT_EQ(it->end > std::stod(deadline) + 1e-12 ? "missed" : "met", verdict) << line;
      ++deadlines;
      missed += verdict == "missed";
    } else if (kind == "inversion") {
      std::string h, l, m, start, end, blocked, medium, tasks;
      in >> h >> l >> m >> start >> end >> blocked >> medium >> tasks;
      // Built in the field order of Collect::inversion. A "-" for no medium tasks is left out, as
      // Collect writes nothing there.
      inversions.push_back(h + " " + l + " " + plainHex(m) + " " + start + " " + end + " " + blocked + " " +
                           medium + (tasks == "-" ? "" : " " + tasks));
    } else if (kind == "hold") {
      std::string task, m, take, release;
      in >> task >> m >> take >> release;
      holds.push_back(task + " " + plainHex(m) + " " + take + " " + release);
    }
  }
  // Without these counts an account lacking truth lines would pass. Four cycles give three
  // instances and three wake-ups each, and one deadline.
  EXPECT_EQ(instances, 12u);
  EXPECT_EQ(wakeups, 12u);
  EXPECT_EQ(deadlines, 4u);
  // Some deadlines are missed and some met, so both verdicts are put to the test.
  EXPECT_GT(missed, 0u);
  EXPECT_LT(missed, 4u);
  expectSame("inversion", text.inversions, inversions);
  expectSame("hold", text.holds, holds);
  // The four inversions, one a cycle, are gathered in a single summary entry.
  ASSERT_EQ(analyses.inversions().size(), 1u);
  EXPECT_EQ(analyses.inversions()[0].inversions, 4u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScenarioTest, testing::Values("inversion", "inheritance"));

// The summaries of a walk as text, a list per part.
struct Summaries {
  std::vector<std::string> tasks, levels, wakeups, objects, inversions;
};

// Lists are left in the order the analyses return them, so comparing two summaries also compares
// their order.
Summaries summariesOf(const ZTAnalyses& a) {
  Summaries s;
  // Count, median, 99th percentile, maximum and sum stand for a distribution. Going through t9
  // lets two empty ones agree, since their NaN percentiles print as "-".
  auto d = [](const ZTDistribution& x) {
    return std::to_string(x.count()) + " " + t9(x.percentile(50)) + " " + t9(x.percentile(99)) + " " +
           t9(x.max()) + " " + t9(x.sum());
  };
  for (const auto& t : a.tasks())
    s.tasks.push_back(std::string(t.task.name()) + " " + std::to_string(t.partial) + " " + d(t.response) +
                      " " + d(t.execution) + " " + d(t.startDelay) + " " + t9(t.worstRelease) + " " +
                      t9(t.runTime) + " " + std::to_string(t.worst.size()));
  for (const auto& l : a.levels())
    s.levels.push_back(std::string(l.level.name()) + " " + std::to_string(l.partial) + " " +
                       std::to_string(l.maxDepth) + " " + d(l.duration) + " " + d(l.self) + " " +
                       d(l.wakeup) + " " + std::to_string(l.wakeupPartial));
  for (const auto& w : a.wakeupsByTask())
    s.wakeups.push_back(std::string(w.task.name()) + " " + d(w.latency) + " " + std::to_string(w.partial));
  for (const auto& o : a.objects())
    s.objects.push_back(std::to_string(o.object) + " " + o.kind + " " + std::to_string(o.partial) + " " +
                        std::to_string(o.tasks) + " " + d(o.duration) + " " + t9(o.longestPend));
  for (const auto& i : a.inversions())
    s.inversions.push_back(std::string(i.high.name()) + " " + std::to_string(i.mutex) + " " +
                           std::to_string(i.inversions) + " " + std::to_string(i.partial) + " " +
                           t9(i.total) + " " + t9(i.max) + " " + t9(i.mediumTotal) + " " + t9(i.mediumMax));
  return s;
}

// Each part made alone (as the packs and zt's commands ask for it) gives
// its rows, in the same order, and its summaries exactly as a walk of all
// parts does, over the whole log and over a window of some contexts; the
// parts not asked for stay empty.
class PartsTest : public AnalysesTest, public testing::WithParamInterface<const char*> {};

TEST_P(PartsTest, EachPartAloneIsWhatTheWholeWalkFinds) {
  testutil::TempDir dir;
  const std::string log = dir.file("parts.log");
  ASSERT_TRUE(ztsimLog(log, GetParam()));
  ZTEventBase eb(interp_);
  ASSERT_EQ(eb.load(log.c_str()), 0);
  ZTAnalyses::Options window;
  // Leaves a quarter of the log off at each end: a log from 0 to 8 gives the window [2, 6]. Items
  // that cross its borders are thereby covered too.
  window.from = eb.startTime() + (eb.endTime() - eb.startTime()) / 4;
  window.to = eb.endTime() - (eb.endTime() - eb.startTime()) / 4;
  // Every second context, so that rows of chosen and left-out contexts lie mixed in the log.
  for (unsigned i = 0; i < eb.size(); i += 2) window.contexts.push_back(eb[i]);
  window.worst = 3;
  for (const ZTAnalyses::Options& base : {ZTAnalyses::Options(), window}) {
    Collect all;
    ZTAnalyses whole(eb, base);
    ASSERT_TRUE(whole.run(&all));
    const Summaries wanted = summariesOf(whole);
    // Guards against comparing nothing with nothing in the checks that follow.
    ASSERT_FALSE(wanted.tasks.empty());
    // Ended again, the walk keeps its summaries.
    whole.end();
    EXPECT_EQ(summariesOf(whole).tasks, wanted.tasks);
    EXPECT_EQ(summariesOf(whole).levels, wanted.levels);
    for (unsigned part : {ZTAnalyses::kInstances, ZTAnalyses::kInterrupts, ZTAnalyses::kWaits,
                          ZTAnalyses::kMutexes, ZTAnalyses::kValues}) {
      SCOPED_TRACE("part " + std::to_string(part) + (base.contexts.empty() ? "" : ", a window"));
      ZTAnalyses::Options o = base;
      o.parts = part;
      Collect rows;
      ZTAnalyses alone(eb, o);
      ASSERT_TRUE(alone.run(&rows));
      const Summaries got = summariesOf(alone);
      using Rows = std::vector<std::string>;
      // For the part asked for, rows have to be equal in order as well as content; for another
      // part only the lists of the single walk are checked, and they have to be empty. The calls
      // below also record which part makes what: wake-ups come with the interrupts, holds and
      // inversions with the mutexes.
      auto expectPart = [&](unsigned which, const Rows& g, const Rows& w) {
        if (part == which)
          EXPECT_EQ(g, w);
        else
          EXPECT_TRUE(g.empty());
      };
      expectPart(ZTAnalyses::kInstances, rows.instances, all.instances);
      expectPart(ZTAnalyses::kInstances, got.tasks, wanted.tasks);
      expectPart(ZTAnalyses::kInterrupts, rows.irqs, all.irqs);
      expectPart(ZTAnalyses::kInterrupts, rows.wakeups, all.wakeups);
      expectPart(ZTAnalyses::kInterrupts, got.levels, wanted.levels);
      expectPart(ZTAnalyses::kInterrupts, got.wakeups, wanted.wakeups);
      expectPart(ZTAnalyses::kWaits, rows.waits, all.waits);
      expectPart(ZTAnalyses::kWaits, got.objects, wanted.objects);
      expectPart(ZTAnalyses::kMutexes, rows.holds, all.holds);
      expectPart(ZTAnalyses::kMutexes, rows.inversions, all.inversions);
      expectPart(ZTAnalyses::kMutexes, got.inversions, wanted.inversions);
      expectPart(ZTAnalyses::kValues, rows.values, all.values);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, PartsTest,
                         testing::Values("--events 6000 --seed 9 --tasks 12",
                                         "--events 8000 --seed 33 --tasks 9 --faults",
                                         "--scenario inversion --cycles 4",
                                         "--scenario inheritance --cycles 4"));

// A log of one processor of several: a task readied here by an interrupt
// that then goes to another processor leaves a partial wake-up and a
// partial instance; running here again without being readied starts an
// instance whose release is unknown.
TEST_F(AnalysesTest, ATaskThatMigratesEndsItsItemsHereAsPartial) {
  CContext* idle = context("idle", 256, 0xFFFFFFFFu);
  CContext* a = context("tA", 10, 1);
  CContext* level = context("int5", -6, 5);
  ctxSwitch(idle, 1, a);
  event(a, 2, 13, {1});  // taskDelay
  // tA runs on for one second after its delay. That second belongs to its run time but to no
  // instance.
  ctxSwitch(a, 3, idle);
  // Types from 102 on enter an interrupt, so 107 is level 5.
  event(level, 4, 107);
  event(level, 5, 14, {1});  // taskReady tA
  event(level, 6, 100);
  // The migration comes after the interrupt is over and before tA has run, so it cuts off both the
  // open instance and the open wake-up.
  event(idle, 7, 16, {1, 1});  // taskMigrate tA to processor 1
  ctxSwitch(idle, 8, a);
  event(a, 9, 13, {1});
  ctxSwitch(a, 10, idle);
  struct Rows : ZTAnalysisSink {
    std::vector<ZTInstance> instances;
    std::vector<ZTWakeup> wakeups;
    void instance(const ZTInstance& r) override { instances.push_back(r); }
    void wakeup(const ZTWakeup& r) override { wakeups.push_back(r); }
  } rows;
  ZTAnalyses analyses(*eb_);
  ASSERT_TRUE(analyses.run(&rows));
  ASSERT_EQ(rows.instances.size(), 3u);
  EXPECT_TRUE(std::isnan(rows.instances[0].release));
  EXPECT_EQ(rows.instances[0].start, 1);
  EXPECT_EQ(rows.instances[0].end, 2);
  EXPECT_EQ(rows.instances[1].release, 5);
  EXPECT_TRUE(std::isnan(rows.instances[1].end));
  EXPECT_EQ(rows.instances[1].endReason, "taskMigrate");
  EXPECT_TRUE(rows.instances[1].partial);
  EXPECT_TRUE(std::isnan(rows.instances[2].release));
  EXPECT_EQ(rows.instances[2].start, 8);
  EXPECT_EQ(rows.instances[2].execution, 1);
  ASSERT_EQ(rows.wakeups.size(), 1u);
  EXPECT_TRUE(rows.wakeups[0].partial);
  EXPECT_EQ(rows.wakeups[0].enter, 4);
  ASSERT_EQ(analyses.tasks().size(), 1u);
  // All three instances lack a release or an end, so they count as partial and none as complete.
  EXPECT_EQ(analyses.tasks()[0].instances(), 0u);
  EXPECT_EQ(analyses.tasks()[0].partial, 3u);
  // More than the two executions of one second each, because the tails after both delays, [2, 3]
  // and [9, 10], are included.
  EXPECT_EQ(analyses.tasks()[0].runTime, 4);  // [1, 3] and [8, 10]
}

// A kernel that numbers its records otherwise, as its plug-in tells the
// event base: the replay and the analyses read the records by the event
// base's numbers (the migration case above, every type moved by 1000).
TEST_F(AnalysesTest, TheReplayAndTheAnalysesFollowTheKernelsNumbers) {
  ZTKernelNumbers k;
  // Only the numbers this log needs are moved. Both ends of the interrupt range have to move
  // together to keep its length.
  for (uint32_t* n : {&k.intExit, &k.ctxSwitch, &k.taskDelay, &k.taskReady, &k.taskMigrate, &k.intEnterFirst,
                      &k.intEnterLast})
    *n += 1000;
  // Has to be in place before the replay and the analyses below, which interpret the stored types
  // by these numbers.
  eb_->core()->kernelNumbersSet(k);
  CContext* idle = context("idle", 256, 0xFFFFFFFFu);
  CContext* a = context("tA", 10, 1);
  CContext* level = context("int5", -6, 5);
  // Writes the switch record by hand with the moved number; its parameters are the next context's
  // unique id and then its task id.
  auto to = [&](CContext* in, double t, const CContext* next) {
    event(in, t, static_cast<int>(k.ctxSwitch), {static_cast<uint32_t>(next->uniqueId()), next->taskId()});
  };
  const int delay = static_cast<int>(k.taskDelay);
  to(idle, 1, a);
  event(a, 2, delay, {1});
  to(a, 3, idle);
  // The enter number of a level is the first of the range plus the level, here 5.
  event(level, 4, static_cast<int>(k.intEnterFirst + 5));
  event(level, 5, static_cast<int>(k.taskReady), {1});
  event(level, 6, static_cast<int>(k.intExit));
  event(idle, 7, static_cast<int>(k.taskMigrate), {1, 1});
  to(idle, 8, a);
  event(a, 9, delay, {1});
  to(a, 10, idle);

  struct Runs : ZTRunVisitor {
    std::vector<std::string> runs;
    void stretch(const ZTRunStretch& s) override {
      runs.push_back(std::string(s.context.name()) + " " + t9(s.from) + " " + t9(s.to));
    }
  } runs;
  ztReplayRuns(*eb_, eb_->startTime(), eb_->endTime(), runs);
  // The stretches cover [1, 10] without a hole. The interrupt splits idle in two, and tA's first
  // stretch runs to the switch at 3, not to its delay at 2.
  const std::vector<std::string> expected = {
      "tA " + t9(1) + " " + t9(3),   "idle " + t9(3) + " " + t9(4), "int5 " + t9(4) + " " + t9(6),
      "idle " + t9(6) + " " + t9(8), "tA " + t9(8) + " " + t9(10),
  };
  EXPECT_EQ(runs.runs, expected);

  struct Rows : ZTAnalysisSink {
    std::vector<ZTInstance> instances;
    std::vector<ZTWakeup> wakeups;
    void instance(const ZTInstance& r) override { instances.push_back(r); }
    void wakeup(const ZTWakeup& r) override { wakeups.push_back(r); }
  } rows;
  ZTAnalyses analyses(*eb_);
  ASSERT_TRUE(analyses.run(&rows));
  ASSERT_EQ(rows.instances.size(), 3u);
  EXPECT_EQ(rows.instances[1].release, 5);
  EXPECT_EQ(rows.instances[1].endReason, "taskMigrate");
  ASSERT_EQ(rows.wakeups.size(), 1u);
  EXPECT_EQ(rows.wakeups[0].enter, 4);
  ASSERT_EQ(analyses.tasks().size(), 1u);
  EXPECT_EQ(analyses.tasks()[0].runTime, 4);
  ASSERT_EQ(analyses.levels().size(), 1u);
  EXPECT_EQ(analyses.levels()[0].occurrences(), 1u);

  // Read with the reference kernel's numbers, the same records switch
  // nothing and enter no interrupt.
  eb_->core()->kernelNumbersSet(ZTKernelNumbers());
  // The visitor only appends, so the stretches of the first replay have to go before the second.
  runs.runs.clear();
  ztReplayRuns(*eb_, eb_->startTime(), eb_->endTime(), runs);
  EXPECT_NE(runs.runs, expected);
  Rows reference;
  ASSERT_TRUE(ZTAnalyses(*eb_).run(&reference));
  EXPECT_TRUE(reference.wakeups.empty());
}

// The packs latency and irq are tables of the same summaries, over the
// run's interval and contexts.
TEST_F(AnalysesTest, LatencyAndIrqPacksTabulateTheSummaries) {
  testutil::TempDir dir;
  const std::string log = dir.file("case.log");
  ASSERT_TRUE(ztsimLog(log, "--scenario inversion --cycles 4"));
  ZTEventBase eb(interp_);
  ASSERT_EQ(eb.load(log.c_str()), 0);
  std::vector<ZTContext> all;
  for (unsigned i = 0; i < eb.size(); ++i) all.push_back(eb[i]);
  ZTAnalyses analyses(eb);
  // Run without a sink: only the summaries are wanted for the comparison.
  analyses.run();

  ZTAnalysisPack latency(&eb);
  ASSERT_EQ(latency.analysisPackLoad(samplePack("latency")), 1);
  ASSERT_EQ(latency.perform(eb.startTime(), eb.endTime(), all), 1);
  std::vector<std::vector<std::string>> rows = latency.cells();
  // One heading row, then one row per task in the order of tasks(), which is why row r is compared
  // with entry r - 1.
  ASSERT_EQ(rows.size(), 1 + analyses.tasks().size());
  EXPECT_EQ(rows[0][0], "task");
  EXPECT_EQ(rows[0][5], "response.p99");
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& t = analyses.tasks()[r - 1];
    EXPECT_EQ(rows[r][0], t.task.name());
    EXPECT_EQ(rows[r][1], std::to_string(t.instances()));
    EXPECT_EQ(rows[r][5], t9(t.response.percentile(99)));
    EXPECT_EQ(latency.rowContext(static_cast<int>(r)), t.task);
  }
  EXPECT_EQ(latency.columnKind(1), ZTAnalysisPack::kInteger);

  latency.resultsClear();  // the cells live in the interpreter's ztExportData

  // Only tMedium, and only from its second release on.
  ZTAnalysisPack part(&eb);
  ASSERT_EQ(part.analysisPackLoad(samplePack("latency")), 1);
  // Of tMedium's four instances the first falls before 0.0004, which leaves the three expected
  // below.
  ASSERT_EQ(part.perform(0.0004, eb.endTime(), {eb.ctxFromName("tMedium")}), 1);
  rows = part.cells();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "tMedium");
  EXPECT_EQ(rows[1][1], "3");
  part.resultsClear();

  ZTAnalysisPack irq(&eb);
  ASSERT_EQ(irq.analysisPackLoad(samplePack("irq")), 1);
  ASSERT_EQ(irq.perform(eb.startTime(), eb.endTime(), all), 1);
  rows = irq.cells();
  ASSERT_EQ(rows.size(), 4u);  // int1, int3, int5
  for (std::size_t r = 1; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r][1], "4");  // one occurrence a cycle
    EXPECT_EQ(rows[r][8], "4");  // each readies one task
  }
}

// Two processors' logs in one event base: each is walked with its own
// contexts (a task id names the context of its own processor), so the rows
// are those of the two logs loaded apart.
TEST_F(AnalysesTest, ProcessorsOfOneEventBaseAreWalkedApart) {
  testutil::TempDir dir;
  const std::string a = dir.file("a.log"), b = dir.file("b.log");
  ASSERT_TRUE(ztsimLog(a, "--events 3000 --seed 8 --tasks 5 --cpu 0"));
  ASSERT_TRUE(ztsimLog(b, "--events 3000 --seed 8 --tasks 5 --cpu 1"));
  // Loads the given logs into a fresh event base and returns instances, wake-ups and waits as one
  // list. The base is local, so no call sees the contexts of another.
  auto rowsOf = [this](const std::vector<std::string>& files) {
    ZTEventBase eb(interp_);
    for (const std::string& f : files) EXPECT_EQ(eb.load(f.c_str()), 0);
    Collect rows;
    ZTAnalyses(eb).run(&rows);
    std::vector<std::string> all = rows.instances;
    all.insert(all.end(), rows.wakeups.begin(), rows.wakeups.end());
    all.insert(all.end(), rows.waits.begin(), rows.waits.end());
    return all;
  };
  std::vector<std::string> apart = rowsOf({a});
  std::vector<std::string> second = rowsOf({b});
  apart.insert(apart.end(), second.begin(), second.end());
  // The order in which the processors are walked does not matter here, as expectSame sorts both
  // sides.
  expectSame("row", rowsOf({a, b}), apart);
}

TEST(DistributionTest, NearestRankPercentilesMinMaxMean) {
  ZTDistribution d;
  // With no values there is no rank to take, and the answer is NaN.
  EXPECT_TRUE(std::isnan(d.percentile(50)));
  for (int v : {5, 1, 4, 2, 3, 3, 10, 7, 6, 9}) d.add(v);
  EXPECT_EQ(d.count(), 10u);
  EXPECT_EQ(d.min(), 1);
  EXPECT_EQ(d.max(), 10);
  EXPECT_DOUBLE_EQ(d.mean(), 5.0);
  // Sorted: 1 2 3 3 4 5 6 7 9 10; rank ceil(p / 100 * 10).
  struct Case {
    // For p = 11 the rank is ceil(1.1) = 2, which gives 2, while p = 10 still gives rank 1. For p
    // = 0 the rank would be 0 and is raised to 1, the minimum.
    double p, value;
  } cases[] = {{50, 4}, {90, 9}, {99, 10}, {10, 1}, {11, 2}, {100, 10}, {0, 1}};
  for (const Case& c : cases) EXPECT_EQ(d.percentile(c.p), c.value) << c.p;
  std::vector<double> edges;
  // Four bins have five edges, and the outer two are exactly the minimum and the maximum. The
  // total of 10 shows that the values lying on these edges are counted too.
  std::vector<uint64_t> bins = d.logHistogram(4, &edges);
  ASSERT_EQ(bins.size(), 4u);
  ASSERT_EQ(edges.size(), 5u);
  uint64_t total = 0;
  for (uint64_t b : bins) total += b;
  EXPECT_EQ(total, 10u);
  EXPECT_EQ(edges.front(), 1);
  EXPECT_EQ(edges.back(), 10);
}

// Long series go through the sorted merges: every percentile against a
// sort of all values, with repeats, negatives, both zeros and values of
// every magnitude, at sizes around the merges' thresholds.
TEST(DistributionTest, LongSeriesAgreeWithASortOfAllValues) {
  // The fixed seed makes a failure repeat with the same values.
  std::mt19937_64 random(5);
  for (std::size_t n : {63u, 64u, 1000u, 1024u, 1025u, 5000u, 70000u}) {
    ZTDistribution d;
    std::vector<double> all;
    for (std::size_t i = 0; i < n; ++i) {
      double v;
      switch (random() % 5) {
        case 0:
          v = static_cast<double>(random() % 50) * 1e-6;  // repeats
          break;
        case 1:
          // Negative values from whole numbers below 1000, scaled down by up to 2^59; a drawn 0
          // becomes negative zero.
          v = -std::ldexp(static_cast<double>(random() % 1000), -static_cast<int>(random() % 60));
          break;
        case 2:
          v = random() % 2 ? 0.0 : -0.0;
          break;
        default:
          // Two of five draws land here: a random 64-bit number scaled down by up to 2^119, so
          // sizes range from huge to tiny.
          v = std::ldexp(static_cast<double>(random()), -static_cast<int>(random() % 120));
      }
      d.add(v);
      all.push_back(v);
      // Asking in the middle checks that the values so far are all counted and that later adds
      // still reach the final answers.
      if (i == n / 3) {  // a question between adds
        std::vector<double> sofar = all;
        std::sort(sofar.begin(), sofar.end());
        // The median's rank rounds up: for n = 63 there are 22 values at this point, (22 + 1) / 2
        // = 11 in whole numbers, so index 10.
        EXPECT_EQ(d.percentile(50), sofar[(sofar.size() + 1) / 2 - 1]) << n;
      }
    }
    std::sort(all.begin(), all.end());
    for (double p : {0.0, 1.0, 10.0, 33.3, 50.0, 90.0, 99.0, 99.9, 100.0}) {
      std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n) / 100.0));
      // Keeps the rank within 1 to n, as p = 0 would otherwise give 0 and index before the first
      // value.
      rank = std::min(std::max<std::size_t>(rank, 1), n);
      // Exact equality is right because a percentile is one of the added values, not a mixture of
      // two. The two zeros compare equal, so their order in the sort does not matter.
      EXPECT_EQ(d.percentile(p), all[rank - 1]) << n << " " << p;
    }
    EXPECT_EQ(d.min(), all.front());
    EXPECT_EQ(d.max(), all.back());
  }
}

}  // namespace
}  // namespace analysistest
