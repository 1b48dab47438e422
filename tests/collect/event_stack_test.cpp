#include "dazazi/event_stack.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using testutil::errorOf;

CEvent ev(uint16_t type, uint32_t p0 = 0, uint32_t p1 = 0) {
  CEvent e(type, 1.0 * type, 2, static_cast<int>(p0), static_cast<int>(p1));
  e.state = 0;
  return e;
}

// The types from bottom to top, as "t:tag t:tag ...".
std::string contents(const EventStack& s) {
  std::string out;
  for (int i = 0; i < s.size(); ++i)
    out += (i ? " " : "") + std::to_string(s.eventAt(i).type) + ":" + std::to_string(s.tagAt(i));
  return out;
}

// A (tag 1), B (tag 2), C (tag 1): types 100, 200, 300.
EventStack abc() {
  EventStack s;
  s.push(ev(100, 7), 1);
  s.push(ev(200, 8), 2);
  s.push(ev(300, 7), 1);
  return s;
}

TEST(EventStack, FindByContextFromTheTopDown) {
  EventStack s = abc();
  struct {
    unsigned tag;
    unsigned short type;
    int expected;
  } cases[] = {{1, 0xFFFF, 2}, {2, 0xFFFF, 1}, {1, 100, 0}, {1, 200, -1}, {3, 0xFFFF, -1}, {1, 0xFFFE, -1}};
  for (auto& c : cases) EXPECT_EQ(s.findEventByContext(c.tag, c.type), c.expected) << c.tag << "/" << c.type;
  EXPECT_EQ(EventStack().findEventByContext(1, 0xFFFF), -1);
}

TEST(EventStack, FindByTypeFromTheTopDown) {
  EventStack s;
  s.push(ev(10, 5, 50), 0);
  s.push(ev(10, 6, 60), 0);
  s.push(ev(20, 5, 50), 0);
  struct {
    unsigned short type;
    int paramIndex;
    unsigned value;
    int expected;
  } cases[] = {{10, -1, 0, 1},
               {10, 0, 5, 0},
               {10, 0, 6, 1},
               {10, 1, 50, 0},
               {10, 0, 7, -1},
               {30, -1, 0, -1},
               {10, 2, 0, -1} /* a parameter the events lack */,
               {10, -2, 5, -1},
               {10, 7, 5, -1}};
  for (auto& c : cases)
    EXPECT_EQ(s.findEventByType(c.type, c.paramIndex, c.value), c.expected)
        << c.type << "/" << c.paramIndex << "/" << c.value;
}

TEST(EventStack, MoveToTop) {
  struct {
    int position;
    const char* result;  // or the error
  } cases[] = {{0, "200:2 300:1 100:1"},
               {1, "100:1 300:1 200:2"},
               {2, "100:1 200:2 300:1"},
               {3, "in EventStack::moveToTop()|3|3"},
               {-1, "in EventStack::moveToTop()|3|4294967295"}};
  for (auto& c : cases) {
    EventStack s = abc();
    std::string error = errorOf([&] { s.moveToTop(c.position); });
    EXPECT_EQ(error == "no error" ? contents(s) : error, c.result) << c.position;
    if (error != "no error") {
      EXPECT_EQ(contents(s), "100:1 200:2 300:1") << "unchanged";
    }
  }
  EventStack empty;
  EXPECT_EQ(errorOf([&] { empty.moveToTop(-1); }), "no error");
  EXPECT_EQ(errorOf([&] { empty.moveToTop(0); }), "in EventStack::moveToTop()|3|0");
}

TEST(EventStack, PopAfterMoveToTopGivesTheMovedEntry) {
  EventStack s = abc();
  s.moveToTop(0);
  CEvent out(0.0);
  unsigned tag = 99;
  ASSERT_EQ(s.pop(&out, &tag), 0);
  EXPECT_EQ(out.type, 100);
  EXPECT_EQ(out.params[0], 7u);
  EXPECT_EQ(out.timeStamp, 100.0);
  EXPECT_EQ(tag, 1u);
  EXPECT_EQ(contents(s), "200:2 300:1");
}

TEST(EventStack, PopOnEmptyWritesNothing) {
  EventStack s;
  CEvent out = ev(42, 1, 2);
  unsigned tag = 77;
  EXPECT_EQ(s.pop(&out, &tag), -1);
  EXPECT_EQ(out.type, 42);
  EXPECT_EQ(out.params[1], 2u);
  EXPECT_EQ(tag, 77u);
}

TEST(EventStack, PopKeepsTheTargetsExtraParameters) {
  EventStack s;
  CEvent one(5, 0.5, 1, 11);
  one.state = 0;
  s.push(one, 3);
  CEvent out(6, 0.0, 3, 1, 2, 3);
  unsigned tag = 0;
  ASSERT_EQ(s.pop(&out, &tag), 0);
  EXPECT_EQ(out.numParams, 1);
  EXPECT_EQ(out.params[0], 11u);
  EXPECT_EQ(out.params[1], 2u) << "beyond the parameter count the target keeps its own";
}

TEST(EventStack, CopiesAreIndependent) {
  EventStack s = abc();
  EventStack copy(s);
  EventStack assigned;
  assigned = s;
  s.moveToTop(0);
  CEvent out(0.0);
  unsigned tag;
  s.pop(&out, &tag);
  EXPECT_EQ(contents(copy), "100:1 200:2 300:1");
  EXPECT_EQ(contents(assigned), "100:1 200:2 300:1");
  EXPECT_EQ(contents(s), "200:2 300:1");
}

}  // namespace
