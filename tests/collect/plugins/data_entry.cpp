// A library called kernos.so whose ztParserInit is data, not code: calling
// it would jump into bytes that are not instructions.
#include "dazazi/export.h"

extern "C" DAZAZI_EXPORT const unsigned char ztParserInit[16] = {0xFF, 0xFF, 0xFF, 0xFF};
