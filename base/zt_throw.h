// Throw sites stay one line: format into the 128-character message buffer
// (cut there, as every numbered message is) and throw by value.
#ifndef DAZAZI_ZT_THROW_H
#define DAZAZI_ZT_THROW_H

#include "dazazi/zt_error.h"

[[noreturn]] void ztThrow(int code, unsigned index, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
