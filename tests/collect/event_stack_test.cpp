/*
 * Exercises EventStack, a stack of events that each carry a tag, by pushing, moving, searching and
 * popping and then reading back what is left. Position 0 is the bottom; searches run down from the
 * top and answer a position, or -1 for no match. The first tests use a few entries, often written
 * out as text. Several larger ones repeat their changes on a plain vector and compare the two
 * entry by entry, over enough entries to cross storage segments.
 */
#include "dazazi/event_stack.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "test_util.h"

namespace {

using testutil::errorOf;

// The timestamp is the type as a double, so ev(100) carries 100.0. Both parameters count even when
// left at 0.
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
  // Tag and type must match on the same entry: type 200 exists, but under tag 2, so {1, 200} finds
  // nothing. 0xFFFF stands for any type, while 0xFFFE is an ordinary type that no entry has.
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
  // Index -1 ignores the value, so {10, -1, 0} gives 1, the upper of the two type 10 entries. {10,
  // 0, 5} gives 0: position 2 also starts with 5 but has type 20. An index below -1 or past the
  // event's parameters matches nothing.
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
  // The entries above the moved one slide down and keep their order. Position 3 equals the size
  // and is the first one refused; the error text ends in the position as unsigned, so -1 shows as
  // 4294967295.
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
  // An empty stack accepts -1, which there equals size() - 1, and does nothing; the same -1 throws
  // when three entries are present.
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
  // One parameter is popped into a target that holds 1, 2, 3: the first slot becomes 11, the
  // second stays 2 and the count drops to 1.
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

// Entries are packed by their parameter count, in segments of 256: what
// follows is checked against a plain vector of (event, tag).
using Model = std::vector<std::pair<CEvent, unsigned>>;

// An event with n parameters, all of them (and the header) drawn from seed.
CEvent mixed(unsigned seed, unsigned n) {
  // Types run from 10 to 14 and states from 0 to 6. All kMaxParams slots are filled whatever n is:
  // seed 2 with n 1 gives type 12, timestamp 0.5 and slots 62, 63 and so on, of which just the
  // first counts.
  CEvent e(static_cast<uint16_t>(seed % 5 + 10), seed * 0.25, n);
  e.state = static_cast<uint8_t>(seed % 7);
  for (unsigned i = 0; i < CEvent::kMaxParams; ++i) e.params[i] = seed * 31u + i;
  return e;
}

// "" when every entry matches the model, else the first difference.
std::string differences(const EventStack& s, const Model& model) {
  if (s.size() != static_cast<int>(model.size()))
    return "size " + std::to_string(s.size()) + " != " + std::to_string(model.size());
  for (int i = 0; i < s.size(); ++i) {
    const CEvent got = s.eventAt(i);
    const CEvent& want = model[i].first;
    bool same = got.type == want.type && got.state == want.state && got.numParams == want.numParams &&
                got.timeStamp == want.timeStamp && s.tagAt(i) == model[i].second;
    // A slot beyond the count must read back as 0 although mixed filled it, because the stack
    // keeps the counted parameters alone.
    for (unsigned p = 0; same && p < CEvent::kMaxParams; ++p)
      same = got.params[p] == (p < want.numParams ? want.params[p] : 0u);
    if (!same) return "entry " + std::to_string(i);
  }
  return "";
}

void modelMoveToTop(Model& model, int position) {
  auto entry = model[position];
  model.erase(model.begin() + position);
  model.push_back(entry);
}

TEST(EventStack, EveryParameterCountRoundTrips) {
  EventStack s;
  Model model;
  for (unsigned i = 0; i < 700; ++i) {
    CEvent e = mixed(i, i % 8);
    s.push(e, i * 3);
    model.emplace_back(e, i * 3);
  }
  CEvent many = mixed(1000, 7);
  many.numParams = 200;  // counts as 7
  s.push(many, 9);
  // The model gets the count 7, so the comparison holds only if push itself cut 200 down.
  many.numParams = 7;
  model.emplace_back(many, 9);
  EXPECT_EQ(differences(s, model), "");
  while (!model.empty()) {
    CEvent out(0.0);
    unsigned tag = 0;
    ASSERT_EQ(s.pop(&out, &tag), 0);
    const CEvent& want = model.back().first;
    EXPECT_EQ(out.numParams, want.numParams);
    EXPECT_EQ(out.timeStamp, want.timeStamp);
    for (unsigned p = 0; p < want.numParams; ++p) EXPECT_EQ(out.params[p], want.params[p]) << p;
    EXPECT_EQ(tag, model.back().second);
    model.pop_back();
  }
  EXPECT_EQ(s.size(), 0);
}

TEST(EventStack, MoveToTopAcrossSegments) {
  // Positions at and beside the segment boundaries, the bottom and the top.
  for (int position : {0, 1, 254, 255, 256, 257, 511, 512, 700, 998, 999}) {
    EventStack s;
    Model model;
    // Since 5 and 8 share no factor, the parameter counts run 0, 5, 2, 7, 4, 1, 6, 3 and
    // neighbours differ in size. A move therefore has to shift packed entries of uneven length.
    for (unsigned i = 0; i < 1000; ++i) {
      CEvent e = mixed(i, (i * 5) % 8);
      s.push(e, i);
      model.emplace_back(e, i);
    }
    for (int round = 0; round < 3; ++round) {  // what moves up differs in size each time
      s.moveToTop(position);
      modelMoveToTop(model, position);
    }
    EXPECT_EQ(differences(s, model), "") << position;
  }
}

TEST(EventStack, PopToEmptyAndPushAgain) {
  EventStack s;
  for (int round = 0; round < 2; ++round) {
    for (unsigned i = 0; i < 600; ++i) s.push(mixed(i, 7), i);
    for (unsigned i = 0; i < 600; ++i) ASSERT_EQ(s.pop(nullptr, nullptr), 0);
    EXPECT_EQ(s.pop(nullptr, nullptr), -1);
    EXPECT_EQ(s.size(), 0);
    // Tag 0 was pushed in this round, so a search that still looked at popped entries would find
    // it. The second round repeats all this on a stack that has been emptied once.
    EXPECT_EQ(s.findEventByContext(0, 0xFFFF), -1);
  }
  s.push(mixed(5, 1), 42);
  EXPECT_EQ(differences(s, Model{{mixed(5, 1), 42}}), "");
}

TEST(EventStack, DeepCopiesAndMovesAreIndependent) {
  EventStack s;
  Model model;
  for (unsigned i = 0; i < 520; ++i) {
    s.push(mixed(i, i % 3 * 3), i);
    model.emplace_back(mixed(i, i % 3 * 3), i);
  }
  EventStack copy(s);
  EventStack assigned;
  assigned.push(mixed(1, 1), 1);
  assigned = s;
  // Self-assignment must not free or clear what it is about to copy; the detour through *& keeps
  // compilers from warning about it.
  assigned = *&assigned;
  s.moveToTop(3);
  s.pop(nullptr, nullptr);
  s.push(mixed(9, 7), 9);
  EXPECT_EQ(differences(copy, model), "");
  EXPECT_EQ(differences(assigned, model), "");
  EventStack moved(std::move(copy));
  EXPECT_EQ(differences(moved, model), "");
  EXPECT_EQ(copy.size(), 0);
  copy.push(mixed(2, 2), 2);  // a moved-from stack is an empty one
  EXPECT_EQ(differences(copy, Model{{mixed(2, 2), 2}}), "");
}

// A long random run of every operation, the depth rising to over a
// thousand entries (several segments), falling to empty and rising again.
TEST(EventStack, RandomOperationsMatchAModel) {
  std::mt19937 rng(14);
  EventStack s;
  Model model;
  auto below = [&](std::size_t n) { return static_cast<unsigned>(rng() % n); };
  std::size_t maxDepth = 0;
  int emptyPops = 0;
  for (int step = 0; step < 60000; ++step) {
    // Phases of 6000 steps alternate. A rising one pushes in about 55 of 100 steps and pops in 20,
    // a falling one pushes in 10 and pops in 65, so the depth climbs past a thousand and then
    // drains to empty.
    const bool rising = (step / 6000) % 2 == 0;
    const unsigned op = below(100);
    if (op < (rising ? 55u : 10u)) {
      CEvent e = mixed(rng(), below(8));
      unsigned tag = below(20);
      s.push(e, tag);
      model.emplace_back(e, tag);
    } else if (op < 75) {
      // Filled with 31 to 37, so that slots beyond the popped event's count can be checked for
      // being left alone.
      CEvent out = mixed(1, 7);
      unsigned tag = 12345;
      const int result = s.pop(&out, &tag);
      ASSERT_EQ(result, model.empty() ? -1 : 0);
      emptyPops += result == -1;
      if (result == 0) {
        const CEvent& want = model.back().first;
        EXPECT_EQ(out.numParams, want.numParams);
        for (unsigned p = 0; p < CEvent::kMaxParams; ++p)
          EXPECT_EQ(out.params[p], p < want.numParams ? want.params[p] : 1 * 31u + p) << "parameter " << p;
        EXPECT_EQ(tag, model.back().second);
        model.pop_back();
      }
    } else if (op < 85) {
      if (model.empty()) continue;
      // Near the top mostly, anywhere sometimes.
      const unsigned n = static_cast<unsigned>(model.size());
      // Half of the picks fall in the top 300 entries, which reaches into the segment below: with
      // n 1000 they lie between 700 and 999.
      const int position = static_cast<int>(below(2) ? n - 1 - below(std::min(n, 300u)) : below(n));
      s.moveToTop(position);
      modelMoveToTop(model, position);
    } else if (op < 92) {
      // Type 15 is never pushed, so some searches must fail. The value is the first slot of a
      // random entry, which gives index 0 real hits.
      const unsigned short type = static_cast<unsigned short>(10 + below(6));
      const int paramIndex = static_cast<int>(below(4)) - 1;
      const unsigned value = model.empty() ? 0 : model[below(model.size())].first.params[0];
      int expected = -1;
      for (int i = static_cast<int>(model.size()) - 1; i >= 0 && expected < 0; --i) {
        const CEvent& e = model[i].first;
        if (e.type == type &&
            (paramIndex == -1 || (paramIndex < e.numParams && e.params[paramIndex] == value)))
          expected = i;
      }
      ASSERT_EQ(s.findEventByType(type, paramIndex, value), expected) << step;
    } else if (op < 99) {
      const unsigned tag = below(21);
      const unsigned short type = below(2) ? 0xFFFF : static_cast<unsigned short>(10 + below(5));
      int expected = -1;
      for (int i = static_cast<int>(model.size()) - 1; i >= 0 && expected < 0; --i)
        if (model[i].second == tag && (type == 0xFFFF || model[i].first.type == type)) expected = i;
      ASSERT_EQ(s.findEventByContext(tag, type), expected) << step;
    } else {
      EventStack copy(s);
      s = EventStack();
      s = copy;  // go on with a copy
    }
    maxDepth = std::max(maxDepth, model.size());
    if (step % 1000 == 0) {
      ASSERT_EQ(differences(s, model), "") << step;
    }
  }
  EXPECT_EQ(differences(s, model), "");
  EXPECT_GT(maxDepth, 1000u);
  EXPECT_GT(emptyPops, 0) << "fell to empty";
}

}  // namespace
