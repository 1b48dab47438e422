// zt on thousands of small logs: `zt info`, `zt contexts` and `zt events`
// on N copies of a small simulator log, beside the same command on one of
// them, in one run. Each is a process of its own; the time and the peak
// resident memory (getrusage of the child) are printed, and per log the
// memory above the one-log run.
//
//   build/bench/many_logs_bench [logs] [events]     (default: 10000 400)
// The logs are written into $TMPDIR (else /tmp) and deleted at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

struct Run {
  double seconds;
  long peakKb;
};

// argv with its standard output drained through a pipe and thrown away.
Run timed(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return Run{-1, 0};
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  static char buf[1 << 16];
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "many_logs_bench: zt %s failed\n", args[1].c_str());
  return Run{seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  const int logs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const long events = argc > 2 ? std::atol(argv[2]) : 400;
  const std::string root = exeDir() + "/../root";
  if (!std::getenv("ORRIN_BASE")) setenv("ORRIN_BASE", root.c_str(), 1);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/many_logs_bench-XXXXXX";
  if (!mkdtemp(&dir[0])) return 1;
  const std::string first = dir + "/log0.log";
  const std::string make =
      "'" + root + "/bin/ztsim' -o '" + first + "' --seed 3 --events " + std::to_string(events);
  if (std::system(make.c_str()) != 0) return 1;
  std::vector<std::string> files{first};
  for (int i = 1; i < logs; ++i) {
    files.push_back(dir + "/log" + std::to_string(i) + ".log");
    if (link(first.c_str(), files.back().c_str()) != 0) return 1;
  }

  const std::string zt = root + "/bin/zt";
  std::printf("%d logs of %ld events (one file, linked under %d names)\n", logs, events, logs);
  std::printf("%-12s %10s %10s %12s %12s %14s\n", "command", "1 log s", "N logs s", "1 log MB", "N logs MB",
              "KB per log");
  for (const char* command : {"info", "contexts", "events"}) {
    std::vector<std::string> one = {zt, command, "-q", first};
    std::vector<std::string> all = {zt, command, "-q"};
    all.insert(all.end(), files.begin(), files.end());
    const Run a = timed(one);
    const Run b = timed(all);
    std::printf("%-12s %10.3f %10.3f %12.1f %12.1f %14.1f\n", command, a.seconds, b.seconds,
                a.peakKb / 1024.0, b.peakKb / 1024.0, static_cast<double>(b.peakKb - a.peakKb) / logs);
  }
  for (const std::string& f : files) unlink(f.c_str());
  rmdir(dir.c_str());
  return 0;
}
