// A pack without "end" of its own, linked to a library that defines one.
#include "dazazi/zt_analysis_pack.h"

extern "C" int endHelperMark(void);

ZT_PACK_ENTRY const char* init(uint32_t* flags) {
  *flags = static_cast<uint32_t>(endHelperMark()) - 1;
  return "borrowed\nBorrowed end";
}
ZT_PACK_ENTRY void begin(const ZTEventBase*) {}
ZT_PACK_ENTRY int perform(ZTAnalysisPack*) { return 1; }
