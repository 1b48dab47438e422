// Cursor steps on a log whose contexts all live the whole log: the
// simulator with 1000 tasks (ztsim --tasks 1000 --seed 5), loaded from Tcl
// as the viewer loads it. Side by side in one run:
//
//   - move(+1) and next() of a cursor that keeps its walk between steps,
//     and the same steps each from a fresh copy of the cursor (a search
//     that enters every live context by a binary search, as every step did
//     before the walk was kept); microseconds and page-file reads (read
//     calls of the process, /proc/self/io) per step;
//   - "c ++" and "c next" from Tcl, timed with Tcl's own `time`;
//   - next() under a type lock with no event of the type ahead, against
//     move(+1) under the same lock.
//
//   build/bench/cursor_live_bench [events]     (default 10000000)
//
// The staged root (ORRIN_BASE, bin/ztsim) is found beside the build's
// bench/ folder, or from DAZAZI_STAGE.
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/tcl_package.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"

namespace {

std::string stageDir() {
  if (const char* stage = std::getenv("DAZAZI_STAGE")) return stage;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string path(exe);
  path = path.substr(0, path.rfind('/'));  // bench/
  return path.substr(0, path.rfind('/')) + "/root";
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Read calls of this process so far.
long readCalls() {
  long n = 0;
  if (FILE* f = std::fopen("/proc/self/io", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "syscr:", 6) == 0) n = std::atol(line + 6);
    std::fclose(f);
  }
  return n;
}

struct Figure {
  double us;     // per step
  double reads;  // per step
};

// steps steps from the middle of the log; fresh: each from a copy of the
// cursor, which keeps no walk. The cursor goes back to the middle at an end.
Figure run(const ZTEventBase& eb, double mid, int steps, bool fresh, bool every, unsigned short type = 0) {
  ZTCoords cursor(&eb, mid, ZTCoords::anyContext(), type ? type : ZTCoords::anyEvent(), 0, type ? 1 : 0);
  cursor.timeSet(mid);
  if (!fresh) every ? cursor.next() : cursor.move(+1);  // the first step enters the contexts
  const long reads0 = readCalls();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) {
    int moved;
    if (fresh) {
      ZTCoords copy = cursor;
      moved = every ? copy.next() : copy.move(+1);
      cursor = copy;
    } else {
      moved = every ? cursor.next() : cursor.move(+1);
    }
    if (!moved && !type) cursor.timeSet(mid);
  }
  const double s = since(t0);
  return Figure{s / steps * 1e6, static_cast<double>(readCalls() - reads0) / steps};
}

double tclMicros(Tcl_Interp* interp, const std::string& script) {
  if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
    std::fprintf(stderr, "cursor_live_bench: %s: %s\n", script.c_str(), Tcl_GetStringResult(interp));
    std::exit(1);
  }
  return std::atof(Tcl_GetStringResult(interp));  // "N microseconds per iteration"
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 10000000;
  const std::string stage = stageDir();
  setenv("ORRIN_BASE", stage.c_str(), 0);
  char dir[] = "/tmp/dazazi-cursor-live-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string log = std::string(dir) + "/live.log";
  const std::string cmd = "'" + stage + "/bin/ztsim' -o '" + log + "' --events " + std::to_string(events) +
                          " --tasks 1000 --seed 5";
  if (std::system(cmd.c_str()) != 0) return 1;

  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Dazazi_Init(interp) != TCL_OK) return 1;
  auto t0 = std::chrono::steady_clock::now();
  if (Tcl_Eval(interp, ("set h [ztEventBaseLoad {" + log + "} eb]").c_str()) != TCL_OK) {
    std::fprintf(stderr, "cursor_live_bench: %s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  std::remove(log.c_str());
  rmdir(dir);
  const ZTEventBase* eb = ZTEventBase::ptrFromHandle(Tcl_GetVar(interp, "h", 0));
  const double mid = (eb->startTime() + eb->endTime()) / 2;
  unsigned live = 0;
  for (unsigned i = 0; i < eb->size(); ++i) {
    ZTContext c = (*eb)[i];
    if (c.size() > 0 && c[0].timeStamp() <= mid && c[c.size() - 1].timeStamp() >= mid) ++live;
  }
  std::printf("%d events, %u contexts, %u of them alive at the middle; loaded in %.1f s\n", eb->numEvents(),
              eb->size(), live, since(t0));

  // Interleaved rounds, medians.
  std::vector<double> keptMove, freshMove, keptNext, freshNext, keptMoveReads, freshMoveReads, keptNextReads,
      freshNextReads, tclPlus, tclNext, typeNext, typeMove;
  Tcl_Eval(interp, ("ztCoordsCreate c $h " + std::to_string(mid)).c_str());
  Tcl_Eval(interp, ("ztCoordsCreate n $h " + std::to_string(mid)).c_str());
  for (int round = 0; round < 5; ++round) {
    Figure f = run(*eb, mid, 200000, false, false);
    keptMove.push_back(f.us), keptMoveReads.push_back(f.reads);
    f = run(*eb, mid, 2000, true, false);
    freshMove.push_back(f.us), freshMoveReads.push_back(f.reads);
    f = run(*eb, mid, 200000, false, true);
    keptNext.push_back(f.us), keptNextReads.push_back(f.reads);
    f = run(*eb, mid, 2000, true, true);
    freshNext.push_back(f.us), freshNextReads.push_back(f.reads);
    tclPlus.push_back(tclMicros(interp, "c timeSet " + std::to_string(mid) + "; time {c ++} 200000"));
    tclNext.push_back(tclMicros(interp, "n timeSet " + std::to_string(mid) + "; time {n next} 200000"));
    // taskInfo (type 5): only at the log's start.
    typeNext.push_back(run(*eb, mid, 200000, false, true, 5).us);
    typeMove.push_back(run(*eb, mid, 200000, false, false, 5).us);
  }
  std::printf("%-44s %12s %14s\n", "step (medians of 5 interleaved rounds)", "us per step", "reads per step");
  std::printf("%-44s %12.3f %14.4f\n", "move(+1), the walk kept", median(keptMove), median(keptMoveReads));
  std::printf("%-44s %12.3f %14.4f\n", "move(+1), each from a fresh copy", median(freshMove),
              median(freshMoveReads));
  std::printf("%-44s %12.3f %14.4f\n", "next(), the walk kept", median(keptNext), median(keptNextReads));
  std::printf("%-44s %12.3f %14.4f\n", "next(), each from a fresh copy", median(freshNext),
              median(freshNextReads));
  std::printf("%-44s %12.3f\n", "Tcl: c ++", median(tclPlus));
  std::printf("%-44s %12.3f\n", "Tcl: c next", median(tclNext));
  std::printf("%-44s %12.3f\n", "next() locked to type 5, none ahead", median(typeNext));
  std::printf("%-44s %12.3f\n", "move(+1) locked to type 5, none ahead", median(typeMove));
  std::printf("fresh / kept: move %.1f, next %.1f\n", median(freshMove) / median(keptMove),
              median(freshNext) / median(keptNext));
  Tcl_Eval(interp, "eb destroy");
  Tcl_DeleteInterp(interp);
  return 0;
}
