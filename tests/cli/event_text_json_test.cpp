// The event's whole text for zt events --json, written by pieces, against
// jsonString of the library's own text of the same event: the same bytes
// for every type of a dictionary made of edge cases (names to escape and to
// substitute, strings with quotes, controls, "%", bytes beyond ASCII, a NUL,
// texts past the library's limit) and every parameter and time below.
#include "event_text_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "eventdb/eventdb_fixture.h"
#include "json_writer.h"

namespace {

using testutil::DictionaryRoot;
using testutil::Interp;
using testutil::ScopedEnv;

// Type 9's argument names are long enough that the text passes the
// library's limit; type 10's name is beyond ASCII. Types 102 and 103 are
// interrupt entries, whose "%d" is substituted in the whole text (their
// string arguments included).
std::string dictionary() {
  const std::string longName(300, 'n');
  std::string script = R"(
  array set ztEventInfo {
    1,name pair 1,timestamp 1 1,nArgs 2 1,objArg 0
    1,arg0type UINT32 1,arg0name first 1,arg1type UINT32 1,arg1name .second
    2,name none 2,timestamp 1 2,nArgs 0 2,objArg -1
    3,name named 3,timestamp 0 3,nArgs 2 3,objArg -1
    3,arg0type UINT32 3,arg0name len 3,arg1type STRING 3,arg1name text
    4,name "q\"b\\s\tc%d" 4,timestamp 1 4,nArgs 1 4,objArg -1 4,arg0type FLOAT 4,arg0name "x\"%%"
    5,name first 5,timestamp 1 5,nArgs 1 5,objArg -1 5,arg0type STRING 5,arg0name s
    6,name seven 6,timestamp 1 6,nArgs 7 6,objArg -1
    6,arg0type UINT32 6,arg0name a 6,arg1type STRING 6,arg1name b 6,arg2type STRING 6,arg2name c
    6,arg3type UINT32 6,arg3name d 6,arg4type STRING 6,arg4name e 6,arg5type UINT32 6,arg5name f
    6,arg6type STRING 6,arg6name g
    102,name irq%d 102,timestamp 1 102,nArgs 2 102,objArg -1
    102,arg0type UINT32 102,arg0name len%d 102,arg1type STRING 102,arg1name s%%
    103,name {x%%y%d%} 103,timestamp 1 103,nArgs 0 103,objArg -1
    10,name "caf\u00e9" 10,timestamp 1 10,nArgs 1 10,objArg -1 10,arg0type UINT32 10,arg0name v
    9,name long 9,timestamp 1 9,nArgs 7 9,objArg -1
  )";
  for (int i = 0; i < 7; ++i)
    script += "    9,arg" + std::to_string(i) + "type UINT32 9,arg" + std::to_string(i) + "name " + longName +
              std::to_string(i) + "\n";
  return script + "  }\n";
}

class EventTextJsonTest : public ::testing::Test {
 protected:
  EventTextJsonTest()
      : root_(dictionary()), env_("ORRIN_BASE", root_.path().c_str()), core_(nullptr, tcl_.interp) {}

  // A string of the event base: its index, and its length for the
  // argument before it.
  struct Stored {
    uint32_t index;
    uint32_t length;
  };
  Stored store(const std::string& bytes) {
    return {core_.eventDataStore(bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<uint32_t>(bytes.size())};
  }

  DictionaryRoot root_;
  ScopedEnv env_;
  Interp tcl_;
  CEventBase core_;
};

TEST_F(EventTextJsonTest, TheSameBytesAsTheLibrarysTextEscaped) {
  const Stored plain = store("tBackground");
  const Stored quoted = store("a \"quoted\" \\ back\tslash\n\x01\x1f end");
  const Stored percent = store("50%d %% %x");
  const Stored beyond = store("caf\xc3\xa9 \xff");
  const Stored nul = store(std::string("cut\0here", 8));
  const Stored empty = store("");
  const Stored bytes = store(std::string("\x00\x11\xab\xff", 4));
  const Stored big = store(std::string(CEventBase::kMaxEventData, '\x5a'));
  const uint32_t none = CEvent::kNoValue;
  const uint32_t past = core_.eventDataCount() + 5;

  const std::vector<uint16_t> types = {1, 2, 3, 4, 5, 6, 9, 10, 11, 102, 103, 110, 40000, 40123};
  const std::vector<std::vector<uint32_t>> params = {
      {},
      {0, 0, 0, 0, 0, 0, 0},
      {1, 0xffffffffu, 2, 3, 4, 5, 6},
      {none, none, none, none, none, none, none},
      {plain.length, plain.index},
      {quoted.length, quoted.index, 7, 0, 0, 0, 0},
      {percent.length, percent.index},
      {beyond.length, beyond.index},
      {nul.length, nul.index},
      {nul.length - 2, nul.index},
      {empty.length, empty.index},
      {bytes.length, bytes.index},
      {big.length, big.index},
      {100000, bytes.index},
      {plain.length, past},
      {plain.index, quoted.length, quoted.index, percent.length, percent.index, beyond.length, beyond.index},
      {big.length, big.index, plain.index, 9, big.index, big.length, big.index},
      {0, plain.index, big.index, big.length, big.index, 0, big.index},
  };
  const std::vector<double> times = {0.0,         -0.0,  1.5,
                                     2.22296123,  1e-7,  123456789.123456,
                                     1e300,       -4.25, std::numeric_limits<double>::infinity(),
                                     std::nan("")};
  const std::vector<unsigned> states = {0, 3, 255, 0xabcdef};
  // The dictionary is read as meant: the cases reach the pieces and the
  // library's own text alike.
  std::vector<uint32_t> p3 = {plain.length, plain.index, 0, 0, 0, 0, 0};
  EXPECT_EQ(core_.eventAsString(3, 1.5, 3, p3.data(), nullptr, 1),
            "named 1.5 { len=0xb text=tBackground      } 0x3");
  EXPECT_EQ(core_.eventAsString(102, 1.5, 3, p3.data(), nullptr, 1),
            "irq0 1.5 { len0=0xb s%=tBackground      } 0x3");
  EXPECT_EQ(core_.eventAsString(9, 1.5, 3, p3.data(), nullptr, 1).size(), CEventBase::kMaxEventText);
  EXPECT_EQ(core_.eventAsString(4, 1.5, 3, p3.data(), nullptr, 1), "q\"b\\s\tc%d 1.5 { x\"%%=       } 0x3");
  zt::ArgBytes argBytes;
  for (const uint16_t type : types) {
    const zt::EventTextJson text(core_, type);
    for (std::vector<uint32_t> p : params) {
      p.resize(7, 0);
      for (const double t : times)
        for (const unsigned state : states) {
          std::string want = "{";
          zt::jsonString(&want, core_.eventAsString(type, t, state, p.data(), nullptr, 1));
          char digits[32];
          const std::string_view shown(digits, zt::shownTime(t, digits));
          zt::LineBuffer got;
          got.put('{');
          argBytes.reset();
          text.append(&got, t, shown, state, p.data(), argBytes);
          ASSERT_EQ(std::string(got.data(), got.size()), want)
              << "type " << type << " time " << t << " params " << p[0] << " " << p[1];
        }
    }
  }
}

// The bytes of a string argument are read once per event and kept for its
// parameters; another index or length reads again.
TEST_F(EventTextJsonTest, ArgumentBytesAreReadOncePerEvent) {
  const Stored one = store("one");
  const Stored two = store("second");
  zt::ArgBytes bytes;
  EXPECT_EQ(bytes.get(core_, 1, one.index, one.length), "one");
  EXPECT_EQ(bytes.get(core_, 1, one.index, 2), "on");
  EXPECT_EQ(bytes.get(core_, 1, two.index, two.length), "second");
  EXPECT_EQ(bytes.get(core_, 2, one.index, 0), "");
  EXPECT_EQ(bytes.get(core_, 1, two.index, two.length), "second");
  bytes.reset();
  EXPECT_EQ(bytes.get(core_, 1, one.index, one.length), "one");
}

}  // namespace
