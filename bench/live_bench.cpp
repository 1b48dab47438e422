// Live collection throughput: simulated targets (`ztsim --port 0 --send-size
// 65536`, which sends its log in 64 KiB pieces) streamed over loopback TCP
// into event bases, one per target, read by one host thread that reads
// every readable socket when poll says so. Beside it, the same targets read
// by a plain receive loop that keeps nothing (the sender's ceiling). Each
// capture file is compared byte for byte with the log the simulator writes
// to a file for the same seed; the events decoded are counted. Eight targets
// are read once by one host thread into eight event bases ("8"), once by a
// thread per target, each with its event base ("8t").
//
//   build/bench/live_bench [events per target] [rounds]   (default: 2000000 3)
// The simulator and the installation root are taken from beside the build
// (build/root). Page and capture files go to $TMP (else /tmp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "ztsim_target.h"

namespace {

std::string root;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A simulator serving its log on a free loopback port.
struct Target : testutil::ZtsimTarget {
  Target(int seed, long events)
      : ZtsimTarget(root + "/bin/ztsim", "--send-size 65536 --seed " + std::to_string(seed) + " --events " +
                                             std::to_string(events)) {}
  bool wait() { return ZtsimTarget::wait() == 0; }
};

struct Outcome {
  double seconds = 0;
  long long bytes = 0;
  long long events = 0;
  bool identical = true;
};

// Every target into its own event base, all read by this thread.
// The targets still open whose sockets have something to read, after
// waiting up to 20 s; empty when all of them stayed silent.
std::vector<int> readyTargets(const std::vector<int>& sockets, const std::vector<int>& open, short events) {
  std::vector<pollfd> fds;
  std::vector<int> which;
  for (std::size_t i = 0; i < sockets.size(); ++i)
    if (open[i]) fds.push_back({sockets[i], events, 0}), which.push_back(static_cast<int>(i));
  std::vector<int> ready;
  if (poll(fds.data(), fds.size(), 20000) <= 0) return ready;
  for (std::size_t k = 0; k < fds.size(); ++k)
    if (fds[k].revents) ready.push_back(which[k]);
  return ready;
}

Outcome collectIntoEventBases(int targets, long events, const std::vector<std::string>& logs) {
  Outcome o;
  std::vector<std::unique_ptr<Target>> sims;
  for (int i = 0; i < targets; ++i) sims.emplace_back(new Target(i + 1, events));
  std::vector<std::unique_ptr<ZTEventBase>> bases;
  std::vector<int> sockets;
  double start = now();
  for (int i = 0; i < targets; ++i) {
    sockets.push_back(sims[i]->connect());
    bases.emplace_back(new ZTEventBase);
    bases.back()->beginCollection(sockets.back());
  }
  std::vector<int> open(targets, 1);
  int left = targets;
  while (left > 0) {
    const std::vector<int> ready = readyTargets(sockets, open, POLLIN | POLLPRI);
    if (ready.empty()) {
      std::fprintf(stderr, "live_bench: a target stayed silent\n");
      o.identical = false;
      break;
    }
    for (int i : ready) {
      for (int r; (r = bases[i]->readEventData(sockets[i])) != 0;) {
        if (r < 0) {
          bases[i]->endCollection(sockets[i]);
          open[i] = 0;
          --left;
          break;
        }
        o.bytes += r;
      }
    }
  }
  o.seconds = now() - start;
  for (int i = 0; i < targets; ++i) {
    o.events += bases[i]->numEvents();
    if (readFile(bases[i]->captureFileName()) != readFile(logs[i])) o.identical = false;
    if (!sims[i]->wait()) o.identical = false;
    close(sockets[i]);
  }
  return o;
}

// Every target into its own event base on a thread of its own (event
// bases are independent): each thread polls its one socket.
Outcome collectOnThreads(int targets, long events, const std::vector<std::string>& logs) {
  Outcome o;
  std::vector<std::unique_ptr<Target>> sims;
  for (int i = 0; i < targets; ++i) sims.emplace_back(new Target(i + 1, events));
  std::vector<long long> bytes(targets), counts(targets);
  std::vector<int> same(targets, 0);
  double start = now();
  std::vector<std::thread> threads;
  for (int i = 0; i < targets; ++i) {
    threads.emplace_back([&, i] {
      int s = sims[i]->connect();
      try {
        ZTEventBase eb;
        eb.beginCollection(s);
        for (bool open = true; open;) {
          pollfd p{s, POLLIN | POLLPRI, 0};
          if (poll(&p, 1, 20000) <= 0) break;
          for (int r; (r = eb.readEventData(s)) != 0;) {
            if (r < 0) {
              eb.endCollection(s);
              open = false;
              break;
            }
            bytes[i] += r;
          }
        }
        counts[i] = eb.numEvents();
        same[i] = readFile(eb.captureFileName()) == readFile(logs[i]);
      } catch (const zt_error& e) {
        std::fprintf(stderr, "live_bench: %s\n", e.what());
      }
      close(s);
    });
  }
  for (std::thread& t : threads) t.join();
  o.seconds = now() - start;
  for (int i = 0; i < targets; ++i) {
    o.bytes += bytes[i];
    o.events += counts[i];
    if (!same[i] || !sims[i]->wait()) o.identical = false;
  }
  return o;
}

// The same targets drained by plain receives into one buffer.
Outcome drainOnly(int targets, long events) {
  Outcome o;
  std::vector<std::unique_ptr<Target>> sims;
  for (int i = 0; i < targets; ++i) sims.emplace_back(new Target(i + 1, events));
  std::vector<int> sockets;
  double start = now();
  for (int i = 0; i < targets; ++i) sockets.push_back(sims[i]->connect());
  std::vector<char> buf(256 * 1024);
  std::vector<int> open(targets, 1);
  int left = targets;
  while (left > 0) {
    const std::vector<int> ready = readyTargets(sockets, open, POLLIN);
    if (ready.empty()) break;
    for (int i : ready) {
      ssize_t r = recv(sockets[i], buf.data(), buf.size(), 0);
      if (r <= 0) {
        open[i] = 0;
        --left;
      } else {
        o.bytes += r;
      }
    }
  }
  o.seconds = now() - start;
  for (int i = 0; i < targets; ++i) {
    sims[i]->wait();
    close(sockets[i]);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 2000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  root = exeDir() + "/../root";
  setenv("ORRIN_BASE", root.c_str(), 0);
  signal(SIGPIPE, SIG_IGN);
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/live_bench-XXXXXX";
  if (!mkdtemp(&work[0])) return 1;
  setenv("TMP", work.c_str(), 1);

  std::vector<std::string> logs;
  for (int i = 1; i <= 8; ++i) {
    logs.push_back(work + "/sim" + std::to_string(i) + ".log");
    std::string cmd = "'" + root + "/bin/ztsim' -o '" + logs.back() + "' --seed " + std::to_string(i) +
                      " --events " + std::to_string(events);
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  int rc = 0;
  std::printf("%8s %6s %12s %12s %12s %10s  %s\n", "targets", "round", "library MB/s", "recv MB/s",
              "lib / recv", "events", "captures");
  for (int targets : {1, 8, -8}) {  // -8: eight targets, each on a thread of its own
    const bool threaded = targets < 0;
    if (threaded) targets = -targets;
    std::vector<double> lib, raw;
    for (int round = 1; round <= rounds; ++round) {
      Outcome a, b;
      try {
        a = threaded ? collectOnThreads(targets, events, logs) : collectIntoEventBases(targets, events, logs);
      } catch (const zt_error& e) {
        std::fprintf(stderr, "live_bench: %s\n", e.what());
        return 1;
      }
      b = drainOnly(targets, events);
      double la = a.bytes / a.seconds / 1e6, lb = b.bytes / b.seconds / 1e6;
      lib.push_back(la);
      raw.push_back(lb);
      if (!a.identical || a.events != static_cast<long long>(events) * targets) rc = 1;
      std::printf("%7d%s %6d %12.1f %12.1f %12.2f %10lld  %s\n", targets, threaded ? "t" : " ", round, la, lb,
                  la / lb, a.events, a.identical ? "byte-identical" : "DIFFERENT");
    }
    std::printf("%7d%s median %12.1f %12.1f %12.2f\n", targets, threaded ? "t" : " ", median(lib),
                median(raw), median(lib) / median(raw));
  }
  for (const std::string& log : logs) std::remove(log.c_str());
  std::string clean = "rm -rf '" + work + "'";
  if (std::system(clean.c_str()) != 0) rc = 1;
  return rc;
}
