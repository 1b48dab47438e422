// Decodes a ztsim log through the real collector and the reference parser
// plug-in into an event base, and reads the same file with `cat` in the
// same run, so the two times compare side by side.
//
//   build/bench/collect_bench [events]        (default 10 million)
// It needs ORRIN_BASE to name the staged root (build/root); the benchmark
// sets it itself when it is not set.
#include <fcntl.h>
#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dazazi/event_base.h"
#include "dazazi/event_stream.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 10000000;
  setenv("ORRIN_BASE", DAZAZI_STAGE, 0);
  const char* tmp = std::getenv("TMPDIR");
  std::string log = std::string(tmp && *tmp ? tmp : "/tmp") + "/dazazi-collect-bench.log";
  if (run(std::string(ZTSIM_PATH) + " --events " + std::to_string(events) + " --seed 7 -o " + log) != 0) {
    std::fprintf(stderr, "ztsim failed\n");
    return 1;
  }
  struct stat st;
  stat(log.c_str(), &st);
  double mb = st.st_size / 1e6;

  run("cat " + log + " > /dev/null");  // warm the file cache for both
  auto t0 = std::chrono::steady_clock::now();
  run("cat " + log + " > /dev/null");
  double cat = seconds(t0);

  Tcl_Interp* interp = Tcl_CreateInterp();
  double decode;
  int stored;
  {
    CEventBase base(nullptr, interp);
    t0 = std::chrono::steady_clock::now();
    int fd = open(log.c_str(), O_RDONLY);
    base.beginCollection(fd, smart_ptr<EventStream>(new FileStream(fd, log)), 0, nullptr);
    while (base.collectEvents(fd, 1 << 20) != -1) {
    }
    base.endCollection(fd);
    decode = seconds(t0);
    stored = base.numEvents();
  }
  Tcl_DeleteInterp(interp);
  unlink(log.c_str());

  std::printf("log: %ld records, %.1f MB; %d events stored in the event base\n", events, mb, stored);
  std::printf("%-28s %8.3f s %10.1f MB/s\n", "cat (read the file)", cat, mb / cat);
  std::printf("%-28s %8.3f s %10.1f MB/s %12.0f events/s\n", "decode into the event base", decode,
              mb / decode, stored / decode);
  std::printf("decode / cat: %.1f\n", decode / cat);
  return 0;
}
