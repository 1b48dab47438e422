// A pack without "init".
#include "dazazi/zt_analysis_pack.h"

ZT_PACK_ENTRY void begin(const ZTEventBase*) {}
ZT_PACK_ENTRY int perform(ZTAnalysisPack*) { return 1; }
ZT_PACK_ENTRY void end(void) {}
