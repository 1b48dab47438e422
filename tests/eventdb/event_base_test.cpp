#include "dazazi/event_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "eventdb/commands_hook.h"
#include "eventdb_fixture.h"

namespace {

using testutil::errorOf;

CEvent event(uint16_t type, double t, uint8_t state = 0) {
  CEvent e(type, t, 0);
  e.state = state;
  return e;
}

TEST(CEventBase, StatusTexts) {
  struct {
    int code;
    const char* text;
  } cases[] = {{0, "No Error"},
               {0x20003, "Memory Exhasted"},
               {0x20008, "Collection In Progress"},
               {0x2000C, "Internal Error"},
               {0x20065, "No Tcl Interpreter"},
               {1, "Unknown Error"},
               {0x2000D, "Unknown Error"},
               {0x20063, "Unknown Error"}};
  for (auto& c : cases) EXPECT_STREQ(CEventBase::errorString(c.code), c.text) << c.code;
  CEventBase base(nullptr, nullptr);
  EXPECT_EQ(base.errorString(), "No Error");
  base.error(0x20064);
  EXPECT_EQ(base.errorString(), "Invalid Handle");
  EXPECT_EQ(base.name(), "<unknown>");
}

TEST(CEventBase, ContextsStaySortedAndIndexed) {
  CEventBase base(nullptr, nullptr);
  CContext* a = base.contextAdd("a5", 1, 5, 0);
  CContext* irq = base.contextAdd("irq", 2, -1, 0);
  CContext* b = base.contextAdd("b5", 3, 5, 0);
  ASSERT_EQ(base.size(), 3u);
  EXPECT_EQ(&base[0], irq);
  EXPECT_EQ(&base[1], a);
  EXPECT_EQ(&base[2], b);
  EXPECT_EQ(errorOf([&] { (void)base[3]; }), "in CEventBase operator []|3|3");
  EXPECT_EQ(base.contextFromUniqueId(b->uniqueId()), b);
  EXPECT_EQ(base.contextFromUniqueId(-12345), nullptr);

  a->setPriority(10);  // applies at the next sort
  EXPECT_EQ(&base[1], a);
  base.contextsSort();
  EXPECT_EQ(&base[2], a);
  EXPECT_EQ(a->name(), "a5") << "sorting never moves a context";

  CEventBase other(nullptr, nullptr);
  CContext* foreign = other.contextAdd("x", 9, 0, 0);
  base.contextDelete(foreign);
  EXPECT_EQ(base.size(), 3u);
  base.contextDelete(irq);
  EXPECT_EQ(base.size(), 2u);
  EXPECT_EQ(&base[0], b);
  EXPECT_EQ(base.contextFromUniqueId(foreign->uniqueId()), nullptr);
}

// Lookup by unique id holds while ids leave gaps: contexts deleted, or made
// by another event base in between.
TEST(CEventBase, ContextFromUniqueIdAcrossGaps) {
  CEventBase base(nullptr, nullptr);
  CEventBase other(nullptr, nullptr);
  std::vector<CContext*> kept;
  std::vector<int> gone;
  for (int i = 0; i < 40; ++i) {
    CContext* c = base.contextAdd("t" + std::to_string(i), i, i % 3, 0);
    if (i % 7 == 3) (void)other.contextAdd("o", i, 0, 0);
    kept.push_back(c);
  }
  for (int i = 39; i >= 0; i -= 5) {
    gone.push_back(kept[i]->uniqueId());
    base.contextDelete(kept[i]);
    kept.erase(kept.begin() + i);
  }
  CContext* late = base.contextAdd("late", 99, 1, 0);
  kept.push_back(late);
  for (CContext* c : kept) EXPECT_EQ(base.contextFromUniqueId(c->uniqueId()), c) << c->name();
  for (int id : gone) EXPECT_EQ(base.contextFromUniqueId(id), nullptr) << id;
  EXPECT_EQ(base.contextFromUniqueId(late->uniqueId() + 1), nullptr);
  EXPECT_EQ(base.contextFromUniqueId(kept.front()->uniqueId() - 1000), nullptr);
}

// Adding keeps the order a stable sort of the whole list gives, also after
// priorities changed in between.
TEST(CEventBase, ContextOrderMatchesAStableSortOfTheList) {
  CEventBase base(nullptr, nullptr);
  std::vector<CContext*> added;
  unsigned seed = 5;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 300; ++i) {
    added.push_back(base.contextAdd("c" + std::to_string(i), i, static_cast<int>(next() % 7) - 2, 0));
    std::vector<CContext*> expected = added;
    std::stable_sort(expected.begin(), expected.end(), [](CContext* a, CContext* b) { return *a < *b; });
    for (unsigned k = 0; k < base.size(); ++k) ASSERT_EQ(&base[k], expected[k]) << i << " " << k;
    unsigned k = 0;
    for (const CContext& c : static_cast<const CEventBase&>(base)) ASSERT_EQ(&c, expected[k++]);
    // A changed priority applies at the next sort, which the next add makes.
    if (i % 10 == 9) added[next() % added.size()]->setPriority(static_cast<int>(next() % 7) - 2);
    if (i == 150) {  // writable iteration: the next add sorts the whole list
      for (CContext& c : base) {
        if (c.name() == "c7") c.setPriority(99);
      }
    }
    if (i % 37 == 36) {  // a deleted context may be one whose priority just changed
      std::size_t victim = next() % added.size();
      base.contextDelete(added[victim]);
      added.erase(added.begin() + static_cast<long>(victim));
    }
  }
}

// The order of many contexts (more than fill one leaf of the order, with
// few priorities, so that long runs of equal priorities span leaves) is
// that of a sort by (priority, creation), through priority changes and
// deletions in the middle; every context stays at its address.
TEST(CEventBase, ManyContextsKeepTheirOrderAndTheirAddresses) {
  CEventBase base(nullptr, nullptr);
  std::vector<CContext*> live;
  std::vector<std::string> names;  // by position in live
  unsigned seed = 11;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  auto expectOrdered = [&](int step) {
    std::vector<CContext*> expected = live;
    std::sort(expected.begin(), expected.end(), [](CContext* a, CContext* b) { return *a < *b; });
    ASSERT_EQ(base.size(), expected.size()) << step;
    unsigned k = 0;
    for (const CContext& c : static_cast<const CEventBase&>(base)) ASSERT_EQ(&c, expected[k++]) << step;
    for (unsigned i = 0; i < live.size(); ++i) {
      ASSERT_EQ(live[i]->name(), names[i]) << step;
      ASSERT_EQ(base.contextFromUniqueId(live[i]->uniqueId()), live[i]) << step;
    }
  };
  for (int i = 0; i < 6000; ++i) {
    live.push_back(base.contextAdd("c" + std::to_string(i), i, static_cast<int>(next() % 3), 0));
    names.push_back("c" + std::to_string(i));
    if (i % 500 == 499) expectOrdered(i);  // the add placed every moved context
    if (i % 3 == 0) live[next() % live.size()]->setPriority(static_cast<int>(next() % 4) - 1);
    if (i % 5 == 4) {  // from anywhere, a just-moved context among them
      std::size_t victim = next() % live.size();
      base.contextDelete(live[victim]);
      live.erase(live.begin() + static_cast<long>(victim));
      names.erase(names.begin() + static_cast<long>(victim));
    }
  }
  base.contextsSort();
  // Most of them go, in runs from the middle and one by one: what is left
  // keeps its order, and new contexts take their places among it.
  std::vector<int> gone;
  for (std::size_t k = live.size() / 3; k < live.size() && live.size() > 300;) {
    gone.push_back(live[k]->uniqueId());
    base.contextDelete(live[k]);
    live.erase(live.begin() + static_cast<long>(k));
    names.erase(names.begin() + static_cast<long>(k));
    if (next() % 4 == 0) ++k;
    if (k >= live.size()) k = 0;
  }
  expectOrdered(-1);
  for (int id : gone) ASSERT_EQ(base.contextFromUniqueId(id), nullptr) << id;
  for (int i = 0; i < 100; ++i) {
    live.push_back(base.contextAdd("d" + std::to_string(i), i, static_cast<int>(next() % 3), 0));
    names.push_back("d" + std::to_string(i));
  }
  expectOrdered(-2);
}

// Contexts of equal priority stay in creation order, also when one comes
// back to a priority it left, and when contexts come and go in between.
TEST(CEventBase, EqualPrioritiesKeepCreationOrder) {
  CEventBase base(nullptr, nullptr);
  CContext* a = base.contextAdd("a", 1, 4, 0);
  CContext* b = base.contextAdd("b", 2, 4, 0);
  CContext* c = base.contextAdd("c", 3, 4, 0);
  a->setPriority(9);
  b->setPriority(1);
  base.contextsSort();
  std::vector<const CContext*> order;
  for (const CContext& x : static_cast<const CEventBase&>(base)) order.push_back(&x);
  EXPECT_EQ(order, (std::vector<const CContext*>{b, c, a}));
  a->setPriority(4);
  b->setPriority(4);
  CContext* d = base.contextAdd("d", 4, 4, 0);  // placed after the moves
  order.clear();
  for (const CContext& x : static_cast<const CEventBase&>(base)) order.push_back(&x);
  EXPECT_EQ(order, (std::vector<const CContext*>{a, b, c, d}));
  // Changed twice before a sort: placed once, by its last priority.
  c->setPriority(0);
  c->setPriority(7);
  base.contextDelete(b);
  base.contextsSort();
  EXPECT_EQ(&base[0], a);
  EXPECT_EQ(&base[1], d);
  EXPECT_EQ(&base[2], c);
  // A copy made elsewhere takes no place in the order.
  CContext copy(*a);
  copy.setPriority(-5);
  base.contextsSort();
  EXPECT_EQ(base.size(), 3u);
  EXPECT_EQ(&base[0], a);
}

// A context assigned from another has that one's key, not the one it was
// placed under: deleting it leaves no entry behind (a walk of the order
// after it must not meet it).
TEST(CEventBase, DeleteAfterAssignmentLeavesNoEntryBehind) {
  CEventBase base(nullptr, nullptr);
  CContext* a = base.contextAdd("a", 1, 2, 0);
  CContext* b = base.contextAdd("b", 2, 8, 0);
  *a = *b;
  base.contextDelete(a);
  ASSERT_EQ(base.size(), 1u);
  unsigned n = 0;
  for (const CContext& x : static_cast<const CEventBase&>(base)) {
    EXPECT_EQ(&x, b);
    ++n;
  }
  EXPECT_EQ(n, 1u);
  CContext* c = base.contextAdd("c", 3, 8, 0);
  EXPECT_EQ(&base[0], b);
  EXPECT_EQ(&base[1], c);
}

// A walk by position sees contexts added during it, and a walk that
// deletes the contexts it visits runs out with an error, never onto a
// destroyed one.
TEST(CEventBase, WalksSurviveChangesUnderThem) {
  CEventBase base(nullptr, nullptr);
  for (int i = 0; i < 4; ++i) base.contextAdd("t" + std::to_string(i), i, 0, 0);
  unsigned seen = 0;
  for (const CContext& c : static_cast<const CEventBase&>(base)) {
    if (seen == 0) base.contextAdd("early", 9, -1, 0);  // goes before c: c is seen again
    (void)c.name();
    ++seen;
  }
  EXPECT_EQ(seen, 4u) << "the end was taken when the walk began";
  EXPECT_EQ(base.size(), 5u);
  std::string error = errorOf([&] {
    for (CContext& c : base) base.contextDelete(&c);
  });
  EXPECT_EQ(error, "in CEventBase operator []|3|3");
  EXPECT_EQ(base.size(), 2u);
}

TEST(CEventBase, ContextsTakeTheCurrentProcessor) {
  CEventBase base(nullptr, nullptr);
  base.setCurrentProcessor(1);
  CContext* c = base.contextAdd("t", 1, 5, 7);
  EXPECT_EQ(c->processorNumber(), 1);
  EXPECT_EQ(c->cpuId(), 7);
  EXPECT_EQ(c->eventBase(), &base);
}

TEST(CEventBase, IntervalIsSetThenWidened) {
  CEventBase base(nullptr, nullptr);
  base.intervalSet(0, 100);
  base.intervalSet(10, 20);
  EXPECT_EQ(base.startTime(), 10);
  EXPECT_EQ(base.endTime(), 20) << "without events the interval is set exactly";
  CContext* c = base.contextAdd("t", 1, 5, 0);
  base.eventAdd(c, event(1, 11));
  base.intervalSet(12, 25);
  EXPECT_EQ(base.startTime(), 10);
  EXPECT_EQ(base.endTime(), 25);
}

TEST(CEventBase, RefusedEventIsNotCounted) {
  CEventBase base(nullptr, nullptr);
  CContext* c = base.contextAdd("t", 1, 5, 0);
  base.eventAdd(c, event(1, 1.0));
  EXPECT_THROW(base.eventAdd(c, event(1, 2.0, 255)), zt_error);
  EXPECT_EQ(base.numEvents(), 1);
  EXPECT_EQ(c->size(), 1u);
}

// Searches by time rely on each context's events being in time order: an
// event earlier than its context's last, or at a NaN time, is kept but
// counted; equal times and other contexts' times are no fault.
TEST(CEventBase, EventsEarlierThanTheirContextsLastAreCounted) {
  CEventBase base(nullptr, nullptr);
  CContext* a = base.contextAdd("a", 1, 5, 0);
  CContext* b = base.contextAdd("b", 2, 5, 0);
  struct Step {
    CContext* context;
    double time;
    int64_t counted;
  } steps[] = {{a, 1.0, 0}, {a, 3.0, 0},          {a, 3.0, 0},  {b, 0.5, 0},
               {a, 2.0, 1}, {a, std::nan(""), 2}, {b, 0.25, 3}, {b, 4.0, 3}};
  for (const Step& s : steps) {
    base.eventAdd(s.context, event(1, s.time));
    EXPECT_EQ(base.outOfOrderEvents(), s.counted) << s.time;
  }
  EXPECT_EQ(a->size(), 5u);
  EXPECT_EQ(b->size(), 3u);
}

// numEvents counts every event of the contexts: those a computed context
// adds to itself too, and a deleted context's go with it.
TEST(CEventBase, NumEventsCountsComputedEventsAndDeletions) {
  CEventBase base(nullptr, nullptr);
  CContext* a = base.contextAdd("a", 1, 5, 0);
  CContext* computed = base.contextAdd("computed", 2, 5, 0);
  base.eventAdd(a, event(1, 1.0));
  base.eventAdd(a, event(1, 2.0));
  computed->eventAdd(event(2, 1.5));
  EXPECT_EQ(base.numEvents(), 3);
  base.contextDelete(a);
  EXPECT_EQ(base.numEvents(), 1);
  base.contextDelete(computed);
  EXPECT_EQ(base.numEvents(), 0);
}

TEST(CEventBase, EventDataIsCutAt512) {
  CEventBase base(nullptr, nullptr);
  std::vector<unsigned char> bytes(600);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  unsigned long_ = base.eventDataStore(bytes.data(), 600);
  unsigned a = base.eventDataStore(bytes.data(), 300);
  unsigned b = base.eventDataStore(bytes.data() + 1, 300);
  EXPECT_EQ(long_, 0u);
  EXPECT_EQ(b, 2u);
  std::vector<unsigned char> out(512);
  EXPECT_EQ(base.eventDataGet(long_, out.data(), 512), 512u);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 512), 0);
  EXPECT_EQ(base.eventDataGet(b, out.data(), 300), 300u);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data() + 1, 300), 0);
  EXPECT_EQ(base.eventDataGet(a, out.data(), 300), 300u);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 300), 0);
  // Lengths are not stored; asking for more never reads past the page.
  unsigned c = base.eventDataStore(bytes.data(), 100);  // behind a, at offset 300
  EXPECT_EQ(base.eventDataGet(c, out.data(), 512), 212u);
  EXPECT_EQ(errorOf([&] { base.eventDataGet(4, out.data(), 1); }), "CEventBase::eventDataGet()|3|4");
}

TEST(CEventBase, DictionaryScriptFailures) {
  testutil::Interp tcl;
  {
    testutil::ScopedEnv env("ORRIN_BASE", "/nonexistent-root");
    std::string error = errorOf([&] { CEventBase base(nullptr, tcl.interp); });
    EXPECT_NE(error.find("couldn't read file"), std::string::npos) << error;
    EXPECT_NE(error.find("|5|0"), std::string::npos);
  }
  testutil::DictionaryRoot broken("set ztEventInfo(1,name) {unbalanced\n");
  testutil::ScopedEnv env("ORRIN_BASE", broken.path().c_str());
  EXPECT_NE(errorOf([&] { CEventBase base(nullptr, tcl.interp); }).find("|5|0"), std::string::npos);
}

TEST(CEventBase, SourcesTheDictionaryAtGlobalLevel) {
  testutil::Interp tcl;
  // Made from inside a procedure, the dictionary still lands in the global array.
  Tcl_CreateCommand(
      tcl.interp, "makeBase",
      [](ClientData, Tcl_Interp* interp, int, const char**) -> int {
        try {
          CEventBase base(nullptr, interp);
          Tcl_SetObjResult(interp, Tcl_NewIntObj(base.eventDictLookup(10, nullptr)));
          return TCL_OK;
        } catch (const zt_error& e) {  // never let an exception cross Tcl's frames
          Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
          return TCL_ERROR;
        }
      },
      nullptr, nullptr);
  ASSERT_EQ(Tcl_Eval(tcl.interp, "proc p {} { makeBase }; p"), TCL_OK) << Tcl_GetStringResult(tcl.interp);
  EXPECT_STREQ(Tcl_GetStringResult(tcl.interp), "1");
}

// The core registers the top-level commands through the registration that
// the Tcl layer installs (tests/tcl see the commands themselves): once per
// event base made on an interpreter, never without one; a registration that
// fails is zt_error 5.
TEST(CEventBase, AsksForTheTopLevelCommandsOnItsInterpreter) {
  testutil::Interp tcl;
  static std::vector<Tcl_Interp*> asked;
  asked.clear();
  commandsAddHookSet([](Tcl_Interp* interp) {
    asked.push_back(interp);
    return 0;
  });
  { CEventBase base(nullptr, tcl.interp); }
  { CEventBase base(nullptr, nullptr); }
  EXPECT_EQ(asked, std::vector<Tcl_Interp*>{tcl.interp});
  commandsAddHookSet([](Tcl_Interp*) { return 1; });
  EXPECT_EQ(errorOf([&] { CEventBase base(nullptr, tcl.interp); }), "Could not add ZT commands|5|0");
  commandsAddHookSet(nullptr);
  { CEventBase base(nullptr, tcl.interp); }
  EXPECT_EQ(Tcl_FindCommand(tcl.interp, "ztEventBaseLoad", nullptr, 0), nullptr);
}

}  // namespace
