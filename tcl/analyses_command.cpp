// ztAnalyses name handle ?-from t? ?-to t? ?-contexts names? ?-worst n? ?-keep n?
// makes the command name over the timing analyses (dazazi/zt_analyses.h)
// of the event base registered under handle. The walk goes in steps, so
// that a viewer can run it from its event loop with a progress bar and a
// cancel button:
//
//   name step ?slices?          -> walks that many slices of time (default 1) of the
//                                  100 per processor; the share walked, 0 to 1 (1: done)
//   name cancel                 -> stops the walk; what was walked stays
//   name done                   -> 1 when the walk is over
//   name rows kind ?-limit n?   -> the rows of kind, each a dict: instances, irqs,
//                                  wakeups, waits, holds, inversions, values
//   name dropped kind           -> rows of kind beyond -keep (200000 by default) not kept
//   name summary kind           -> tasks, levels, wakeups, objects, inversions
//   name histogram task bins    -> {edges counts p50 p90 p99 max} of a task's response
//   name destroy
//
// Rows are kept by the command (a viewer shows them); a host that wants
// them streamed uses ZTAnalyses with a sink of its own.
#include <tcl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dazazi/tcl_package.h"
#include "dazazi/zt_analyses.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "tcl/analysis_commands.h"
#include "tcl/tcl_glue.h"

namespace {

// A row as a list of key value pairs, ready for dict get.
class Row {
 public:
  // The list starts with no reference and Row never takes one, nor does it free the list. Whoever
  // receives obj() has to hold it: Keep::add counts a reference, a Tcl list takes one on append,
  // and the interpreter takes one for its result.
  Row() : list_(Tcl_NewListObj(0, nullptr)) {}
  Row(const Row&) = delete;
  Row& text(const char* key, const std::string& value) {
    put(key, Tcl_NewStringObj(value.data(), static_cast<int>(value.size())));
    return *this;
  }
  // NaN (not known) is the empty string.
  Row& time(const char* key, double value) {
    if (std::isnan(value)) return text(key, "");
    put(key, Tcl_NewDoubleObj(value));
    return *this;
  }
  // A figure that is not a time follows the same rule, so NaN is empty here too.
  Row& number(const char* key, double value) { return time(key, value); }
  Row& integer(const char* key, uint64_t value) {
    put(key, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)));
    return *this;
  }
  Row& hex(const char* key, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    // The local buffer hides the method text, hence this->. The buffer has room to spare: 4096
    // becomes 0x00001000, ten characters and the final zero.
    return this->text(key, text);
  }
  // An unset context gives an empty string, without asking it for a name.
  Row& context(const char* key, const ZTContext& c) { return text(key, !c ? "" : c.name()); }
  Tcl_Obj* obj() const { return list_; }

 private:
  // Key and value are appended in turn, which is the form Tcl reads as a dict. The key is copied,
  // so a caller may pass the c_str() of a temporary string.
  void put(const char* key, Tcl_Obj* value) {
    Tcl_ListObjAppendElement(nullptr, list_, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(nullptr, list_, value);
  }
  Tcl_Obj* list_;
};

// The values index kKindWords and the arrays of Keep, so the order here and in the words must stay
// the same. kKinds is both the number of kinds and what the word lookup gives for an unknown word.
enum Kind { kInstances, kIrqs, kWakeups, kWaits, kHolds, kInversions, kValues, kKinds };
const char* const kKindWords[kKinds] = {"instances", "irqs",       "wakeups", "waits",
                                        "holds",     "inversions", "values"};

// Keeps the first `limit` rows of each kind as Tcl lists (reference
// counted) and counts the others.
struct Keep : ZTAnalysisSink {
  // One reference is held for each row in these vectors, taken in add and given back in the
  // destructor. A row that a script still holds outlives the command.
  std::vector<Tcl_Obj*> rows[kKinds];
  uint64_t dropped[kKinds] = {};
  std::size_t limit = 200000;
  ~Keep() override {
    for (auto& kind : rows)
      for (Tcl_Obj* r : kind) Tcl_DecrRefCount(r);
  }
  void add(Kind kind, const Row& r) {
    // The limit counts for each kind alone. With a limit of 2, five waits leave two rows and a
    // dropped count of 3, and the holds still have their full room. A limit of 0 keeps nothing and
    // counts everything.
    if (rows[kind].size() >= limit) {
      ++dropped[kind];
      Tcl_IncrRefCount(r.obj());  // frees the row, which nothing holds
      Tcl_DecrRefCount(r.obj());
      return;
    }
    Tcl_IncrRefCount(r.obj());
    rows[kind].push_back(r.obj());
  }
  // The analyses deliver their results through these overrides, which turn a record into a dict
  // and file it under its kind. Scripts read the rows by these keys, so a changed key breaks them.
  // The temporary Row lasts until add returns, and by then add has taken the reference that keeps
  // the list alive.
  void instance(const ZTInstance& r) override {
    add(kInstances, Row()
                        .context("task", r.task)
                        .time("release", r.release)
                        .time("start", r.start)
                        .time("end", r.end)
                        .time("response", r.response)
                        .time("execution", r.execution)
                        .time("interrupted", r.interrupted)
                        .time("waiting", r.waiting)
                        .time("startDelay", r.startDelay)
                        .integer("preemptions", r.preemptions)
                        .text("endReason", r.endReason)
                        .integer("partial", r.partial));
  }
  void irq(const ZTIrqOccurrence& r) override {
    add(kIrqs, Row()
                   .context("level", r.level)
                   .time("enter", r.enter)
                   .time("exit", r.exit)
                   .time("duration", r.duration)
                   .time("self", r.self)
                   .integer("depth", r.depth)
                   .integer("partial", r.partial));
  }
  void wakeup(const ZTWakeup& r) override {
    add(kWakeups, Row()
                      .context("level", r.level)
                      .context("task", r.task)
                      .time("enter", r.enter)
                      .time("ready", r.ready)
                      .time("run", r.run)
                      .time("latency", r.latency)
                      .integer("partial", r.partial));
  }
  void wait(const ZTWait& r) override {
    add(kWaits, Row()
                    .context("task", r.task)
                    .hex("object", r.object)
                    .text("kind", r.kind)
                    .time("pend", r.pend)
                    .time("end", r.end)
                    .time("duration", r.duration)
                    .text("endReason", r.endReason)
                    .integer("partial", r.partial));
  }
  void hold(const ZTHold& r) override {
    add(kHolds, Row()
                    .context("task", r.task)
                    .hex("mutex", r.mutex)
                    .time("take", r.take)
                    .time("release", r.release)
                    .time("duration", r.duration)
                    .text("endReason", r.endReason)
                    .integer("partial", r.partial));
  }
  void inversion(const ZTInversion& r) override {
    // A named Row, because the names of the medium tasks have to be joined before the last keys
    // can be added.
    Row row;
    row.context("high", r.high)
        .context("low", r.low)
        .hex("mutex", r.mutex)
        .time("start", r.start)
        .time("end", r.end)
        .time("duration", r.duration)
        .time("blocked", r.blocked)
        .time("medium", r.medium);
    std::string names;
    // The blank goes in only once there is a name before it: tA and tB give "tA tB", a single task
    // just its name, and no task an empty string.
    for (const ZTContext& m : r.mediumTasks) names += std::string(names.empty() ? "" : " ") + m.name();
    row.text("mediumTasks", names).integer("partial", r.partial);
    add(kInversions, row);
  }
  // The address and the data go out as decimal integers, unlike the object and mutex of the other
  // rows, which are hex text.
  void value(const ZTValuePoint& r) override {
    add(kValues, Row()
                     .context("context", r.context)
                     .integer("type", r.type)
                     .time("time", r.time)
                     .integer("addr", r.addr)
                     .integer("size", r.size)
                     .integer("data", r.data));
  }
};

// The state behind one Tcl command, created by ztAnalyses and deleted by analysesDeleted. The
// analyses are given the address of keep, so the object has to stay where it was allocated and
// must not be copied.
struct AnalysesCommand {
  // Kept beside the pointer so that analysesProc can look the handle up again and notice that the
  // event base has gone, without touching the base through the pointer.
  std::string handle;
  ZTEventBase* eventBase;
  ZTAnalyses analyses;
  Keep keep;
  // True while step has slices left. It can be false with done still false only between the last
  // slice and the end of finish.
  bool walking = true;
  bool done = false;

  AnalysesCommand(const std::string& h, ZTEventBase* eb, const ZTAnalyses::Options& o, std::size_t limit)
      : handle(h), eventBase(eb), analyses(*eb, o) {
    // Set before begin, so that the limit of the command holds from the first row delivered.
    keep.limit = limit;
    analyses.begin(&keep, 100);
  }
  // Closes the walk once, whether it ran to its end or was cancelled; further calls return at
  // once. The flags change only after end() returns, so if it throws, done stays false and a later
  // cancel calls end() again.
  void finish() {
    if (done) return;
    analyses.end();
    walking = false;
    done = true;
  }
};

// The order must match kWords, since the word's position is the value the switch tests; kSubs
// stands for an unknown word.
enum Sub { kStep, kCancel, kDone, kRows, kDropped, kSummary, kHistogram, kDestroy, kSubs };
const char* const kWords[kSubs] = {"step",    "cancel",  "done",      "rows",
                                   "dropped", "summary", "histogram", "destroy"};

// Adds six keys under a common prefix, such as response.min to response.max, so that one row can
// carry several distributions without their keys colliding.
void distribution(Row& row, const char* prefix, const ZTDistribution& d) {
  const std::string p(prefix);
  row.number((p + ".min").c_str(), d.min())
      .number((p + ".mean").c_str(), d.mean())
      .number((p + ".p50").c_str(), d.percentile(50))
      .number((p + ".p90").c_str(), d.percentile(90))
      .number((p + ".p99").c_str(), d.percentile(99))
      .number((p + ".max").c_str(), d.max());
}

// Returns one dict per task, level, object or inversion entry, taken from the totals in the
// analyses and not from the kept rows. The -keep limit therefore does not change these figures.
int summary(AnalysesCommand& self, Tcl_Interp* interp, const char* kind) {
  static const char* const words[] = {"tasks", "levels", "wakeups", "objects", "inversions"};
  const int which = tclglue::lookup(kind, words);
  // 5 is the number of words, which lookup gives when none matches. A word added to the list needs
  // this number raised and a case of its own.
  if (which == 5) return tclglue::error(interp, std::string("unknown summary ") + kind);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Appending gives the list its reference to the row, so the Row in the loops below can go out of
  // scope.
  auto append = [list](const Row& r) { Tcl_ListObjAppendElement(nullptr, list, r.obj()); };
  const ZTAnalyses& a = self.analyses;
  switch (which) {
    case 0:
      for (const auto& t : a.tasks()) {
        Row r;
        r.context("task", t.task).integer("instances", t.instances()).integer("partial", t.partial);
        distribution(r, "response", t.response);
        distribution(r, "execution", t.execution);
        distribution(r, "startDelay", t.startDelay);
        r.time("worstRelease", t.worstRelease).time("runTime", t.runTime);
        append(r);
      }
      break;
    case 1:
      for (const auto& l : a.levels()) {
        Row r;
        r.context("level", l.level)
            .integer("occurrences", l.occurrences())
            .integer("partial", l.partial)
            .integer("maxDepth", l.maxDepth);
        distribution(r, "duration", l.duration);
        distribution(r, "self", l.self);
        // The key wakeups is the number of wakeups; the keys that begin with wakeup. and a dot
        // describe how their times are spread.
        r.integer("wakeups", l.wakeup.count());
        distribution(r, "wakeup", l.wakeup);
        append(r);
      }
      break;
    case 2:
      for (const auto& w : a.wakeupsByTask()) {
        Row r;
        r.context("task", w.task).integer("wakeups", w.latency.count()).integer("partial", w.partial);
        distribution(r, "latency", w.latency);
        append(r);
      }
      break;
    case 3:
      for (const auto& o : a.objects())
        append(Row()
                   .hex("object", o.object)
                   .text("kind", o.kind)
                   .integer("waits", o.waits())
                   .integer("partial", o.partial)
                   .integer("tasks", o.tasks)
                   .time("total", o.duration.sum())
                   .time("mean", o.duration.mean())
                   .time("max", o.duration.max())
                   .time("longestPend", o.longestPend));
      break;
    // Only inversions, index 4, is left here, as an unknown word has already returned.
    default:
      for (const auto& s : a.inversions())
        append(Row()
                   .context("high", s.high)
                   .hex("mutex", s.mutex)
                   .integer("inversions", s.inversions)
                   .integer("partial", s.partial)
                   .time("total", s.total)
                   .time("max", s.max)
                   .time("mediumTotal", s.mediumTotal)
                   .time("mediumMax", s.mediumMax));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// Finds the task by its exact name and returns the histogram of its response times together with
// the percentiles a viewer draws beside it. Like summary, it reads the totals and not the kept
// rows.
int histogram(AnalysesCommand& self, Tcl_Interp* interp, const char* task, const char* binsWord) {
  int bins = 0;
  // The null interpreter keeps Tcl from writing its own message, so the one below is the result.
  // The range is tested while bins is still signed: -1 is refused here and would be a huge count
  // after the cast to unsigned.
  if (Tcl_GetInt(nullptr, binsWord, &bins) != TCL_OK || bins < 1 || bins > 10000)
    return tclglue::error(interp, std::string("bad bin count ") + binsWord);
  for (const auto& t : self.analyses.tasks()) {
    if (std::strcmp(t.task.name(), task) != 0) continue;
    std::vector<double> edges;
    std::vector<uint64_t> counts = t.response.logHistogram(static_cast<unsigned>(bins), &edges);
    Tcl_Obj* e = Tcl_NewListObj(0, nullptr);
    for (double v : edges) Tcl_ListObjAppendElement(nullptr, e, Tcl_NewDoubleObj(v));
    Tcl_Obj* c = Tcl_NewListObj(0, nullptr);
    for (uint64_t n : counts)
      Tcl_ListObjAppendElement(nullptr, c, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n)));
    Row r;
    // Row has no public method for a value that is itself a list, so the first two pairs are
    // appended to its list directly. The calls on r further down add to that same list.
    Tcl_Obj* list = r.obj();
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("edges", -1));
    Tcl_ListObjAppendElement(nullptr, list, e);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("counts", -1));
    Tcl_ListObjAppendElement(nullptr, list, c);
    r.number("p50", t.response.percentile(50))
        .number("p90", t.response.percentile(90))
        .number("p99", t.response.percentile(99))
        .number("max", t.response.max())
        .time("worstRelease", t.worstRelease);
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  // An unknown task and one for which the analyses have no entry end up here alike.
  return tclglue::error(interp, std::string("no instances of ") + task);
}

// Runs one subcommand. The order of the checks matters: the word first, then destroy, then whether
// the event base still exists, and only then anything that uses the analyses.
int analysesProc(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  AnalysesCommand& self = *static_cast<AnalysesCommand*>(clientData);
  if (argc < 2) return tclglue::needsArg(interp);
  const int sub = tclglue::lookup(argv[1], kWords);
  if (sub == kSubs) return tclglue::unknown(interp, argv[1]);
  // Handled before the check of the event base, so that a command whose base has gone can still be
  // removed.
  if (sub == kDestroy) {
    // Tcl calls analysesDeleted from here, which deletes self; nothing after this line may use it.
    Tcl_DeleteCommand(interp, argv[0]);
    return tclglue::ok(interp);
  }
  // Fails when the handle is no longer registered, and also when it now names a different event
  // base. The analyses were built on the old one, so even rows and done are refused then.
  if (ZTEventBase::ptrFromHandle(self.handle) != self.eventBase)
    return tclglue::error(
        interp, "the event base " + self.handle + " of analyses " + argv[0] + " has been destroyed");
  // A zt_error becomes an ordinary Tcl error here, and does not travel up through Tcl's C code.
  try {
    switch (sub) {
      case kStep: {
        // step ?slices?
        int slices = 1;
        if (argc > 3 || (argc == 3 && (Tcl_GetInt(nullptr, argv[2], &slices) != TCL_OK || slices < 1)))
          return tclglue::usage(interp, std::string("usage: ") + argv[0] + " step ?slices?");
        // Ends early when the walk does: with 30 slices left, step 50 stops at the call that
        // returns false.
        for (int k = 0; k < slices && self.walking; ++k) self.walking = self.analyses.step();
        if (!self.walking) self.finish();
        // Once done, the share is exactly 1 and the analyses are not asked. That holds after a
        // cancel too, so a loop that steps until it reads 1 ends in either case.
        Tcl_SetObjResult(interp, Tcl_NewDoubleObj(self.done ? 1.0 : self.analyses.share()));
        return TCL_OK;
      }
      // Rows and totals gathered so far can still be read afterwards. A cancel after the end
      // changes nothing.
      case kCancel:
        // cancel
        self.finish();
        return tclglue::ok(interp);
      case kDone:
        // done
        return tclglue::okf(interp, "%d", self.done ? 1 : 0);
      case kRows: {
        // rows kind ?-limit n?
        int limit = -1;
        // A limit of -1 means none was given. A negative number from the script is refused, so the
        // two cannot be confused.
        if (!(argc == 3 || (argc == 5 && std::strcmp(argv[3], "-limit") == 0 &&
                            Tcl_GetInt(nullptr, argv[4], &limit) == TCL_OK && limit >= 0)))
          return tclglue::usage(interp, std::string("usage: ") + argv[0] + " rows kind ?-limit n?");
        const int kind = tclglue::lookup(argv[2], kKindWords);
        if (kind == kKinds) return tclglue::error(interp, std::string("unknown rows ") + argv[2]);
        const std::vector<Tcl_Obj*>& rows = self.keep.rows[kind];
        // With 10 rows, -limit 4 gives the first 4, -limit 50 all 10 and -limit 0 an empty list.
        std::size_t n = limit < 0 ? rows.size() : std::min(rows.size(), static_cast<std::size_t>(limit));
        // The new list takes its own references to the rows, so the result stays valid if the
        // command is destroyed while the script still uses it.
        Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<int>(n), rows.data()));
        return TCL_OK;
      }
      case kDropped: {
        // dropped kind
        if (argc != 3) return tclglue::usage(interp, std::string("usage: ") + argv[0] + " dropped kind");
        const int kind = tclglue::lookup(argv[2], kKindWords);
        if (kind == kKinds) return tclglue::error(interp, std::string("unknown rows ") + argv[2]);
        // Added to the length of the unlimited rows list, this gives the number of rows delivered
        // for the kind.
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(self.keep.dropped[kind])));
        return TCL_OK;
      }
      case kSummary:
        // summary kind
        if (argc != 3) return tclglue::usage(interp, std::string("usage: ") + argv[0] + " summary kind");
        return summary(self, interp, argv[2]);
      case kHistogram:
        // histogram task bins
        if (argc != 4)
          return tclglue::usage(interp, std::string("usage: ") + argv[0] + " histogram task bins");
        return histogram(self, interp, argv[2], argv[3]);
      default:
        return TCL_OK;
    }
  } catch (const zt_error& e) {
    return tclglue::error(interp, e);
  }
}

// Tcl calls this whenever the command goes away: through destroy, a rename to the empty name, a
// new command of the same name or the end of the interpreter. Deleting self here covers them all.
void analysesDeleted(void* clientData) { delete static_cast<AnalysesCommand*>(clientData); }

}  // namespace

// Reads all the options before it creates anything, so a bad one leaves no command behind. The
// constructor calls begin, and the slices are then walked by the step subcommand.
int ztAnalyses(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  const char* usage =
      "usage: ztAnalyses name handle ?-from t? ?-to t? ?-contexts names? ?-worst n? ?-keep n?";
  // Options come in pairs after the three fixed words, so an odd remainder is refused. The loop
  // below can then read argv[i + 1] without a check of its own.
  if (argc < 3 || (argc - 3) % 2 != 0) return tclglue::usage(interp, usage);
  ZTEventBase* eventBase = ZTEventBase::ptrFromHandle(argv[2]);
  if (!eventBase) return tclglue::error(interp, "invalid event base handle");
  ZTAnalyses::Options options;
  int keep = 200000;
  for (int i = 3; i < argc; i += 2) {
    const char* option = argv[i];
    const char* value = argv[i + 1];
    int worst = 0;
    if (std::strcmp(option, "-from") == 0 || std::strcmp(option, "-to") == 0) {
      double t = 0;
      // The second letter of the option, f or t, selects the bound to set.
      if (!tclglue::readTime(value, &t)) return tclglue::error(interp, std::string("bad time ") + value);
      (option[1] == 'f' ? options.from : options.to) = t;
    } else if (std::strcmp(option, "-worst") == 0) {
      if (Tcl_GetInt(nullptr, value, &worst) != TCL_OK || worst < 0)
        return tclglue::error(interp, std::string("bad count ") + value);
      options.worst = static_cast<unsigned>(worst);
    } else if (std::strcmp(option, "-keep") == 0) {
      // 0 is allowed: no row is kept, and dropped counts them all.
      if (Tcl_GetInt(nullptr, value, &keep) != TCL_OK || keep < 0)
        return tclglue::error(interp, std::string("bad count ") + value);
    } else if (std::strcmp(option, "-contexts") == 0) {
      int count = 0;
      const char** words = nullptr;
      // Tcl_SplitList has already left its message in the interpreter, so the error is passed on
      // as it is.
      if (Tcl_SplitList(interp, value, &count, &words) != TCL_OK) return TCL_ERROR;
      std::string missing;
      for (int k = 0; k < count; ++k) {
        ZTContext c = eventBase->ctxFromName(words[k]);
        // Only noted here, because words has to be freed before the function returns. With several
        // unknown names the last one is reported.
        if (!c) missing = words[k];
        // Appended, so a second -contexts adds to the first and does not replace it.
        options.contexts.push_back(c);
      }
      Tcl_Free(reinterpret_cast<char*>(words));
      if (!missing.empty()) return tclglue::error(interp, "no context named " + missing);
    } else {
      return tclglue::usage(interp, usage);
    }
  }
  AnalysesCommand* self = new AnalysesCommand(argv[2], eventBase, options, static_cast<std::size_t>(keep));
  // From here on Tcl owns self and frees it through analysesDeleted. Only when no command was
  // created does it have to be deleted by hand.
  if (!Tcl_CreateCommand(interp, argv[1], analysesProc, self, analysesDeleted)) {
    delete self;
    return tclglue::error(interp, std::string("Error creating command ") + argv[1]);
  }
  return tclglue::ok(interp, argv[1]);
}
