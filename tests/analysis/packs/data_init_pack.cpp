// A pack whose "init" is a data object, not a function.
#include "dazazi/zt_analysis_pack.h"

extern "C" __attribute__((visibility("default"))) const char init[] = "data\nA data init";
ZT_PACK_ENTRY void begin(const ZTEventBase*) {}
ZT_PACK_ENTRY int perform(ZTAnalysisPack*) { return 1; }
ZT_PACK_ENTRY void end(void) {}
