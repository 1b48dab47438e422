// zt on one simulator log, side by side with the load itself, in rounds:
//   load      ZTEventBase::load in a child process (the floor of every command)
//   info      zt info LOG            contexts  zt contexts LOG
//   first     zt events --limit 100: the time until its first line arrives
//   events    zt events LOG > /dev/null, and its lines a second after the load
//   json      zt events --json LOG > /dev/null, the same beside the table
// Each is a process of its own; the medians of the rounds are printed.
//
//   build/bench/zt_bench [events] [rounds]     (default: 10000000 3)
// The log is written with build/root/bin/ztsim into $TMPDIR (else /tmp) and
// deleted at the end.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/zt_event_base.h"

namespace {

// Runs argv with standard output to /dev/null (or to a pipe, when
// firstByte is given: the time the first byte came), and returns the
// seconds until it ended.
double timed(const std::vector<std::string>& args, double* firstByte = nullptr) {
  int pipefd[2] = {-1, -1};
  if (firstByte && pipe(pipefd) != 0) return -1;
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = firstByte ? pipefd[1] : open("/dev/null", O_WRONLY);
    dup2(out, 1);
    if (firstByte) close(pipefd[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (firstByte) {
    close(pipefd[1]);
    char buf[65536];
    bool first = true;
    for (;;) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n <= 0) break;
      if (first) *firstByte = now() - start;
      first = false;
    }
    close(pipefd[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return now() - start;
}

double loadOnly(const std::string& log) {
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    ZTEventBase eb;
    _exit(eb.load(log.c_str()) == 0 && eb.numEvents() > 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const long long events = argc > 1 ? std::atoll(argv[1]) : 10000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string root = exeDir() + "/../root";
  if (!std::getenv("ORRIN_BASE")) setenv("ORRIN_BASE", root.c_str(), 1);
  const std::string zt = root + "/bin/zt";
  const char* tmp = std::getenv("TMPDIR");
  const std::string log = std::string(tmp && *tmp ? tmp : "/tmp") + "/zt_bench.log";
  std::string make = "'" + root + "/bin/ztsim' -o '" + log + "' --seed 1 --events " + std::to_string(events);
  if (std::system(make.c_str()) != 0) return 1;

  std::vector<double> load, info, contexts, first, firstEnd, all, json;
  for (int r = 0; r < rounds; ++r) {
    load.push_back(loadOnly(log));
    info.push_back(timed({zt, "info", "-q", log}));
    contexts.push_back(timed({zt, "contexts", "-q", log}));
    double firstLine = 0;
    firstEnd.push_back(timed({zt, "events", "-q", "--limit", "100", log}, &firstLine));
    first.push_back(firstLine);
    all.push_back(timed({zt, "events", "-q", log}));
    json.push_back(timed({zt, "events", "-q", "--json", log}));
    std::printf(
        "round %d: load %.3f s, info %.3f s, contexts %.3f s, first line %.3f s, events %.3f s, json %.3f "
        "s\n",
        r, load.back(), info.back(), contexts.back(), first.back(), all.back(), json.back());
  }
  const double l = median(load);
  std::printf("\n%lld events, medians of %d rounds\n", events, rounds);
  std::printf("load                     %.3f s\n", l);
  std::printf("zt info                  %.3f s  (%.3f x the load)\n", median(info), median(info) / l);
  std::printf("zt contexts              %.3f s  (%.3f x the load)\n", median(contexts), median(contexts) / l);
  std::printf("zt events --limit 100    first line at %.3f s (%.3f x the load), done at %.3f s\n",
              median(first), median(first) / l, median(firstEnd));
  std::printf("zt events > /dev/null    %.3f s: %.2f million lines/s after the load, %.2f overall\n",
              median(all), events / (median(all) - l) / 1e6, events / median(all) / 1e6);
  std::printf(
      "zt events --json         %.3f s: %.2f million lines/s after the load (%.2f x the table's time)\n",
      median(json), events / (median(json) - l) / 1e6, (median(json) - l) / (median(all) - l));
  std::remove(log.c_str());
  return 0;
}
