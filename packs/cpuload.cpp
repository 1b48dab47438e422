// cpuload: the share of processor time that the chosen contexts took, in
// hundredths of a percent (0 to 10000), over 100 windows of equal length
// that tile the run's interval (or as many as the pack's parameter
// "windows" says, 1 to 1000000; any other text makes the run fail). Value i, at the start of window i, is the
// time the chosen contexts ran in [start + i*w, start + (i+1)*w) divided by
// w times the number of processors they run on. Which context runs when is
// rebuilt from all contexts of the event base (see dazazi/zt_timeline.h): the
// run's contexts only say which ones count. The values are exported as the
// computed context "cpuload".
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "dazazi/dazazi.h"

namespace {

constexpr int kDefaultWindows = 100;
constexpr int kMaxWindows = 1000000;
constexpr int kFullLoad = 10000;

// The time the chosen contexts ran in each window.
class BusyTime : public ZTRunVisitor {
 public:
  BusyTime(const std::set<const CContext*>& chosen, double start, double end, int windows)
      : chosen_(chosen),
        start_(start),
        end_(end),
        windows_(windows),
        width_((end - start) / windows),
        busy_(windows, 0.0) {}

  double windowStart(int i) const { return i == windows_ ? end_ : start_ + i * width_; }
  double busy(int i) const { return busy_[i]; }

  void stretch(const ZTRunStretch& s) override {
    if (!chosen_.count(s.context.core())) return;
    int i = static_cast<int>(std::min<double>(windows_ - 1, (s.from - start_) / width_));
    if (i > 0 && windowStart(i) > s.from) --i;  // rounding at a window's edge
    for (; i < windows_ && windowStart(i) < s.to; ++i) {
      double overlap = std::min(s.to, windowStart(i + 1)) - std::max(s.from, windowStart(i));
      if (overlap > 0) busy_[i] += overlap;
    }
  }

 private:
  const std::set<const CContext*>& chosen_;
  const double start_, end_;
  const int windows_;
  const double width_;
  std::vector<double> busy_;
};

}  // namespace

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  *flags = 0;
  return "cpuload\nProcessor load of the chosen contexts (0.01 %)";
}

ZT_PACK_ENTRY void begin(const ZTEventBase*) {}

ZT_PACK_ENTRY int perform(ZTAnalysisPack* pack) {
  const ZTEventBase* eventBase = pack->eventBase();
  const double start = pack->currentTime();
  const double end = pack->intervalEnd();
  if (!eventBase || !(end > start) || std::isinf(end - start)) return 0;

  std::set<const CContext*> chosen;
  std::set<int> processors;
  for (const ZTContext& context : pack->contexts()) {
    if (!context) continue;
    chosen.insert(context.core());
    processors.insert(context.processorNumber());
  }
  if (chosen.empty()) return 0;

  int windows = kDefaultWindows;
  if (const char* text = pack->parameter("windows")) {
    char* tail = nullptr;
    long n = std::strtol(text, &tail, 10);
    if (tail == text || *tail != '\0' || n < 1 || n > kMaxWindows) return 0;
    windows = static_cast<int>(n);
  }

  BusyTime busy(chosen, start, end, windows);
  ztReplayRuns(*eventBase, start, end, busy);

  pack->resultScaleSet(0, kFullLoad);
  const double capacity = static_cast<double>(processors.size());
  for (int i = 0; i < windows; ++i) {
    double length = busy.windowStart(i + 1) - busy.windowStart(i);
    long load = length > 0 ? std::lround(busy.busy(i) / (length * capacity) * kFullLoad) : 0;
    pack->eventValueAdd(busy.windowStart(i), static_cast<int>(std::clamp(load, 0L, 10000L)));
  }
  return 1;
}

ZT_PACK_ENTRY void end(void) {}
