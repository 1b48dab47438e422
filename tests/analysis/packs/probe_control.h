// The control block of the probe pack: the test sets what "init" returns
// and what "perform" does, and reads which entry points were called.
#ifndef DAZAZI_TESTS_ANALYSIS_PROBE_CONTROL_H
#define DAZAZI_TESTS_ANALYSIS_PROBE_CONTROL_H

#include <cstdint>
#include <string>

class ZTAnalysisPack;
class ZTEventBase;

struct ProbeControl {
  const char* description = "probe\nProbe pack";
  uint32_t flags = 0;
  int (*perform)(ZTAnalysisPack* pack) = nullptr;  // null: perform returns 7
  std::string calls;                               // "init begin perform end ..."
  const ZTEventBase* begun = nullptr;              // the argument of the last begin
};

typedef ProbeControl* ProbeControlEntry();

#endif
