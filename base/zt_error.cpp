/*
 * Builds the library's exception, directly or through ztThrow, whose stack buffer zt_error copies
 * before the frame is gone.
 */
#include "dazazi/zt_error.h"

#include <cstdarg>
#include <cstdio>

#include "base/zt_throw.h"

zt_error::zt_error() : hasMessage_(false), code_(0), index_(0) {}

// A null message is stored as empty text with hasMessage_ false, so what() still returns null.
zt_error::zt_error(const char* message, int code, unsigned index)
    : message_(message ? message : ""), hasMessage_(message != nullptr), code_(code), index_(index) {}

// The message ends at an embedded NUL, as a C string would.
zt_error::zt_error(const std::string& message, int code, unsigned index)
    : message_(message.c_str()), hasMessage_(true), code_(code), index_(index) {}

void ztThrow(int code, unsigned index, const char* format, ...) {
  char message[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw zt_error(message, code, index);
}
