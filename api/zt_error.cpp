/*
 * Exceptions that each own a heap copy of their message, the printf-style helper that throws them,
 * and smart_base's reference counting.
 */
#include "dazazi/zt_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/zt_throw.h"
#include "dazazi/smart_ptr.h"

namespace {
// Null stays null, which delete[] accepts; otherwise the caller owns the array.
char* copyText(const char* text) {
  if (!text) return nullptr;
  std::size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}
}  // namespace

zt_error::zt_error() : message_(nullptr), code_(0), index_(0) {}

zt_error::zt_error(const char* message, int code, unsigned index)
    : message_(copyText(message)), code_(code), index_(index) {}

// c_str() stops at an embedded NUL, as the message text does.
zt_error::zt_error(const std::string& message, int code, unsigned index)
    : message_(copyText(message.c_str())), code_(code), index_(index) {}

zt_error::zt_error(const zt_error& other)
    : message_(copyText(other.message_)), code_(other.code_), index_(other.index_) {}

zt_error& zt_error::operator=(const zt_error& other) {
  if (this != &other) {
    // Copied before the old text is freed, so if new throws, this error keeps its message.
    char* copy = copyText(other.message_);
    delete[] message_;
    message_ = copy;
    code_ = other.code_;
    index_ = other.index_;
  }
  return *this;
}

zt_error::~zt_error() { delete[] message_; }

smart_base::~smart_base() = default;

void smart_base::incref() { ++refs_; }

// Returns the count left and deletes nothing itself; a call at 0 stays at 0.
int smart_base::decref() {
  if (refs_ > 0) --refs_;
  return static_cast<int>(refs_);
}

void ztThrow(int code, unsigned index, const char* format, ...) {
  // Longer text is cut: of 200 formatted characters, the first 127 and a NUL remain.
  char message[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw zt_error(message, code, index);
}
