// A library called kernos.so that has no ztParserInit.
#include "dazazi/export.h"

extern "C" DAZAZI_EXPORT int ztParserVersion() { return 2; }
