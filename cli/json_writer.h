// JsonWriter: JSON text appended to a string as it is written, without a
// document in memory, for output of one object a line at the speed of the
// table output. The bytes are those that nlohmann's dump(-1) writes for the
// same values with invalid UTF-8 replaced by U+FFFD (the form that zt's
// other JSON output uses): numbers by its own shortest round-trip digits,
// infinities and NaN as null, control characters as \b \t \n \f \r or
// \u00xx, everything else of valid UTF-8 as it is.
//
// Calls must nest: a key before every value inside an object, one end per
// begin. The writer appends to *out, which must outlive it.
#ifndef DAZAZI_CLI_JSON_WRITER_H
#define DAZAZI_CLI_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "line_buffer.h"

namespace zt {

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(double number);
  JsonWriter& value(long long number);
  JsonWriter& value(unsigned long long number);
  JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
  JsonWriter& value(unsigned number) { return value(static_cast<unsigned long long>(number)); }
  JsonWriter& value(bool flag);
  JsonWriter& null();

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  void separate();  // the comma before a member or an element after the first

  std::string* out_;
  uint64_t started_ = 0;  // per depth (bit): the container has an element
  unsigned depth_ = 0;    // deeper than 64 levels nothing is separated
  bool afterKey_ = false;
};

// The pieces alone: a string with its quotes, a number (into 64 digits:
// their count).
void jsonString(std::string* out, std::string_view text);
void jsonString(LineBuffer* out, std::string_view text);
void jsonNumber(std::string* out, double number);
std::size_t jsonNumber(char* digits, double number);
// A string's escaped bytes without the quotes, for ASCII text; false with
// *out as it was for text beyond ASCII (which only jsonString's
// replacement of invalid UTF-8 can write).
bool jsonEscapeAscii(std::string* out, std::string_view text);
bool jsonEscapeAscii(LineBuffer* out, std::string_view text);

}  // namespace zt

#endif
