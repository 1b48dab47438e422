// A pack without "end": its "init" still runs and names it.
#include "dazazi/zt_analysis_pack.h"

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  *flags = ZTAnalysisPack::kTableFlag;
  return "half\nHalf a pack";
}
ZT_PACK_ENTRY void begin(const ZTEventBase*) {}
ZT_PACK_ENTRY int perform(ZTAnalysisPack*) { return 1; }
