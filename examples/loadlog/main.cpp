// loadlog: loads an event log with a progress bar on the standard error
// stream, then prints a summary line and each context with its number of
// events.
//   loadlog LOGFILE
#include <dazazi/dazazi.h>

#include <cstdio>
#include <cstdlib>

#ifndef LOADLOG_ROOT
#define LOADLOG_ROOT ""
#endif

namespace {

int showProgress(void*, int bytesRead, int fileSize) {
  const int width = 40;
  const int percent = fileSize > 0 ? static_cast<int>(100.0 * bytesRead / fileSize) : 100;
  const int filled = percent * width / 100;
  std::fprintf(stderr, "\r[%-*.*s] %3d%%", width, filled, "########################################",
               percent);
  return 1;  // go on
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: loadlog LOGFILE\n");
    return 2;
  }
  // The event dictionary lies under the installation root.
  if (!std::getenv("ORRIN_BASE") && *LOADLOG_ROOT) setenv("ORRIN_BASE", LOADLOG_ROOT, 0);
  try {
    ZTEventBase eventBase;
    if (eventBase.load(argv[1], showProgress, nullptr) != 0) {
      std::fprintf(stderr, "loadlog: cannot load %s: %s\n", argv[1], eventBase.loadFailure().c_str());
      return 1;
    }
    std::fputc('\n', stderr);
    // The load keeps what it could read; the report says whether that was all.
    const ZTLoadReport& report = eventBase.loadReport();
    if (!report.eventLog)
      std::fprintf(stderr, "%s: not an event log\n", argv[1]);
    else if (report.cutOff)
      std::fprintf(stderr, "%s: cut off after byte %lld\n", argv[1],
                   static_cast<long long>(report.wholeBytes));
    std::printf("%s: %u contexts, %d events, from %f to %f\n", argv[1], eventBase.size(),
                eventBase.numEvents(), eventBase.startTime(), eventBase.endTime());
    for (ZTEBIter it = eventBase.begin(); it != eventBase.end(); ++it) {
      ZTContext context = *it;
      std::printf("  %-24s %u\n", context.name(), context.size());
    }
  } catch (const zt_error& e) {
    std::fprintf(stderr, "\nloadlog: %s\n", e.what() ? e.what() : "error");
    return 1;
  }
  return 0;
}
