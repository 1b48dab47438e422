// zt_error: the library's one exception, thrown by value and caught by
// reference. It owns a copy of its message; code 2 is files and loading,
// 3 an index or event out of range, 5 set-up and environment.
#ifndef DAZAZI_ZT_ERROR_H
#define DAZAZI_ZT_ERROR_H

#include <string>

#include "dazazi/export.h"

class DAZAZI_EXPORT zt_error final {
 public:
  zt_error();
  zt_error(const char* message, int code, unsigned index);
  zt_error(const std::string& message, int code, unsigned index);
  zt_error(const zt_error& other) = default;
  zt_error& operator=(const zt_error& other) = default;
  ~zt_error() = default;

  // The message, or null for a default-constructed error.
  const char* what() const { return hasMessage_ ? message_.c_str() : nullptr; }
  int errorCode() const { return code_; }
  unsigned index() const { return index_; }

 private:
  std::string message_;
  bool hasMessage_;
  int code_;
  unsigned index_;
};

#endif
