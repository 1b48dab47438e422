/*
 * Checks how an event type number becomes a description and then text. Descriptions come from the
 * Tcl array ztEventInfo, are cached by CEventBase once found, and drive eventAsString, which fills
 * in a format's directives. User types and numbered interrupt names depend on the kernel numbers
 * held by the base as well. Most tests run on a small dictionary made for the purpose; the last
 * two suites use no interpreter and the staged dictionary.
 */
#include <gtest/gtest.h>

#include <string>

#include "dazazi/event_base.h"
#include "eventdb_fixture.h"

namespace {

using testutil::DictionaryRoot;
using testutil::Interp;
using testutil::ScopedEnv;

// Keys are the type number and a field name. Types 5, 6 and 7 are entries that a lookup must turn
// down: no name, eight arguments where seven are the limit, and a negative count. The percent
// signs in 9, 110 and 111 test when a name gets a number put in.
const char kSmallDictionary[] = R"(
  array set ztEventInfo {
    1,name pair 1,timestamp 1 1,nArgs 2 1,objArg 0
    1,arg0type UINT32 1,arg0name first 1,arg1type UINT32 1,arg1name second
    2,name hidden 2,timestamp 1 2,nArgs 2 2,objArg 1
    2,arg0type UINT32 2,arg0name to 2,arg1type UINT32 2,arg1name .tid
    3,name named 3,timestamp 0 3,nArgs 2 3,objArg -1
    3,arg0type UINT32 3,arg0name len 3,arg1type STRING 3,arg1name text
    4,name odd 4,timestamp 1 4,nArgs 1 4,objArg -1 4,arg0type FLOAT 4,arg0name x
    5,timestamp 1 5,nArgs 0 5,objArg -1
    6,name many 6,timestamp 1 6,nArgs 8 6,objArg -1
    7,name negative 7,timestamp 1 7,nArgs -1 7,objArg -1
    8,name lead 8,timestamp 1 8,nArgs 1 8,objArg -1 8,arg0type STRING 8,arg0name s
    9,name "pct %d%% %x" 9,timestamp 1 9,nArgs 0 9,objArg -1
    110,name irq%d 110,timestamp 1 110,nArgs 0 110,objArg -1
    111,name {x%%y%d} 111,timestamp 1 111,nArgs 0 111,objArg -1
  }
)";

class Dictionary : public ::testing::Test {
 protected:
  Dictionary()
      : root_(kSmallDictionary), env_("ORRIN_BASE", root_.path().c_str()), base_(nullptr, tcl_.interp) {}

  // Fills the parameters up to seven, since the callee gets a bare pointer without a length. A
  // null format selects the default one.
  std::string text(uint16_t type, std::vector<uint32_t> params, const char* format = nullptr,
                   int withNames = 0, double t = 1.5, unsigned state = 3) {
    params.resize(7, 0);
    return base_.eventAsString(type, t, state, params.data(), format, withNames);
  }

  // The order of these members matters: each is built from or after those above it, as env_ needs
  // the path of root_ and base_ the interpreter of tcl_. Destruction runs the other way, so the
  // base goes before its interpreter.
  DictionaryRoot root_;
  ScopedEnv env_;
  Interp tcl_;
  CEventBase base_;
};

TEST_F(Dictionary, LookupReadsAndCountsLoggedArguments) {
  EventFormat f;
  ASSERT_EQ(base_.eventDictLookup(2, &f), 1);
  EXPECT_EQ(f.name, "hidden");
  EXPECT_EQ(f.nArgs, 2u);
  EXPECT_EQ(f.nLogArgs, 1u) << "names beginning with . are not logged";
  // The object position counts arguments that are not logged too: 1 means .tid, though just one
  // argument is logged.
  EXPECT_EQ(f.objArg, 1);
  EXPECT_EQ(f.argName[1], ".tid");
  ASSERT_EQ(base_.eventDictLookup(4, &f), 1);
  EXPECT_EQ(f.argType[0], EventFormat::kOther) << "unknown type texts read as 0";
  EXPECT_EQ(base_.eventDictLookup(3, nullptr), 1);
}

TEST_F(Dictionary, IncompleteOrOutOfRangeEntriesAreNotFound) {
  EventFormat f("untouched");
  for (uint16_t type : {5, 6, 7, 999}) {
    EXPECT_EQ(base_.eventDictLookup(type, &f), 0) << type;
    EXPECT_EQ(f.name, "untouched");
  }
  // Reads what the last lookup, that of type 999, left in the interpreter, so no other Tcl call
  // may come between the loop and this line.
  EXPECT_NE(std::string(Tcl_GetStringResult(tcl_.interp)).find("no such element"), std::string::npos);
  EXPECT_EQ(text(6, {}), "UNKNOWN EVENT TYPE");
}

TEST_F(Dictionary, CacheDecidesObjectArgumentsAndSurvivesChanges) {
  // The question is answered from the cache alone. Until the type has been looked up, -1 can mean
  // "not known yet" as well as "no object argument".
  EXPECT_EQ(base_.objectIdParamNum(1), -1) << "never looked up yet";
  ASSERT_EQ(base_.eventDictLookup(1, nullptr), 1);
  EXPECT_EQ(base_.objectIdParamNum(1), 0);

  Tcl_Eval(tcl_.interp, "set ztEventInfo(1,name) renamed");
  EventFormat f;
  base_.eventDictLookup(1, &f);
  EXPECT_EQ(f.name, "pair") << "a type found once keeps its description";

  // Failures are not cached, so a dictionary completed later takes effect, while a change to a
  // type already found does not.
  EXPECT_EQ(base_.eventDictLookup(5, nullptr), 0);
  Tcl_Eval(tcl_.interp, "set ztEventInfo(5,name) late");
  EXPECT_EQ(base_.eventDictLookup(5, &f), 1) << "a type not found is asked for again";
  EXPECT_EQ(f.name, "late");
}

TEST_F(Dictionary, UserTypesNeedNoDictionary) {
  // Takes the first user type, one in between and the highest number that 16 bits can hold.
  for (uint16_t type : {40000, 40005, 65535}) {
    EventFormat f;
    ASSERT_EQ(base_.eventDictLookup(type, &f), 1);
    EXPECT_EQ(f.name, "user%d");
    EXPECT_EQ(f.nArgs, 3u);
    EXPECT_EQ(f.argName[2], "data");
    EXPECT_EQ(f.argType[2], EventFormat::kString);
  }
}

// The kernel's numbers decide which types are user events and interrupt
// entries, and how their names are numbered.
TEST_F(Dictionary, KernelNumbersDecideUserTypesAndNumbering) {
  ZTKernelNumbers numbers;
  numbers.userFirst = 30000;
  numbers.intEnterFirst = 108;
  numbers.intEnterLast = 120;
  base_.kernelNumbersSet(numbers);
  EXPECT_EQ(base_.kernelNumbers().userFirst, 30000u);
  EventFormat f;
  ASSERT_EQ(base_.eventDictLookup(30007, &f), 1);
  EXPECT_EQ(f.name, "user%d");
  // The number shown is the distance from the start of the range: 30007 - 30000 gives 7, and 110 -
  // 108 gives 2 for the interrupt below. The same offset is added back when a name is looked up,
  // so user3 is 30003.
  EXPECT_EQ(text(30007, {0, 0, 0}, "%n"), "user7");
  EXPECT_EQ(text(110, {}, "%n"), "irq2");
  EXPECT_EQ(base_.eventTypesNamed("user3"), std::vector<uint16_t>{30003});
}

// Names as event text shows them, numbers put in; user events without a
// dictionary entry.
TEST_F(Dictionary, TypesAreFoundByTheirShownName) {
  const struct {
    const char* name;
    // A list because the lookup by name can return several types; an empty one means no match. The
    // last user name is user25535, as 40000 + 25536 no longer fits in 16 bits. Names must be in
    // the form shown, so "user007" and the raw "irq%d" find nothing.
    std::vector<uint16_t> types;
  } cases[] = {
      {"pair", {1}},      {"hidden", {2}},    {"irq8", {110}},        {"irq%d", {}},     {"x%y9", {111}},
      {"user0", {40000}}, {"user7", {40007}}, {"user25535", {65535}}, {"user25536", {}}, {"user", {}},
      {"user007", {}},    {"user-1", {}},     {"nothing", {}},        {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(base_.eventTypesNamed(c.name), c.types) << c.name;
}

// Times, numbers and state are written exactly as printf's "%g" and "0x%x"
// would write them.
TEST_F(Dictionary, NumbersReadAsPrintfWritesThem) {
  // Includes values around the points where %g changes its form: 100000 stays as it is, while
  // 999999.5 rounds to 1e+06 at six digits.
  for (double t : {0.0, 1e-06, 1.5, 0.000123456789, 123456789.0, 1e300, -2.5, 7.3e-05, 100000.0, 999999.5}) {
    char want[64];
    std::snprintf(want, sizeof want, "%g", t);
    EXPECT_EQ(text(1, {0, 0}, "%t", 0, t), want) << t;
  }
  for (uint32_t v : {0u, 1u, 0x10u, 0xabcdefu, 0xfffffffdu, 0xffffffffu}) {
    char want[64];
    std::snprintf(want, sizeof want, "0x%x 0x%x", v, v);
    EXPECT_EQ(text(1, {v, 0}, "%1 %s", 0, 1.0, v), v == 0xfffffffeu ? "" : want) << v;
  }
}

TEST_F(Dictionary, DefaultFormatWithAndWithoutNames) {
  // Five of the seven arguments are missing here, but the blanks that separate them stay, hence
  // six blanks before the brace.
  EXPECT_EQ(text(1, {0x10, 0x20}), "pair 1.5 { 0x10 0x20      } 0x3");
  EXPECT_EQ(text(1, {0x10, 0x20}, nullptr, 1), "pair 1.5 { first=0x10 second=0x20      } 0x3");
  // 0xFFFFFFFE is not written as a number: with names on it shows as a pair of empty quotes.
  EXPECT_EQ(text(1, {0xFFFFFFFE, 0}, "%1|%2", 1), "first=\"\"|second=0x0");
}

// A directive that is unknown or names an argument the type lacks disappears together with its
// character: "a%qb" gives "ab", and "%%x" gives "x". A lone percent sign at the end stays.
TEST_F(Dictionary, DirectivesAndStrayPercents) {
  struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%n", "pair"}, {"%t", "1.5"},     {"%s", "0x3"},        {"%3%7", ""}, {"a%qb", "ab"},
      {"%%x", "x"},   {"tail%", "tail"}, {"%1%2", "0x100x20"}, {"", ""},     {"%8%0", ""},
  };
  for (auto& c : cases) EXPECT_EQ(text(1, {0x10, 0x20}, c.format), c.expected) << c.format;
  EXPECT_EQ(text(1, {}, "%t", 0, 123456789.0), "1.23457e+08");
}

TEST_F(Dictionary, StringsAndUserEvents) {
  const unsigned char bytes[] = {0x41, 0xFF, 0x00};
  // The bytes are kept by the event base and the event carries a handle to them. A string argument
  // takes its length from the argument before it, here 3, which is why both are passed.
  unsigned handle = base_.eventDataStore(bytes, 3);
  EXPECT_EQ(text(40005, {0x100, 3, handle}, "%n|%1|%2|%3|%4"), "user5|0x100|0x3|41ff00|");
  EXPECT_EQ(text(40005, {0x100, 3, handle}, "%1", 1), "addr=0x100");
  // Ten bytes are stored, with the zero byte and what follows it. A user event's data shows as hex
  // digits with its zero bytes, while a dictionary string is cut at the first one.
  unsigned word = base_.eventDataStore("hello\0junk", 10);
  EXPECT_EQ(text(3, {10, word}, "%2"), "hello") << "text stops at the first zero byte";
  EXPECT_EQ(text(3, {0, word}, "%2"), "") << "a length of 0 gives nothing";
  EXPECT_EQ(text(3, {10, 999}, "%2"), "") << "a handle that was never stored gives nothing";
  EXPECT_EQ(text(8, {word}, "%1"), "") << "a string in first place has no length";
}

TEST_F(Dictionary, NumberSubstitution) {
  // The interrupt range starts at 102 unless the kernel numbers are changed, so 110 gives 8 and
  // 111 gives 9.
  EXPECT_EQ(text(110, {}, "%n"), "irq8");
  // Without a number to put in, the name is not processed at all, so even its doubled percent sign
  // stays doubled.
  EXPECT_EQ(text(9, {}, "%n"), "pct %d%% %x") << "types without a number are left alone";
  EXPECT_EQ(text(111, {}, "%n"), "x%y9");
  // In the format itself "%%" and "%d" are directives that render nothing.
  EXPECT_EQ(text(40000, {0, 0, 0}, "%n 100%% %d"), "user0 100 ");
}

TEST_F(Dictionary, TextIsBoundedAt1538Characters) {
  std::string format(5000, 'x');
  EXPECT_EQ(text(1, {}, format.c_str()).size(), 1538u);
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "%d";
  // Type 52345 is user event 12345, whose name has nine characters and stays well under the limit.
  EXPECT_EQ(text(40000 + 12345, {0, 0, 0}, "%n").size(), 9u);
  EXPECT_LE(text(40000 + 12345, {0, 0, 0}, many.c_str()).size(), 1538u);
  // A user event's bytes are cut where the text ends, in the middle of a
  // byte's two digits too.
  const unsigned char bytes[] = {0x41, 0xFF, 0x00};
  const unsigned handle = base_.eventDataStore(bytes, 3);
  // The data would need six characters. Room for 1 leaves "4", half of the byte 0x41, and room for
  // 7 leaves one place unused.
  for (std::size_t room : {0, 1, 2, 3, 6, 7}) {
    const std::string lead(1538 - room, 'x');
    EXPECT_EQ(text(40005, {0x100, 3, handle}, (lead + "%3").c_str()),
              lead + std::string("41ff00").substr(0, room))
        << room;
  }
}

// With a null interpreter there is no dictionary to ask, so type 10 is unknown, but its text must
// still come back as a string and not fail.
TEST(DictionaryWithoutInterpreter, NothingIsFoundAndNothingCrashes) {
  CEventBase base(nullptr, nullptr);
  uint32_t params[7] = {};
  EXPECT_EQ(base.eventDictLookup(10, nullptr), 0);
  EXPECT_EQ(base.eventAsString(10, 0, 0, params, nullptr, 1), "UNKNOWN EVENT TYPE");
  EXPECT_EQ(base.isCtxSwitchEvent(10), 0) << "no kernel information yet";
  EXPECT_EQ(base.eventDictLookup(40001, nullptr), 1) << "user types are fixed";
}

TEST(ShippedDictionary, DescribesTheReferenceKernel) {
  // Declared before the base, which keeps using the interpreter for its lookups and so must be
  // destroyed first.
  Interp tcl;
  CEventBase base(nullptr, tcl.interp);  // ORRIN_BASE names the staged root
  EventFormat f;
  ASSERT_EQ(base.eventDictLookup(10, &f), 1);
  EXPECT_EQ(f.name, "ctxSwitch");
  EXPECT_EQ(f.nArgs, 2u);
  EXPECT_EQ(f.nLogArgs, 1u);
  ASSERT_EQ(base.eventDictLookup(5, &f), 1);
  EXPECT_EQ(f.argType[3], EventFormat::kString);
  EXPECT_EQ(f.timestamp, 0);
  uint32_t params[7] = {};
  EXPECT_EQ(base.eventAsString(102 + 7, 0, 0, params, "%n", 0), "intEnter7");
  // 599 - 102 gives 497, the highest interrupt entry described; 600 already has no description.
  EXPECT_EQ(base.eventAsString(599, 0, 0, params, "%n", 0), "intEnter497");
  EXPECT_EQ(base.eventDictLookup(600, nullptr), 0);
  EXPECT_EQ(base.eventDictLookup(72, &f), 1);
  EXPECT_EQ(f.name, "value");
}

}  // namespace
