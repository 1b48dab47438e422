// Independent event bases on threads of their own, at the same time: each
// thread makes its event base (with its own Tcl interpreter), loads a
// simulator log through the plug-in, walks it with a cursor and formats
// events. Whatever runs beside it, each thread sees exactly what the same
// work sees alone. Run under ThreadSanitizer too (tools/run-tests --tsan).
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"
#include "test_util.h"

namespace {

struct Summary {
  int loadResult = -1;
  int events = 0;
  unsigned contexts = 0;
  int progressCalls = 0;
  int steps = 0;
  uint64_t hash = 1469598103934665603ull;
  std::string text;  // some events as text, and the handle's registry round trip
  std::string error;

  bool operator==(const Summary& o) const {
    return loadResult == o.loadResult && events == o.events && contexts == o.contexts &&
           progressCalls == o.progressCalls && steps == o.steps && hash == o.hash && text == o.text &&
           error == o.error;
  }
};

int countProgress(void* data, int, int) {
  ++static_cast<Summary*>(data)->progressCalls;
  return 1;
}

void mix(Summary& s, uint64_t v) { s.hash = (s.hash ^ v) * 1099511628211ull; }

Summary loadAndRead(const std::string& log) {
  Summary s;
  try {
    ZTEventBase eb;
    s.loadResult = eb.load(log.c_str(), countProgress, &s);
    s.events = eb.numEvents();
    s.contexts = eb.size();
    s.text += ZTEventBase::ptrFromHandle(ZTEventBase::handleFromPtr(&eb)) == &eb ? "registered " : "lost ";
    for (int direction : {+1, -1}) {
      double start = direction > 0 ? eb.startTime() - 1 : eb.endTime() + 1;
      ZTCoords cursor(&eb, start, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
      cursor.timeSet(start);
      if (direction < 0) cursor.move(-1);
      for (int moved = 1; moved; moved = cursor.move(direction)) {
        ZTCtxIter at = cursor.current();
        if (!at.context()) break;
        ++s.steps;
        mix(s, cursor.contextIndex());
        mix(s, at.index());
        double t = cursor.time();
        uint64_t bits;
        static_assert(sizeof bits == sizeof t, "");
        std::memcpy(&bits, &t, sizeof t);
        mix(s, bits);
        // No parameters: a context switch carries a unique id, new in every base.
        if (s.steps % 2000 == 0) s.text += std::string(eb.eventAsString(*at, "%n %t %s")) + "\n";
      }
    }
  } catch (const zt_error& e) {
    s.error = e.what();
  }
  return s;
}

TEST(Threads, IndependentEventBasesLoadAndReadAtOnce) {
  testutil::TempDir dir;
  std::vector<std::string> logs;
  for (int seed = 1; seed <= 4; ++seed) {
    logs.push_back(dir.file("sim" + std::to_string(seed) + ".log"));
    ASSERT_TRUE(testutil::ztsimLog(logs.back(), "--events 20000 --seed " + std::to_string(seed)));
  }
  logs.push_back(logs[0]);  // two event bases of one file, side by side

  std::vector<Summary> alone;
  for (const std::string& log : logs) alone.push_back(loadAndRead(log));
  EXPECT_TRUE(alone[4] == alone[0]);
  for (const Summary& s : alone) {
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.loadResult, 0);
    EXPECT_GT(s.events, 10000);
    EXPECT_GT(s.steps, 1000);
  }

  for (int round = 0; round < 2; ++round) {
    std::vector<Summary> together(logs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < logs.size(); ++i)
      threads.emplace_back([&, i] {
        together[i] = loadAndRead(logs[i]);
        Tcl_FinalizeThread();  // Tcl's own memory of this thread goes with it
      });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < logs.size(); ++i) {
      EXPECT_TRUE(together[i] == alone[i])
          << "log " << i << ": " << together[i].events << " events, " << together[i].steps
          << " steps, error '" << together[i].error << "', text\n"
          << together[i].text << "\nalone:\n"
          << alone[i].text;
    }
  }
}

}  // namespace
