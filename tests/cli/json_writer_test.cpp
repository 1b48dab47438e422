// The streaming JSON writer of zt against nlohmann's dump of the same
// document (-1 indent, invalid UTF-8 replaced): the same bytes for every
// string and number in the tables, and for whole objects and arrays.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

std::string dumped(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The same string written into a line buffer, after a piece already there.
std::string inLine(const std::string& text) {
  zt::LineBuffer line;
  line.put("x");
  zt::jsonString(&line, text);
  return std::string(line.data() + 1, line.size() - 1);
}

TEST(JsonWriterTest, StringsAsNlohmannDumpsThem) {
  const std::vector<std::string> cases = {
      "",
      "plain text { 0x00000001 0x0000000c } 2",
      "quote \" backslash \\ slash /",
      std::string("nul \0 inside", 12),
      "\b\t\n\f\r \x01\x1f \x7f",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // valid UTF-8
      "bad \xff byte",
      "cut \xe2\x82",                // a sequence cut at the end
      "cut \xe2\x82 in the middle",  // and in the middle
      "\xc0\xaf overlong",
      "\xed\xa0\x80 surrogate",
      "\x80\x80\x80",
      "mixed \"\xc3\xa9\" \x05 \xfe",
  };
  for (const std::string& text : cases) {
    std::string out;
    zt::jsonString(&out, text);
    EXPECT_EQ(out, dumped(nlohmann::ordered_json(text))) << text;
    EXPECT_EQ(inLine(text), out) << text;
  }
}

// Plain text is taken in blocks of 8 and 32 bytes: every length around
// those sizes, plain and with a byte to escape (or one beyond ASCII) at
// each place, including the last.
TEST(JsonWriterTest, StringsOfEveryLengthAroundTheBlocks) {
  for (std::size_t n = 0; n <= 100; ++n) {
    const std::string plain(n, 'a');
    for (std::size_t at = 0; at <= n; ++at)
      for (const char special : {'\0', '"', '\\', '\x1f', '\xe9'}) {
        std::string text = plain;
        if (at < n) text[at] = special;
        std::string out;
        zt::jsonString(&out, text);
        ASSERT_EQ(out, dumped(nlohmann::ordered_json(text))) << n << " " << at << " " << int(special);
        ASSERT_EQ(inLine(text), out) << n << " " << at << " " << int(special);
        if (at == n) break;  // the plain text once
      }
  }
}

TEST(JsonWriterTest, NumbersAsNlohmannDumpsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> cases = {0.0,          -0.0,     1.0,
                                     1.5,          100.0,    0.1,
                                     1e-5,         1.234e-7, 123456789.123456789,
                                     76.123456789, 1e15,     1e16,
                                     1e17,         1e20,     1e300,
                                     -3.25,        5e-324,   std::numeric_limits<double>::max(),
                                     inf,          -inf,     std::nan("")};
  for (double v : cases) {
    std::string out;
    zt::jsonNumber(&out, v);
    EXPECT_EQ(out, dumped(nlohmann::ordered_json(v))) << v;
  }
  for (int k = 0; k < 2000; ++k) {  // times as a log has them
    const double v = k * 0.000123456789 + k * k * 1e-9;
    std::string out;
    zt::jsonNumber(&out, v);
    ASSERT_EQ(out, dumped(nlohmann::ordered_json(v))) << k;
  }
}

TEST(JsonWriterTest, ObjectsAndArraysAsNlohmannDumpsThem) {
  std::string out;
  zt::JsonWriter w(&out);
  w.beginObject()
      .key("time")
      .value(1.5)
      .key("context")
      .value("Task \"A\"")
      .key("type")
      .value(12u)
      .key("list")
      .beginArray()
      .value(-1)
      .value(true)
      .null()
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .value("x")
      .endArray()
      .key("last")
      .value(static_cast<unsigned long long>(18446744073709551615ull))
      .endObject();
  nlohmann::ordered_json want = {
      {"time", 1.5},
      {"context", "Task \"A\""},
      {"type", 12u},
      {"list", {-1, true, nullptr, nlohmann::ordered_json::object(), nlohmann::ordered_json::array(), "x"}},
      {"last", 18446744073709551615ull}};
  EXPECT_EQ(out, dumped(want));
  // Objects one after the other on one string (one a line in zt).
  std::string lines;
  for (int i = 0; i < 3; ++i) {
    zt::JsonWriter(&lines).beginObject().key("i").value(i).endObject();
    lines += '\n';
  }
  EXPECT_EQ(lines, "{\"i\":0}\n{\"i\":1}\n{\"i\":2}\n");
}

}  // namespace
