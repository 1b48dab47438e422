// The windows' reads against eventGet, event by event: every field of every
// event, across page boundaries, with many readers sharing a small cache,
// forward and backward, and after more events arrive.
#include "eventdb/event_windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "dazazi/context.h"
#include "dazazi/disk_heap.h"
#include "test_util.h"

namespace {

using testutil::errorOf;

// Events of every size with fields that tell them apart.
void addEvents(std::vector<std::unique_ptr<CContext>>& contexts, std::mt19937& random, int count, double* t) {
  for (int i = 0; i < count; ++i) {
    CContext& c = *contexts[random() % contexts.size()];
    const unsigned n = random() % 8;
    CEvent e(static_cast<uint16_t>(random() % 500), *t, n);
    for (unsigned p = 0; p < n; ++p) e.params[p] = static_cast<uint32_t>(random());
    e.state = static_cast<uint8_t>(random() % 7);
    c.eventAdd(e);
    *t += (random() % 4) * 0.25;  // ties too
  }
}

void expectSame(const CEvent& got, const CContext& context, uint32_t index) {
  CEvent want(0.0);
  context.eventGet(index, &want);
  ASSERT_EQ(got.type, want.type) << index;
  ASSERT_EQ(got.state, want.state) << index;
  ASSERT_EQ(got.numParams, want.numParams) << index;
  ASSERT_EQ(got.timeStamp, want.timeStamp) << index;
  for (unsigned p = 0; p < want.numParams; ++p) ASSERT_EQ(got.params[p], want.params[p]) << index;
}

struct Reader {
  const CContext* context;
  uint32_t index;
  EventWindows::Window window;
};

// Every reader reads its context on from where it stands, in turns, until
// each has read every event there is; returns the events read.
uint64_t readOn(EventWindows& windows, std::vector<Reader>& readers, std::mt19937& random) {
  uint64_t read = 0;
  for (bool more = true; more;) {
    more = false;
    for (Reader& r : readers) {
      for (unsigned k = random() % 5; k > 0 && r.index < r.context->size(); --k, ++r.index, ++read) {
        expectSame(windows.ahead(r.window, *r.context, r.index), *r.context, r.index);
        if (::testing::Test::HasFatalFailure()) return read;
      }
      if (r.index < r.context->size()) {
        more = true;
      } else if (random() % 2) {
        windows.release(r.window);  // done for now; reads on later all the same
      }
    }
  }
  return read;
}

TEST(EventWindows, ReadForwardLikeEventGetAcrossPagesAndLiveAdds) {
  DiskHeap heap(8);  // far fewer pages than the readers keep open
  std::vector<std::unique_ptr<CContext>> contexts;
  for (int i = 0; i < 40; ++i)
    contexts.emplace_back(new CContext(0, 0, "c" + std::to_string(i), i, 5, &heap, nullptr));
  std::mt19937 random(7);
  double t = 0.0;
  addEvents(contexts, random, 20000, &t);
  ASSERT_GT(heap.size(), 100u);

  EventWindows windows;
  std::vector<Reader> readers;
  for (const auto& c : contexts) readers.push_back(Reader{c.get(), 0, EventWindows::Window()});
  EXPECT_EQ(readOn(windows, readers, random), 20000u);
  // More events arrive, on the pages being filled and on new ones.
  for (int round = 0; round < 3; ++round) {
    const int more = round == 0 ? 3 : 5000;
    addEvents(contexts, random, more, &t);
    EXPECT_EQ(readOn(windows, readers, random), static_cast<uint64_t>(more));
  }
}

// The walk of a replay: every context read through its window in time
// order, the earliest next event first, which reads the pages in the page
// file's own order (read ahead, a read for many pages). Every event is
// what was added, kept apart from the store, through a cache of 8 pages.
TEST(EventWindows, MergedWalkReadsAheadAndGivesWhatWasAdded) {
  DiskHeap heap(8);
  std::vector<std::unique_ptr<CContext>> contexts;
  std::vector<std::vector<CEvent>> added(30);
  for (int i = 0; i < 30; ++i)
    contexts.emplace_back(new CContext(0, 0, "c" + std::to_string(i), i, 5, &heap, nullptr));
  std::mt19937 random(3);
  double t = 0.0;
  for (int i = 0; i < 60000; ++i) {
    const unsigned c = random() % (i % 1000 < 500 ? 3 : 30);  // a few busy ones at times
    const unsigned n = random() % 8;
    CEvent e(static_cast<uint16_t>(random() % 500), t, n);
    for (unsigned p = 0; p < n; ++p) e.params[p] = static_cast<uint32_t>(random());
    e.state = static_cast<uint8_t>(random() % 7);
    contexts[c]->eventAdd(e);
    added[c].push_back(e);
    t += 0.5;
  }
  heap.flush();
  ASSERT_GT(heap.size(), 2000u);

  EventWindows windows;
  std::vector<Reader> readers;
  for (const auto& c : contexts) readers.push_back(Reader{c.get(), 0, EventWindows::Window()});
  const uint64_t readsBefore = heap.pagefile().readCalls();
  for (uint64_t read = 0;; ++read) {
    int earliest = -1;
    for (int r = 0; r < 30; ++r) {
      const Reader& x = readers[r];
      if (x.index < x.context->size() &&
          (earliest < 0 || added[r][x.index].timeStamp < added[earliest][readers[earliest].index].timeStamp))
        earliest = r;
    }
    if (earliest < 0) {
      EXPECT_EQ(read, 60000u);
      break;
    }
    Reader& x = readers[earliest];
    const CEvent& got = windows.ahead(x.window, *x.context, x.index);
    const CEvent& want = added[earliest][x.index];
    ASSERT_EQ(got.type, want.type) << read;
    ASSERT_EQ(got.state, want.state) << read;
    ASSERT_EQ(got.numParams, want.numParams) << read;
    ASSERT_EQ(got.timeStamp, want.timeStamp) << read;
    for (unsigned p = 0; p < want.numParams; ++p) ASSERT_EQ(got.params[p], want.params[p]) << read;
    if (++x.index == x.context->size()) windows.release(x.window);
  }
  EXPECT_LT(heap.pagefile().readCalls() - readsBefore, heap.size() / 8);
}

TEST(EventWindows, ReadBackwardAndAtRandom) {
  DiskHeap heap(4);
  std::vector<std::unique_ptr<CContext>> contexts;
  for (int i = 0; i < 3; ++i)
    contexts.emplace_back(new CContext(0, 0, "c" + std::to_string(i), i, 5, &heap, nullptr));
  std::mt19937 random(11);
  double t = 0.0;
  addEvents(contexts, random, 3000, &t);
  EventWindows windows;
  for (const auto& c : contexts) {
    EventWindows::Window back, any;
    for (uint32_t i = c->size(); i-- > 0;) {
      expectSame(windows.behind(back, *c, i), *c, i);
      const uint32_t j = static_cast<uint32_t>(random() % c->size());
      expectSame(windows.ahead(any, *c, j), *c, j);
      if (HasFatalFailure()) return;
    }
    windows.release(back);
    windows.release(any);
  }
}

TEST(EventWindows, EventsGetStopsAtThePageAndRefusesThePastEnd) {
  DiskHeap heap(4);
  CContext c(0, 0, "c", 1, 5, &heap, nullptr);
  for (int i = 0; i < 100; ++i) {
    CEvent e(1, i, 1);  // 20 bytes: 25 to a page
    e.params[0] = static_cast<uint32_t>(i);
    e.state = 0;
    c.eventAdd(e);
  }
  CEvent out[40];
  EXPECT_EQ(c.eventsGet(0, 40, out), 25u);
  EXPECT_EQ(c.eventsGet(20, 40, out), 5u);
  EXPECT_EQ(out[4].params[0], 24u);
  EXPECT_EQ(c.eventsGet(25, 3, out), 3u);
  EXPECT_EQ(c.eventsGet(99, 40, out), 1u);
  EXPECT_EQ(out[0].timeStamp, 99.0);
  EXPECT_EQ(errorOf([&] { c.eventsGet(100, 1, out); }), "CContext::eventGet()|3|100");
  EventWindows windows;
  EventWindows::Window w;
  EXPECT_EQ(errorOf([&] { windows.ahead(w, c, 100); }), "CContext::eventGet()|3|100");
  EXPECT_EQ(errorOf([&] { windows.behind(w, c, 100); }), "CContext::eventGet()|3|100");
  EXPECT_EQ(windows.ahead(w, c, 99).timeStamp, 99.0);
}

}  // namespace
