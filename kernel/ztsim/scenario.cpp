// The scripted cases (see scenario.h). Times are in microseconds from the
// start of each cycle; the truth lines give times and durations in seconds
// ("%.9f"), the way the analyses report them.
#include "scenario.h"

#include <cstdarg>
#include <cstdio>

namespace ztsim {

namespace {

constexpr uint32_t kHigh = 0x00100001, kMedium = 0x00100002, kLow = 0x00100003;
constexpr int32_t kHighPriority = 10, kMediumPriority = 50, kLowPriority = 90;
constexpr uint32_t kMutex = 0x00200001;
constexpr uint64_t kDeadlineUs = 300;  // of the medium task, from its release

class Script {
 public:
  explicit Script(Scenario& out) : out_(out) {}

  Record& at(uint64_t us, uint16_t type, std::initializer_list<uint32_t> args = {}) {
    out_.records.emplace_back();
    Record& r = out_.records.back();
    r.type = type;
    r.ns = us * 1000;
    r.nArgs = 0;
    for (uint32_t a : args) r.args[r.nArgs++] = a;
    return r;
  }
  void task(uint16_t type, uint64_t us, uint32_t tid, int32_t priority, const std::string& name) {
    Record& r = at(us, type, {tid, static_cast<uint32_t>(priority), static_cast<uint32_t>(name.size())});
    r.data = name;
  }
  // An interrupt of the level that readies tid and, when switch is set,
  // switches to it; entered at us, the task runs at us + 5.
  void wake(uint64_t us, uint32_t level, uint32_t tid, bool switchTo) {
    at(us, static_cast<uint16_t>(kIntEnterFirst + level));
    at(us + 2, kTaskReady, {tid});
    if (switchTo) at(us + 3, kCtxSwitch, {tid});
    at(us + 5, kIntExit);
  }
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  Scenario& out_;
};

void Script::line(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out_.truth.push_back(text);
}

double s(uint64_t us) { return static_cast<double>(us) / 1e6; }

}  // namespace

bool scenarioBuild(const std::string& name, uint32_t cycles, uint32_t ticksPerSec, Scenario& out) {
  const bool inherit = name == "inheritance";
  if (!inherit && name != "inversion") return false;
  Script x(out);
  x.at(0, kLogBegin, {1, ticksPerSec, 0, 0});
  x.task(kTaskInfo, 0, kHigh, kHighPriority, "tHigh");
  x.task(kTaskInfo, 0, kMedium, kMediumPriority, "tMedium");
  x.task(kTaskInfo, 0, kLow, kLowPriority, "tLow");
  x.at(0, kTaskListEnd);
  x.at(1, kSemCreate, {kMutex, 2, 1});

  uint64_t b = 100;
  for (uint32_t k = 0; k < cycles; ++k) {
    const uint64_t w = 100 + 150 * k;  // the medium task's work this cycle
    x.wake(b + 2, 1, kLow, true);      // tLow runs from b + 7
    x.at(b + 20, kSemTake, {kMutex, kWaitForever});
    x.wake(b + 30, 5, kHigh, true);  // tHigh runs from b + 35
    x.at(b + 45, kSemTake, {kMutex, kWaitForever});
    x.at(b + 46, kTaskPend, {kMutex});
    uint64_t lowRuns = b + 47;
    if (inherit) {
      x.at(b + 47, kTaskPrioritySet, {kLow, static_cast<uint32_t>(kHighPriority)});
      lowRuns = b + 48;
    }
    x.at(lowRuns, kCtxSwitch, {kLow});
    x.wake(b + 60, 3, kMedium, !inherit);
    uint64_t m = b + 65;  // tLow runs again
    if (!inherit) {
      x.at(b + 65 + w, kTaskDelay, {1});
      x.at(b + 66 + w, kCtxSwitch, {kLow});
      m = b + 66 + w;
    }
    x.at(m + 20, kSemGive, {kMutex, 0});
    if (inherit) x.at(m + 21, kTaskPrioritySet, {kLow, static_cast<uint32_t>(kLowPriority)});
    x.at(m + 22, kTaskReady, {kHigh});  // the mutex handed to tHigh
    x.at(m + 23, kCtxSwitch, {kHigh});
    x.at(m + 40, kSemGive, {kMutex, 1});
    x.at(m + 50, kTaskDelay, {1});
    uint64_t n = m + 51;
    if (inherit) {
      x.at(m + 51, kCtxSwitch, {kMedium});
      x.at(m + 51 + w, kTaskDelay, {1});
      x.at(m + 52 + w, kCtxSwitch, {kLow});
      n = m + 52 + w;
    } else {
      x.at(m + 51, kCtxSwitch, {kLow});
    }
    x.at(n + 10, kTaskDelay, {1});
    x.at(n + 11, kCtxSwitch, {kIdleTid});

    // The ground truth of this cycle. An instance ends at the task's first
    // pend: tHigh has two, one up to its wait on the mutex and one from the
    // hand-over (a taskReady) to its delay.
    auto instance = [&x](const char* task, uint64_t release, uint64_t start, uint64_t end, uint64_t exec) {
      x.line("truth instance %s %.9f %.9f %.9f %.9f %.9f", task, s(release), s(start), s(end),
             s(end - release), s(exec));
    };
    instance("tHigh", b + 32, b + 35, b + 46, 11);
    instance("tHigh", m + 22, m + 23, m + 50, 27);
    const uint64_t mediumStart = inherit ? m + 51 : b + 65;
    instance("tMedium", b + 62, mediumStart, mediumStart + w, w);
    x.line("truth wakeup int1 tLow %.9f %.9f %.9f", s(b + 2), s(b + 7), s(5));
    x.line("truth wakeup int5 tHigh %.9f %.9f %.9f", s(b + 30), s(b + 35), s(5));
    x.line("truth wakeup int3 tMedium %.9f %.9f %.9f", s(b + 60), s(mediumStart), s(mediumStart - (b + 60)));
    x.line("truth deadline tMedium %.9f %.9f %s", s(b + 62), s(b + 62 + kDeadlineUs),
           mediumStart + w - (b + 62) > kDeadlineUs ? "missed" : "met");
    if (inherit) {
      // Inversion from the pend to the raise; the raise is 1 us late.
      x.line("truth inversion tHigh tLow 0x%08x %.9f %.9f %.9f %.9f -", kMutex, s(b + 46), s(b + 47), s(0),
             s(0));
    } else {
      // tLow runs [b+47, b+60] and [m, m+20]; tMedium [b+65, b+66+w].
      x.line("truth inversion tHigh tLow 0x%08x %.9f %.9f %.9f %.9f tMedium", kMutex, s(b + 46), s(m + 20),
             s(13 + 20), s(w + 1));
    }
    x.line("truth hold tLow 0x%08x %.9f %.9f", kMutex, s(b + 20), s(m + 20));
    x.line("truth hold tHigh 0x%08x %.9f %.9f", kMutex, s(m + 22), s(m + 40));
    b = n + 100;
  }
  x.at(b, kLogEnd);
  return true;
}

}  // namespace ztsim
