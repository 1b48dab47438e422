// libFuzzer target: zt's output escaping. The input is one string, as a
// context name or a file name from a hostile log or command line may be:
//  - in a table (zt::visible) it has no control character left (C0, DEL,
//    C1 in UTF-8 or as a lone byte: escaping it again changes nothing), and
//    undoing the \xNN escapes gives the input back (when the input holds no
//    "\x" of its own);
//  - as a CSV field (zt::csvField) an RFC 4180 reader gets the input back;
//  - in JSON (valid UTF-8) a parser gets the input back.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "common.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape(const std::string& shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' && hexDigit(shown[i + 2]) >= 0 &&
        hexDigit(shown[i + 3]) >= 0) {
      out += static_cast<char>(hexDigit(shown[i + 2]) * 16 + hexDigit(shown[i + 3]));
      i += 3;
    } else {
      out += shown[i];
    }
  }
  return out;
}

// No C0 or DEL byte, and nothing that would be escaped again (a C1
// control in UTF-8 or as a lone byte).
void checkVisible(const std::string& shown) {
  for (char c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  if (zt::visible(shown) != shown) std::abort();
}

std::string csvRead(const std::string& field) {
  if (field.empty() || field[0] != '"') {
    if (field.find_first_of(",\"\r\n") != std::string::npos) std::abort();
    return field;
  }
  if (field.size() < 2 || field.back() != '"') std::abort();
  std::string out;
  for (std::size_t i = 1; i + 1 < field.size(); ++i) {
    if (field[i] == '"') {
      if (field[i + 1] != '"' || i + 2 >= field.size()) std::abort();
      ++i;
    }
    out += field[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string shown = zt::visible(text);
  checkVisible(shown);
  if (text.find("\\x") == std::string::npos && unescape(shown) != text) std::abort();

  if (csvRead(zt::csvField(text)) != text) std::abort();

  std::string dumped;
  try {
    dumped = nlohmann::json(text).dump();
  } catch (const nlohmann::json::exception&) {
    return 0;  // not UTF-8: zt replaces such bytes
  }
  if (nlohmann::json::parse(dumped).get<std::string>() != text) std::abort();
  return 0;
}
