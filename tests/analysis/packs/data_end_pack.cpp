// A pack whose "end" is a data object: its other entry points are real.
#include "dazazi/zt_analysis_pack.h"

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  *flags = 0;
  return "dataend\nData end";
}
ZT_PACK_ENTRY void begin(const ZTEventBase*) {}
ZT_PACK_ENTRY int perform(ZTAnalysisPack*) { return 1; }
extern "C" {
__attribute__((visibility("default"))) int end = 0;
}
