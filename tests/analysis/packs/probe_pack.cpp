// A pack whose entry points do what the test asks (see probe_control.h).
#include "dazazi/zt_analysis_pack.h"
#include "probe_control.h"

namespace {
ProbeControl control;
}

// Hands out the block itself, not a copy, so flags and description must be set through it before
// init runs.
ZT_PACK_ENTRY ProbeControl* probeControl() { return &control; }

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  control.calls += "init ";
  *flags = control.flags;
  return control.description;
}

ZT_PACK_ENTRY void begin(const ZTEventBase* eventBase) {
  control.calls += "begin ";
  control.begun = eventBase;
}

ZT_PACK_ENTRY int perform(ZTAnalysisPack* pack) {
  // Logged before the hook runs, so the hook already sees its own call, as in "init begin perform
  // ".
  control.calls += "perform ";
  return control.perform ? control.perform(pack) : 7;
}

ZT_PACK_ENTRY void end(void) { control.calls += "end "; }
