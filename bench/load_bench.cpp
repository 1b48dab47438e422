// Loading simulator logs of 1 and 10 million events through
// ZTEventBase::load, side by side with the I/O floor of the same load:
// reading the log file and writing a file of the page file's size. Each
// load runs in a child process of its own, so its peak RSS is its own.
//
//   build/bench/load_bench [events...]     (default: 1000000 10000000)
//   build/bench/load_bench --log FILE [--ctf DIR] [--rounds N]
// The second form loads one given log N times (default 5), each round
// beside the single-threaded load (ZTEventBase::setThreadedLoad(false)),
// the I/O floor and, with --ctf, babeltrace2's dummy sink reading the same
// events as a CTF trace (`babeltrace2 DIR -o dummy`), and prints every
// round, the medians and the medians of the rounds' ratios, among them the
// loading thread's own processor time (getrusage RUSAGE_THREAD) without
// the writer thread against with it. Run it under taskset -c to give it 1,
// 2 or 4 processors.
// The simulator and the installation root are taken from beside the build
// (build/root), or from $ZTSIM and $ORRIN_BASE.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"

namespace {

long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The size of the page files the load made in dir. They have no name
// there: they are found by the links of this process's open descriptors.
long long pageFileSize(const std::string& dir) {
  long long size = -1;
  const std::string prefix = dir + "/_zt";
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      char target[4096];
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0 || std::string(target, static_cast<std::size_t>(n)).rfind(prefix, 0) != 0) continue;
      const long long bytes = fileSize(link);
      if (bytes >= 0) size = (size < 0 ? 0 : size) + bytes;
    }
    closedir(d);
  }
  return size;
}

// Bytes and write calls of this process so far (/proc/self/io).
void writeCounts(long long* bytes, long long* calls) {
  *bytes = *calls = 0;
  if (FILE* f = std::fopen("/proc/self/io", "r")) {
    char key[64];
    long long value;
    while (std::fscanf(f, "%63s %lld", key, &value) == 2) {
      if (std::strcmp(key, "wchar:") == 0) *bytes = value;
      if (std::strcmp(key, "syscw:") == 0) *calls = value;
    }
    std::fclose(f);
  }
}

struct Result {
  double loadSeconds = 0;
  double destroySeconds = 0;    // of the loaded event base
  double threadCpuSeconds = 0;  // processor time of the loading thread itself
  double threadSysSeconds = 0;  // of it in the kernel
  long long writtenBytes = 0;   // by the load's write calls
  long long writeCalls = 0;
  long long events = 0;
  long long pageBytes = 0;
  long peakRssKb = 0;
  // What the progress callback saw: its calls, and whether bytesRead only
  // grew and ended equal to fileSize (both scaled alike above 2 GiB).
  int progressCalls = 0;
  int lastRead = 0;
  int lastSize = 0;
  int progressSound = 1;
};

int onProgress(void* data, int bytesRead, int fileSize) {
  Result* r = static_cast<Result*>(data);
  if (bytesRead < r->lastRead || bytesRead > fileSize || fileSize <= 0) r->progressSound = 0;
  if (r->progressCalls > 0 && fileSize != r->lastSize) r->progressSound = 0;
  ++r->progressCalls;
  r->lastRead = bytesRead;
  r->lastSize = fileSize;
  return 1;
}

// Loads the log in a child whose temporary files go to pageDir; threaded
// false asks for the single-threaded load.
bool measureLoad(const std::string& log, const std::string& pageDir, Result* result, bool threaded = true) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    setenv("TMP", pageDir.c_str(), 1);
    Result r;
    try {
      std::unique_ptr<ZTEventBase> owner(new ZTEventBase);
      ZTEventBase& eventBase = *owner;
      eventBase.setThreadedLoad(threaded);
      long long bytes0, calls0, bytes1, calls1;
      writeCounts(&bytes0, &calls0);
      rusage before{}, after{};
      getrusage(RUSAGE_THREAD, &before);
      double start = now();
      if (eventBase.load(log.c_str(), onProgress, &r) != 0) _exit(1);
      getrusage(RUSAGE_THREAD, &after);
      auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
      r.threadSysSeconds = seconds(after.ru_stime) - seconds(before.ru_stime);
      r.threadCpuSeconds = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                           seconds(before.ru_stime);
      if (r.lastRead != r.lastSize) r.progressSound = 0;
      r.loadSeconds = now() - start;
      writeCounts(&bytes1, &calls1);
      r.writtenBytes = bytes1 - bytes0;
      r.writeCalls = calls1 - calls0;
      r.events = eventBase.numEvents();
      r.pageBytes = pageFileSize(pageDir);
      start = now();
      owner.reset();
      r.destroySeconds = now() - start;
    } catch (const zt_error& e) {
      std::fprintf(stderr, "load_bench: %s\n", e.what());
      _exit(1);
    }
    if (write(pipefd[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
    _exit(0);
  }
  close(pipefd[1]);
  bool ok = read(pipefd[0], result, sizeof *result) == static_cast<ssize_t>(sizeof *result);
  close(pipefd[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result->peakRssKb = usage.ru_maxrss;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the log through a 1 MiB buffer and writes pageBytes to a new file.
double ioFloor(const std::string& log, long long pageBytes, const std::string& out) {
  std::vector<char> buf(1 << 20);
  double start = now();
  FILE* in = std::fopen(log.c_str(), "rb");
  FILE* dst = std::fopen(out.c_str(), "wb");
  if (!in || !dst) return -1;
  while (std::fread(buf.data(), 1, buf.size(), in) > 0) {
  }
  for (long long left = pageBytes; left > 0;) {
    size_t n = left < static_cast<long long>(buf.size()) ? static_cast<size_t>(left) : buf.size();
    std::fwrite(buf.data(), 1, n, dst);
    left -= static_cast<long long>(n);
  }
  std::fclose(in);
  std::fclose(dst);
  double seconds = now() - start;
  std::remove(out.c_str());
  return seconds;
}

// Interleaved rounds of one log: the load, the single-threaded load, the
// I/O floor, babeltrace2.
int compareRounds(const std::string& log, const std::string& ctf, int rounds, const std::string& work) {
  const std::string pages = work + "/pages";
  std::vector<double> loads, singles, floors, bts;
  std::vector<double> btRatios, floorRatios, singleRatios, cpuRatios, sysRatios;  // of each round
  Result r;
  std::printf("%6s %9s %9s %9s %9s %9s %9s %9s %9s %10s\n", "round", "load s", "1-thr s", "floor s", "bt2 s",
              "bt2/load", "load/floor", "1-thr/load", "written", "KiB/write");
  for (int round = 1; round <= rounds; ++round) {
    const std::string clean = "rm -rf '" + pages + "'";
    Result single;
    mkdir(pages.c_str(), 0700);
    if (!measureLoad(log, pages, &single, false) || std::system(clean.c_str()) != 0) {
      std::fprintf(stderr, "load_bench: the single-threaded load of %s failed\n", log.c_str());
      return 1;
    }
    singles.push_back(single.loadSeconds);
    mkdir(pages.c_str(), 0700);
    r = Result();
    if (!measureLoad(log, pages, &r)) {
      std::fprintf(stderr, "load_bench: the load of %s failed\n", log.c_str());
      return 1;
    }
    double floor = ioFloor(log, r.pageBytes, work + "/floor.out");
    if (std::system(clean.c_str()) != 0) return 1;
    double bt = 0;
    if (!ctf.empty()) {
      std::string cmd = "babeltrace2 '" + ctf + "' -o dummy";
      double start = now();
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "load_bench: %s failed\n", cmd.c_str());
        return 1;
      }
      bt = now() - start;
      bts.push_back(bt);
    }
    loads.push_back(r.loadSeconds);
    floors.push_back(floor);
    btRatios.push_back(bt / r.loadSeconds);
    floorRatios.push_back(r.loadSeconds / floor);
    singleRatios.push_back(single.loadSeconds / r.loadSeconds);
    cpuRatios.push_back(r.threadCpuSeconds > 0 ? single.threadCpuSeconds / r.threadCpuSeconds : 0);
    sysRatios.push_back(r.threadSysSeconds > 0 ? single.threadSysSeconds / r.threadSysSeconds : 0);
    std::printf("%6d %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f %8.3fx %10.1f\n", round, r.loadSeconds,
                single.loadSeconds, floor, bt, bt / r.loadSeconds, r.loadSeconds / floor,
                single.loadSeconds / r.loadSeconds,
                r.pageBytes > 0 ? static_cast<double>(r.writtenBytes) / r.pageBytes : 0.0,
                r.writeCalls ? r.writtenBytes / 1024.0 / r.writeCalls : 0.0);
  }
  double load = median(loads), single = median(singles), floor = median(floors), bt = median(bts);
  std::printf(
      "median %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f   %lld events, %.1f M events/s, peak RSS %ld MB\n",
      load, single, floor, bt, bt / load, load / floor, single / load, r.events, r.events / load / 1e6,
      r.peakRssKb / 1024);
  std::printf(
      "medians of the rounds' ratios: bt2/load %.2f, load/floor %.2f, 1-thr/load %.2f, "
      "the loading thread's processor time 1-thr/load %.2f (in the kernel %.2f)\n",
      median(btRatios), median(floorRatios), median(singleRatios), median(cpuRatios), median(sysRatios));
  std::printf("destroying the loaded event base: %.3f s (last round)\n", r.destroySeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes;
  std::string givenLog, ctf;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc)
      givenLog = argv[++i];
    else if (arg == "--ctf" && i + 1 < argc)
      ctf = argv[++i];
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else
      sizes.push_back(std::atoll(argv[i]));
  }
  if (sizes.empty()) sizes = {1000000, 10000000};
  const std::string root = exeDir() + "/../root";
  const char* ztsim = std::getenv("ZTSIM");
  const std::string sim = ztsim ? ztsim : root + "/bin/ztsim";
  setenv("ORRIN_BASE", root.c_str(), 0);

  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/load_bench-XXXXXX";
  if (!mkdtemp(&work[0])) return 1;
  if (!givenLog.empty()) {
    int rc = compareRounds(givenLog, ctf, rounds, work);
    rmdir(work.c_str());
    return rc;
  }

  std::printf("%10s %10s %10s %9s %9s %6s %12s %10s %8s %10s %9s  %s\n", "events", "log MB", "pages MB",
              "load s", "floor s", "ratio", "events/s", "peak RSS", "written", "KiB/write", "destroy s",
              "progress");
  int rc = 0;
  for (long long n : sizes) {
    const std::string log = work + "/sim.log";
    const std::string pages = work + "/pages";
    mkdir(pages.c_str(), 0700);
    std::string cmd = "'" + sim + "' -o '" + log + "' --seed 1 --events " + std::to_string(n);
    Result r;
    if (std::system(cmd.c_str()) != 0 || !measureLoad(log, pages, &r)) {
      std::fprintf(stderr, "load_bench: %lld events failed\n", n);
      rc = 1;
      continue;
    }
    double floor = ioFloor(log, r.pageBytes, work + "/floor.out");
    std::printf(
        "%10lld %10.1f %10.1f %9.3f %9.3f %6.2f %12.0f %7ld MB %7.3fx %10.1f %9.3f  %d calls, last %d/%d%s\n",
        r.events, fileSize(log) / 1e6, r.pageBytes / 1e6, r.loadSeconds, floor, r.loadSeconds / floor,
        r.events / r.loadSeconds, r.peakRssKb / 1024,
        r.pageBytes > 0 ? static_cast<double>(r.writtenBytes) / r.pageBytes : 0.0,
        r.writeCalls ? r.writtenBytes / 1024.0 / r.writeCalls : 0.0, r.destroySeconds, r.progressCalls,
        r.lastRead, r.lastSize, r.progressSound ? "" : " (WRONG)");
    std::remove(log.c_str());
    std::string clean = "rm -rf '" + pages + "'";
    if (std::system(clean.c_str()) != 0) rc = 1;
  }
  rmdir(work.c_str());
  return rc;
}
