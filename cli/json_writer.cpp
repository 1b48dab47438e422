#include "json_writer.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zt {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Of eight bytes, the high bit of each that cannot go out as it is: not
// ASCII, below 0x20, a quote or a backslash. (With no byte of 0x80 or
// above, each test of "some byte below n" is exact; with one, the word is
// not plain whatever the other tests say.)
uint64_t escapeBits(uint64_t w) {
  const uint64_t control = (w - 0x20 * kOnes) & ~w & kHighs;
  const uint64_t q = w ^ ('"' * kOnes), b = w ^ ('\\' * kOnes);
  const uint64_t quote = (q - kOnes) & ~q & kHighs, backslash = (b - kOnes) & ~b & kHighs;
  return (w & kHighs) | control | quote | backslash;
}

// Bytes that go out as they are, one by one.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
  bool operator[](unsigned char c) const { return plain[c]; }
};
constexpr PlainBytes kPlain;

// Text's bytes escaped at to, which has room for kMaxEscaped per byte: the
// end of what was written, or null at the first byte beyond ASCII.
constexpr std::size_t kMaxEscaped = 6;
char* escapeAscii(char* to, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  const char* p = run;
  auto copyRun = [&](const char* upTo) {
    const std::size_t n = static_cast<std::size_t>(upTo - run);
    std::memcpy(to, run, n);
    to += n;
  };
  while (p != end) {
    // Plain text a block at a time: one test for 32 bytes.
    while (end - p >= 32) {
      uint64_t w[4];
      std::memcpy(w, p, sizeof w);
      if (escapeBits(w[0]) | escapeBits(w[1]) | escapeBits(w[2]) | escapeBits(w[3])) break;
      p += 32;
    }
    if (p == end) break;
    uint64_t w;
    if (end - p >= 8 && (std::memcpy(&w, p, 8), !escapeBits(w))) {
      p += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (kPlain[c]) {
      ++p;
      continue;
    }
    if (c >= 0x80) return nullptr;
    copyRun(p);
    run = ++p;
    *to++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *to++ = static_cast<char>(c);
        break;
      case '\b':
        *to++ = 'b';
        break;
      case '\t':
        *to++ = 't';
        break;
      case '\n':
        *to++ = 'n';
        break;
      case '\f':
        *to++ = 'f';
        break;
      case '\r':
        *to++ = 'r';
        break;
      default: {
        const char escape[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        std::memcpy(to, escape, sizeof escape);
        to += sizeof escape;
      }
    }
  }
  copyRun(end);
  return to;
}

// Text beyond ASCII goes through nlohmann itself, whose replacement of
// invalid sequences has rules of its own (which bytes a bad sequence takes
// with it); event text is ASCII almost always.
std::string replacedDump(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool jsonEscapeAscii(std::string* out, std::string_view text) {
  const std::size_t at = out->size();
  out->resize(at + kMaxEscaped * text.size());
  const char* end = escapeAscii(&(*out)[at], text);
  out->resize(end ? static_cast<std::size_t>(end - out->data()) : at);
  return end != nullptr;
}

bool jsonEscapeAscii(LineBuffer* out, std::string_view text) {
  const char* end = escapeAscii(out->room(kMaxEscaped * text.size()), text);
  if (end) out->end(end);
  return end != nullptr;
}

void jsonString(std::string* out, std::string_view text) {
  const std::size_t mark = out->size();
  *out += '"';
  if (!jsonEscapeAscii(out, text)) {
    out->resize(mark);
    *out += replacedDump(text);
    return;
  }
  *out += '"';
}

void jsonString(LineBuffer* out, std::string_view text) {
  char* to = out->room(kMaxEscaped * text.size() + 2);
  *to = '"';
  char* end = escapeAscii(to + 1, text);
  if (!end) return out->put(replacedDump(text));
  *end = '"';
  out->end(end + 1);
}

void jsonNumber(std::string* out, double number) {
  char digits[64];
  out->append(digits, jsonNumber(digits, number));
}

std::size_t jsonNumber(char* digits, double number) {
  if (!std::isfinite(number)) {
    std::memcpy(digits, "null", 4);
    return 4;
  }
  return static_cast<std::size_t>(nlohmann::detail::to_chars(digits, digits + 64, number) - digits);
}

void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ == 0 || depth_ > 64) return;
  const uint64_t bit = uint64_t{1} << (depth_ - 1);
  if (started_ & bit) *out_ += ',';
  started_ |= bit;
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  *out_ += bracket;
  ++depth_;
  if (depth_ <= 64) started_ &= ~(uint64_t{1} << (depth_ - 1));
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  *out_ += bracket;
  if (depth_ > 0) --depth_;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  jsonString(out_, name);
  *out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  jsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  separate();
  jsonNumber(out_, number);
  return *this;
}

JsonWriter& JsonWriter::value(long long number) {
  separate();
  const fmt::format_int digits(number);
  out_->append(digits.data(), digits.size());
  return *this;
}

JsonWriter& JsonWriter::value(unsigned long long number) {
  separate();
  const fmt::format_int digits(number);
  out_->append(digits.data(), digits.size());
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  separate();
  *out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  *out_ += "null";
  return *this;
}

}  // namespace zt
