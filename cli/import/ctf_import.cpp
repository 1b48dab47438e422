// The import's half in this process: the reader's messages (reader_wire.h)
// are mapped to records of each CPU's log as they come. What a trace says
// is never trusted to fit: times, priorities and delays are combined with
// saturating arithmetic, a time that jumps years ahead is left out, and
// every log goes to its file as it grows, so a hostile trace costs time
// bounded by its size and memory bounded by its number of tasks.
#include "ctf_import.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

#include "cpu_log.h"
#include "ctf_reader.h"
#include "import_manifest.h"
#include "output_dir.h"
#include "reader_process.h"

namespace ztimport {

namespace {

namespace fs = std::filesystem;

// Irq n is logged as interrupt level n, 0 to 399, and softirq vec v as level 400 + v, up to 497,
// so the two ranges cannot collide. Vec 3, for example, becomes level 403.
constexpr uint32_t kMaxIrq = 399;
constexpr uint32_t kSoftirqLevelBase = 400;
constexpr uint32_t kMaxSoftirq = 97;
constexpr uint16_t kSyscallEntryEvent = kernos::kUserFirst + 1;
constexpr uint16_t kSyscallExitEvent = kernos::kUserFirst + 2;
// More than 2^24 wraps of the 32-bit tick (about 2.3 years) between two
// events of a CPU: the time is corrupt.
constexpr uint64_t kMaxJumpNs = uint64_t(1) << 56;
// Lines past this number are only counted, and finish() turns the count into one closing line, so
// a summary carries at most 21.
constexpr size_t kMaxWarnings = 20;

// Indexed by vec. A vec from 10 to 97 is logged all the same, but its level gets no name.
const char* const kSoftirqNames[] = {"HI",       "TIMER",   "NET_TX", "NET_RX",  "BLOCK",
                                     "IRQ_POLL", "TASKLET", "SCHED",  "HRTIMER", "RCU"};

// What a class message told about one kind of event. Its position in classes_ is the id that event
// messages refer to, and isString has one entry per payload field, in the order the fields are
// sent.
struct EventClass {
  Kind kind = Kind::kIgnored;
  std::string name;
  std::string syscall;
  std::vector<bool> isString;
};

// One event's fields, as read from its message.
struct Fields {
  // Field i of the message lands in n[i] or s[i] by its position, and the other slot stays 0 or
  // empty. A sched_switch thus fills s[0], n[1], n[2], n[3], s[4], n[5] and n[6]. defineClass()
  // refuses classes with more than eight fields because of these sizes.
  int64_t n[8] = {};
  std::string s[8];
};

// State kept per CPU for the whole import. cpu() sets log when it makes the entry, so the other
// methods use it without a check.
struct CpuState {
  std::unique_ptr<CpuLog> log;
  std::vector<bool> irqs;  // entered interrupts, innermost last: whether each was logged
};

// The difference overflows only when the signs differ, so the sign of b tells which end was
// passed: 5 - INT64_MIN gives INT64_MAX, and -2 - INT64_MAX gives INT64_MIN.
int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Takes the reader's messages in the order they were sent: a class must be defined before an event
// names it. finish() comes once, after the last message.
class Mapper {
 public:
  Mapper(std::string traceDir, std::string outDir)
      : traceDir_(std::move(traceDir)), outDir_(std::move(outDir)) {}

  void message(Wire type, WireReader& in);
  // Writes every log, cut off or not; the summary of what was written.
  ImportSummary finish(bool cutOff);
  uint64_t events() const { return events_; }
  uint64_t lastNs() const { return lastNs_; }
  // A note of discarded events sets the origin too, so it counts here like an event.
  bool haveEvents() const { return haveOrigin_; }

 private:
  void defineClass(WireReader& in);
  void event(WireReader& in);
  void discarded(WireReader& in);
  CpuState& cpu(uint32_t n);
  uint64_t sinceOrigin(int64_t ns);
  // The log of another CPU for a record at ns, or null (counted) when it
  // cannot take it.
  CpuLog* otherLog(uint32_t n, uint64_t ns, const char* what);
  void ignore(CpuState& cpu, const std::string& name);
  void interruptEnter(CpuState& cpu, uint64_t level, bool inRange, const EventClass& c);
  void interruptExit(CpuState& cpu, const EventClass& c);
  void schedSwitch(uint32_t n, CpuState& cpu, uint64_t ns, const Fields& f);
  void warn(const std::string& line);

  std::string traceDir_;
  std::string outDir_;
  std::vector<EventClass> classes_;
  // Ordered by CPU number, which is the order finish() lists the summaries in.
  std::map<uint32_t, CpuState> cpus_;
  std::unordered_map<uint32_t, uint32_t> taskCpu_;  // a task's CPU: its last switch or migration
  // Counts whole events, by name and often a reason, while leftOut_ counts single records that
  // another CPU's log could not take.
  std::map<std::string, uint64_t> ignored_;
  std::map<std::string, uint64_t> leftOut_;
  // The first name seen for a level is kept.
  std::map<uint32_t, std::string> levelNames_;
  std::vector<std::string> warnings_;
  uint64_t moreWarnings_ = 0;
  uint64_t events_ = 0;
  uint64_t lastNs_ = 0;
  // The first event or discarded note of any CPU sets the origin, and every log's times count from
  // it.
  bool haveOrigin_ = false;
  int64_t originNs_ = 0;
};

void Mapper::message(Wire type, WireReader& in) {
  switch (type) {
    case Wire::kClass:
      defineClass(in);
      break;
    case Wire::kEvent:
      event(in);
      break;
    case Wire::kDiscarded:
      discarded(in);
      break;
    default:
      throw ImportError(traceDir_, "the trace reader sent a message of unknown type");
  }
  // event() and discarded() return without touching any state when their message is too short;
  // this check is what then ends the import.
  if (in.bad()) throw ImportError(traceDir_, "the trace reader sent a damaged message");
}

void Mapper::defineClass(WireReader& in) {
  uint32_t id = in.get<uint32_t>();
  EventClass c;
  c.kind = static_cast<Kind>(in.get<uint8_t>());
  uint8_t n = in.get<uint8_t>();
  for (uint8_t i = 0; i < n; ++i) c.isString.push_back(in.get<uint8_t>() != 0);
  c.name = in.text();
  c.syscall = in.text();
  // Ids must arrive as 0, 1, 2 and so on, because the id is used directly as an index into
  // classes_. The limit of 8 is the size of the arrays in Fields.
  if (id != classes_.size() || n > 8) throw ImportError(traceDir_, "the trace reader sent a damaged message");
  classes_.push_back(std::move(c));
}

// Returns the CPU's state, making its log on first use. outDir_ is the staging directory here, so
// the path is not the one the user will see.
CpuState& Mapper::cpu(uint32_t n) {
  CpuState& state = cpus_[n];
  if (!state.log) {
    std::string path = (fs::path(outDir_) / ("cpu" + std::to_string(n) + ".log")).string();
    state.log.reset(new CpuLog(n, path));
  }
  return state;
}

// With an origin of 1000, a time of 1500 gives 500, and an earlier one such as 900 gives 0 rather
// than a huge unsigned number.
uint64_t Mapper::sinceOrigin(int64_t ns) {
  if (!haveOrigin_) {
    haveOrigin_ = true;
    originNs_ = ns;
  }
  int64_t d = saturatingSub(ns, originNs_);
  return d > 0 ? static_cast<uint64_t>(d) : 0;
}

void Mapper::warn(const std::string& line) {
  if (warnings_.size() < kMaxWarnings)
    warnings_.push_back(line);
  else
    ++moreWarnings_;
}

// Counts the event twice on purpose: in the CPU's own log for its summary, and by name over all
// CPUs.
void Mapper::ignore(CpuState& cpu, const std::string& name) {
  cpu.log->ignored();
  ++ignored_[name];
}

// Looks a log up without making one, so a CPU with no event of its own gets no log from its
// neighbours' events. The log returned has already been moved to ns, and the caller can write its
// record at once.
CpuLog* Mapper::otherLog(uint32_t n, uint64_t ns, const char* what) {
  auto it = cpus_.find(n);
  if (it == cpus_.end() || !it->second.log->begun()) {
    ++leftOut_[std::string(what) + " for a CPU whose log has not begun"];
    return nullptr;
  }
  CpuLog* log = it->second.log.get();
  // The first test keeps the unsigned subtraction from wrapping when the other log is already past
  // ns.
  if (ns > log->lastNs() && ns - log->lastNs() > kMaxJumpNs) {
    ++leftOut_[std::string(what) + " after a time jump"];
    return nullptr;
  }
  log->at(ns);
  return log;
}

// Levels beyond the reference kernel's are left out, with their exits, which
// the nesting pairs with them.
void Mapper::interruptEnter(CpuState& cpu, uint64_t level, bool inRange, const EventClass& c) {
  cpu.irqs.push_back(inRange);
  if (inRange)
    cpu.log->intEnter(static_cast<uint32_t>(level));
  else
    ignore(cpu, c.name + (c.kind == Kind::kIrqEntry ? " (irq above 399)" : " (vec above 97)"));
}

// Pops the innermost entry, whichever kind it was, and logs the exit only if that entry was
// logged. For irq 500 interrupted by vec 1 the stack is false, true: the first exit is logged and
// the second ignored. An exit with nothing entered, as when a trace starts inside a handler, is
// logged.
void Mapper::interruptExit(CpuState& cpu, const EventClass& c) {
  bool logged = cpu.irqs.empty() || cpu.irqs.back();
  if (!cpu.irqs.empty()) cpu.irqs.pop_back();
  if (logged)
    cpu.log->intExit();
  else
    ignore(cpu, c.name + (c.kind == Kind::kIrqExit ? " (irq above 399)" : " (vec above 97)"));
}

// The indices follow the field order of the reader's sched_switch row. The switch is written in
// two halves, with the bookkeeping of where tasks live between them.
void Mapper::schedSwitch(uint32_t n, CpuState& cpu, uint64_t ns, const Fields& f) {
  const uint32_t prevTid = static_cast<uint32_t>(f.n[1]);
  const uint32_t nextTid = static_cast<uint32_t>(f.n[5]);
  cpu.log->switchOut(prevTid, f.s[0], f.n[2], f.n[3], nextTid, f.s[4], f.n[6]);
  // A task that runs here but was last seen on another CPU left that one,
  // whether or not the trace said so. Tid 0 is each CPU's own idle.
  if (nextTid != 0) {
    auto last = taskCpu_.find(nextTid);
    // If task 42 last ran on CPU 0 and now runs on CPU 1, CPU 0's log gets taskMigrate(42, 1).
    // After an explicit migrate event taskCpu_ already says 1, so no second record is made.
    if (last != taskCpu_.end() && last->second != n) {
      if (CpuLog* from = otherLog(last->second, ns, "taskMigrate")) from->taskMigrate(nextTid, n);
    }
    taskCpu_[nextTid] = n;
  }
  if (prevTid != 0) taskCpu_[prevTid] = n;
  cpu.log->switchIn(nextTid);
}

// Decodes one event and writes its records. The message holds the class id, the CPU, the time, a
// clock value for hrtimer starts only, and then the fields as the class described them.
void Mapper::event(WireReader& in) {
  uint32_t id = in.get<uint32_t>();
  uint32_t n = in.get<uint32_t>();
  int64_t rawNs = in.get<int64_t>();
  if (in.bad() || id >= classes_.size())
    throw ImportError(traceDir_, "the trace reader sent a damaged message");
  const EventClass& c = classes_[id];
  // Must be read before the fields, where the reader puts it; otherwise each following field would
  // be read from the wrong bytes.
  int64_t clock = c.kind == Kind::kHrtimerStart ? in.get<int64_t>() : 0;
  Fields f;
  for (size_t i = 0; i < c.isString.size(); ++i) {
    if (c.isString[i])
      f.s[i] = in.text();
    else
      f.n[i] = in.get<int64_t>();
  }
  // Checked before anything is counted or any log is made for a CPU number that may be garbage.
  if (in.bad()) return;

  ++events_;
  CpuState& state = cpu(n);
  CpuLog& log = *state.log;
  const uint64_t ns = sinceOrigin(rawNs);
  // A CPU whose log has not begun is measured from the origin, so its first event can be left out
  // as a jump too. A gap of exactly 2^56 ns still passes.
  const uint64_t last = log.begun() ? log.lastNs() : 0;
  if (ns > last && ns - last > kMaxJumpNs) {
    log.skipped();
    ++ignored_[c.name + " (time jump)"];
    // skipped() has already counted this event, so events() is its own number on the CPU. The
    // log's time has not moved, and the next event is compared with the last good one.
    warn("cpu " + std::to_string(n) + ": event " + std::to_string(log.events()) + " of the CPU (" + c.name +
         ") at " + std::to_string(ns) + " ns jumps more than 2^24 tick wraps ahead: left out");
    return;
  }
  // Times may step back between messages, so the latest is kept rather than the last.
  lastNs_ = std::max(lastNs_, ns);
  log.beginEvent(ns);
  auto u32 = [&](int i) { return static_cast<uint32_t>(f.n[i]); };
  switch (c.kind) {
    case Kind::kIgnored:
      ignore(state, c.name);
      break;
    case Kind::kSchedSwitch:
      schedSwitch(n, state, ns, f);
      break;
    case Kind::kWakeUp:
      // The record belongs in the log of the CPU the task is woken for, which may differ from the
      // one that did the waking. Tid 0, or a CPU number outside 32 bits, gives no record.
      if (u32(0) != 0 && f.n[1] >= 0 && f.n[1] <= UINT32_MAX) {
        if (CpuLog* target = otherLog(static_cast<uint32_t>(f.n[1]), ns, "taskReady")) {
          target->taskReady(u32(0));
        }
      }
      break;
    case Kind::kMigrate:
      if (u32(0) != 0 && f.n[1] >= 0 && f.n[1] <= UINT32_MAX && f.n[2] >= 0 && f.n[2] <= UINT32_MAX) {
        // Set even if the old CPU's log cannot take the record, so that the task's next switch on
        // the new CPU does not report the move again.
        taskCpu_[u32(0)] = u32(2);
        if (CpuLog* from = otherLog(u32(1), ns, "taskMigrate")) from->taskMigrate(u32(0), u32(2));
      }
      break;
    case Kind::kIrqEntry: {
      bool inRange = f.n[0] >= 0 && f.n[0] <= kMaxIrq;
      // When several handlers share an irq, the level keeps the name of the first that had one.
      if (inRange && !levelNames_.count(u32(0)) && !f.s[1].empty()) levelNames_[u32(0)] = f.s[1];
      interruptEnter(state, static_cast<uint64_t>(f.n[0]), inRange, c);
      break;
    }
    case Kind::kSoftirqEntry: {
      bool inRange = f.n[0] >= 0 && f.n[0] <= kMaxSoftirq;
      // For a vec out of range the level is a mere filler: interruptEnter() does not log it.
      uint32_t level = kSoftirqLevelBase + (inRange ? u32(0) : 0);
      if (inRange && u32(0) < sizeof kSoftirqNames / sizeof kSoftirqNames[0] && !levelNames_.count(level))
        levelNames_[level] = kSoftirqNames[u32(0)];
      interruptEnter(state, level, inRange, c);
      break;
    }
    case Kind::kIrqExit:
    case Kind::kSoftirqExit:
      interruptExit(state, c);
      break;
    case Kind::kFork:
      log.taskCreate(u32(1), f.s[0]);
      break;
    case Kind::kExit:
      log.taskDelete(u32(0));
      break;
    case Kind::kFutex:
      // The mask keeps the low seven bits and drops the flags above them, so an op of 129 is
      // handled as 1. Operations outside the four listed make no record.
      switch (f.n[1] & 0x7F) {
        case 0:
        case 9:
          log.semTake(u32(0));
          break;
        case 1:
        case 10:
          log.semGive(u32(0));
          break;
        default:
          break;
      }
      break;
    case Kind::kSyscallEntry:
      log.userEvent(kSyscallEntryEvent, 0, c.syscall);
      break;
    case Kind::kSyscallExit:
      // The class has no fields when the reader found no usable ret in it; the event is then
      // logged with 0.
      log.userEvent(kSyscallExitEvent, c.isString.empty() ? 0 : u32(0), std::string());
      break;
    case Kind::kHrtimerStart: {
      // expires counts in the clock's own domain (ns since boot).
      int64_t delay = saturatingSub(f.n[1], clock);
      log.wdStart(u32(0), static_cast<uint32_t>(std::max<int64_t>(0, delay)));
      break;
    }
    case Kind::kHrtimerCancel:
      log.wdCancel(u32(0));
      break;
    case Kind::kHrtimerExpire:
      log.wdExpire(u32(0));
      break;
  }
}

// A note of lost events goes through the same time check as an event and counts as one, but a jump
// here adds no warning line.
void Mapper::discarded(WireReader& in) {
  uint32_t n = in.get<uint32_t>();
  int64_t rawNs = in.get<int64_t>();
  uint64_t count = in.get<uint64_t>();
  if (in.bad()) return;
  ++events_;
  CpuState& state = cpu(n);
  const uint64_t ns = sinceOrigin(rawNs);
  const uint64_t last = state.log->begun() ? state.log->lastNs() : 0;
  if (ns > last && ns - last > kMaxJumpNs) {
    state.log->skipped();
    ++ignored_["discarded events (time jump)"];
    return;
  }
  lastNs_ = std::max(lastNs_, ns);
  state.log->beginEvent(ns);
  // Clamped, since a plain cast would turn a count of 2^32 into 0.
  state.log->eventsLost(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
}

// The map gives the names in order and the stable sort keeps that order among equals: a 2, b 5, c
// 2 comes out as b, a, c.
Counts sortedCounts(const std::map<std::string, uint64_t>& counts) {
  Counts out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

ImportSummary Mapper::finish(bool cutOff) {
  ImportSummary summary;
  // Every log is written in full before the first is renamed, so a write that fails here leaves
  // none committed.
  for (auto& entry : cpus_) entry.second.log->finish(!cutOff);
  for (auto& entry : cpus_) {
    CpuLog& log = *entry.second.log;
    // A CPU whose events were all left out has no record to show and stays out of the summary.
    if (!log.begun()) continue;
    log.commit();
    CpuSummary s;
    s.cpu = log.cpu();
    s.log = log.logPath();
    s.events = log.events();
    s.records = log.records();
    s.contexts = log.contexts();
    s.ignored = log.ignoredEvents();
    s.cutOff = log.cutOff();
    summary.cpus.push_back(s);
  }
  summary.unmapped = sortedCounts(ignored_);
  summary.leftOut = sortedCounts(leftOut_);
  summary.warnings = warnings_;
  if (moreWarnings_ > 0) summary.warnings.push_back("and " + std::to_string(moreWarnings_) + " more such");
  // Adding this to a time in a log gives back the time in the trace.
  summary.clockOffsetNs = originNs_;
  summary.levelNames = levelNames_;
  return summary;
}

std::string secondsText(uint64_t ns) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9f s", static_cast<double>(ns) / 1e9);
  return text;
}

// The import into the new directory beside outDir, not yet swapped in.
ImportSummary importInto(const std::string& traceDir, const std::string& outDir, OutputDir& out,
                         const ImportOptions& options) {
  std::error_code ec;
  Mapper mapper(traceDir, out.staging());
  ReaderLimits limits;
  limits.timeoutSeconds = options.timeoutSeconds;
  limits.addressSpaceBytes = options.readerMemoryBytes;
  limits.stop = options.stop;
  // Each message is mapped as it arrives, so the logs grow while the child process is still
  // reading.
  ReaderOutcome outcome =
      runReader(traceDir, limits, [&mapper](Wire type, WireReader& in) { mapper.message(type, in); });
  if (outcome.how == ReaderOutcome::kStopped) throw ImportStopped();

  std::string stopped;
  if (outcome.how != ReaderOutcome::kEnd) {
    std::string why = outcome.what;
    // With no event read, a failure the reader reported itself is passed on under its own path and
    // words. Other endings, such as a reader that hung, get the wording below.
    if (outcome.how == ReaderOutcome::kFailure && !mapper.haveEvents())
      throw ImportError(outcome.path.empty() ? traceDir : outcome.path, why);
    if (!mapper.haveEvents())
      throw ImportError(traceDir, "the trace reader stopped before any event: " + why);
    // From here on a non-empty text is also the sign that the logs are cut off.
    stopped = "the trace reader stopped at " + secondsText(mapper.lastNs()) + " after " +
              std::to_string(mapper.events()) + " events: " + why;
    // Thrown before finish(), so no log is completed and the output directory is not swapped.
    if (options.strict) throw ImportError(traceDir, stopped);
  }
  if (!mapper.haveEvents()) throw ImportError(traceDir, "no kernel events in the trace");
  ImportSummary summary = mapper.finish(!stopped.empty());
  if (summary.cpus.empty()) throw ImportError(traceDir, "no kernel events in the trace");
  summary.readerStopped = stopped;
  summary.reader = readerVersion();

  Manifest manifest;
  manifest.trace = fs::absolute(traceDir, ec).lexically_normal().string();
  manifest.reader = summary.reader;
  manifest.clockOffsetNs = summary.clockOffsetNs;
  manifest.complete = stopped.empty();
  manifest.readerStopped = stopped;
  manifest.levelNames = summary.levelNames;
  // The manifest stores bare file names, which stay right when the directory is moved into place.
  // The summary's paths are rewritten from the staging directory to outDir, where the logs will be
  // after the commit.
  for (CpuSummary& c : summary.cpus) {
    ManifestCpu m;
    m.cpu = c.cpu;
    m.log = fs::path(c.log).filename().string();
    m.events = c.events;
    m.records = c.records;
    m.contexts = c.contexts;
    m.ignored = c.ignored;
    m.cutOff = c.cutOff;
    manifest.cpus.push_back(m);
    c.log = (fs::path(outDir) / m.log).string();
  }
  std::string error;
  if (!writeManifest((fs::path(out.staging()) / kManifestName).string(), manifest, &error))
    throw ImportError((fs::path(out.staging()) / kManifestName).string(), "cannot write: " + error);
  // Comes last: the logs and the manifest must all be in the staging directory, since the swap
  // makes them visible together.
  out.commit();
  summary.manifest = (fs::path(outDir) / kManifestName).string();
  return summary;
}

}  // namespace

ImportSummary importCtfTrace(const std::string& traceDir, const std::string& outDir,
                             const ImportOptions& options) {
  std::error_code ec;
  // These checks come before OutputDir is constructed, so a wrong trace path creates no directory.
  if (!fs::exists(traceDir, ec)) throw ImportError(traceDir, "no such directory");
  if (!fs::is_directory(traceDir, ec)) throw ImportError(traceDir, "not a directory");
  if (fs::is_empty(traceDir, ec)) throw ImportError(traceDir, "empty directory, not a CTF trace");
  OutputDir out(outDir, traceDir);  // checks outDir; makes a new directory beside it
  try {
    return importInto(traceDir, outDir, out, options);
  } catch (const ImportError& e) {
    // A file of the new directory is told by the name it was to have.
    const std::string& staging = out.staging();
    // Only the leading staging path is replaced, so its cpu0.log is reported as outDir's cpu0.log.
    // Errors about the trace itself pass through unchanged.
    if (e.path().compare(0, staging.size(), staging) == 0)
      throw ImportError(outDir + e.path().substr(staging.size()), e.what());
    throw;
  }
}

}  // namespace ztimport
