// ztsim: writes a log of the reference kernel to a file, or acts as a target
// that streams it to one host over a loopback TCP connection. Options are in
// README.md and in `ztsim --help`.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "log_builder.h"
#include "log_encoder.h"
#include "platform/output_file.h"
#include "random.h"
#include "scenario.h"

namespace {

const char kUsage[] =
    "usage: ztsim (-o FILE | --port P) [options]\n"
    "  -o, --output FILE     write the log to FILE (\"-\": standard output)\n"
    "  --port P              listen on 127.0.0.1:P (0: any free port), stream the log\n"
    "                        to the first host that connects, then exit\n"
    "  --events N            records in the log, all types counted (default 10000)\n"
    "  --seed S              seed of the model (default 1)\n"
    "  --tasks N             tasks when logging starts, 1..1000 (default 8)\n"
    "  --cpu N               processor number in logBegin (default 0)\n"
    "  --ticks-per-sec N     timestamp ticks per second (default 1000000)\n"
    "  --tick-start N        tick counter when logging starts (default 0)\n"
    "  --little-endian       little-endian log (the default)\n"
    "  --big-endian          big-endian log\n"
    "  --no-log-end          stop without logEnd, as a target that is cut off\n"
    "  --faults              also log records that make no sense to the kernel\n"
    "  --max-string N        longest user event payload in bytes (default 1500)\n"
    "  --pace-us N           sleep N microseconds between writes (default 0)\n"
    "  --send-size N         write the stream in pieces of N bytes (default: pieces\n"
    "                        of 1 to 300 bytes on a socket or when paced)\n"
    "  --account FILE        write the simulator's account of the log to FILE\n"
    "  --scenario NAME       a scripted case instead of the model: \"inversion\" (a mutex\n"
    "                        shared by a high, a medium and a low task, no priority\n"
    "                        inheritance) or \"inheritance\"; the account ends with\n"
    "                        its ground truth (--events is not used)\n"
    "  --cycles N            repetitions of the scripted case, 1..100000 (default 3)\n"
    "  -h, --help            show this text\n";

struct Options {
  ztsim::LogOptions log;
  bool bigEndian = false;
  std::string output;
  long port = -1;
  uint64_t paceUs = 0;
  uint64_t sendSize = 0;  // 0: small irregular pieces where a target sends them
  std::string account;
  std::string scenario;
  uint32_t cycles = 3;
};

[[noreturn]] void usageError(const char* fmt, const char* arg) {
  std::fprintf(stderr, "ztsim: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n%s", kUsage);
  std::exit(2);
}

uint64_t number(const char* option, const char* text, uint64_t min, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v < min || v > max)
    usageError("bad value for %s", option);
  return v;
}

Options parseOptions(int argc, char** argv) {
  enum {
    kEvents = 256,
    kSeed,
    kTasks,
    kCpu,
    kTicksPerSec,
    kTickStart,
    kLittle,
    kBig,
    kNoLogEnd,
    kFaults,
    kMaxString,
    kPace,
    kAccount,
    kPort,
    kSendSize,
    kScenario,
    kCycles,
  };
  static const option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"port", required_argument, nullptr, kPort},
      {"events", required_argument, nullptr, kEvents},
      {"seed", required_argument, nullptr, kSeed},
      {"tasks", required_argument, nullptr, kTasks},
      {"cpu", required_argument, nullptr, kCpu},
      {"ticks-per-sec", required_argument, nullptr, kTicksPerSec},
      {"tick-start", required_argument, nullptr, kTickStart},
      {"little-endian", no_argument, nullptr, kLittle},
      {"big-endian", no_argument, nullptr, kBig},
      {"no-log-end", no_argument, nullptr, kNoLogEnd},
      {"faults", no_argument, nullptr, kFaults},
      {"max-string", required_argument, nullptr, kMaxString},
      {"pace-us", required_argument, nullptr, kPace},
      {"account", required_argument, nullptr, kAccount},
      {"send-size", required_argument, nullptr, kSendSize},
      {"scenario", required_argument, nullptr, kScenario},
      {"cycles", required_argument, nullptr, kCycles},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  const uint64_t u32 = 0xFFFFFFFFull;
  Options o;
  bool haveOutput = false;
  int c;
  opterr = 0;
  while ((c = getopt_long(argc, argv, "o:h", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'o':
        o.output = optarg;
        haveOutput = true;
        break;
      case kPort:
        o.port = static_cast<long>(number("--port", optarg, 0, 65535));
        break;
      case kSendSize:
        o.sendSize = number("--send-size", optarg, 1, 64ull << 20);
        break;
      case kEvents:
        o.log.events = number("--events", optarg, 1, UINT64_MAX >> 1);
        break;
      case kSeed:
        o.log.model.seed = number("--seed", optarg, 0, UINT64_MAX);
        break;
      case kTasks:
        o.log.model.tasks = static_cast<uint32_t>(number("--tasks", optarg, 1, 1000));
        break;
      case kCpu:
        o.log.model.cpuId = static_cast<uint32_t>(number("--cpu", optarg, 0, u32));
        break;
      case kTicksPerSec:
        o.log.ticksPerSec = static_cast<uint32_t>(number("--ticks-per-sec", optarg, 1, u32));
        break;
      case kTickStart:
        o.log.tickStart = static_cast<uint32_t>(number("--tick-start", optarg, 0, u32));
        break;
      case kLittle:
        o.bigEndian = false;
        break;
      case kBig:
        o.bigEndian = true;
        break;
      case kNoLogEnd:
        o.log.logEnd = false;
        break;
      case kFaults:
        o.log.faults = true;
        break;
      case kMaxString:
        o.log.model.maxString = static_cast<uint32_t>(number("--max-string", optarg, 0, 1 << 20));
        break;
      case kPace:
        o.paceUs = number("--pace-us", optarg, 0, 10000000);
        break;
      case kAccount:
        o.account = optarg;
        break;
      case kScenario:
        o.scenario = optarg;
        if (o.scenario != "inversion" && o.scenario != "inheritance")
          usageError("unknown scenario: %s", optarg);
        break;
      case kCycles:
        o.cycles = static_cast<uint32_t>(number("--cycles", optarg, 1, 100000));
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::exit(0);
      default:
        usageError("unknown option or missing value: %s", argv[optind - 1]);
    }
  }
  if (optind < argc) usageError("unexpected argument: %s", argv[optind]);
  if (haveOutput == (o.port >= 0)) usageError("%s", "give exactly one of -o FILE and --port P");
  if (o.log.logEnd && o.log.events < 2) usageError("%s", "--events must be 2 or more unless --no-log-end");
  return o;
}

// Writes the log to a file descriptor: in large blocks, or (for a target and
// when paced) in small irregular pieces whose sizes come from the seed alone,
// so that the same options always split the stream at the same offsets.
class Output {
 public:
  Output(int fd, bool isSocket, bool small, uint64_t paceUs, const ztsim::LogOptions& log)
      : fd_(fd),
        isSocket_(isSocket),
        small_(small),
        paceUs_(paceUs),
        pieces_(log.model.seed, log.model.cpuId, 3) {
    nextPiece();
  }

  // Writes what `buffer` holds except, in small pieces, a tail shorter than
  // the next piece; that tail stays in `buffer`.
  bool drain(std::string& buffer, bool all) {
    if (!small_) {
      bool ok = writeAll(buffer.data(), buffer.size());
      buffer.clear();
      return ok;
    }
    size_t at = 0;
    while (buffer.size() - at >= piece_ || (all && at < buffer.size())) {
      size_t n = std::min(piece_, buffer.size() - at);
      if (!writeAll(buffer.data() + at, n)) return false;
      at += n;
      nextPiece();
      pace();
    }
    buffer.erase(0, at);
    return true;
  }

 private:
  void nextPiece() { piece_ = pieces_.oneIn(4) ? pieces_.between(1, 8) : pieces_.between(9, 300); }

  void pace() {
    if (paceUs_ == 0) return;
    timespec t{static_cast<time_t>(paceUs_ / 1000000), static_cast<long>(paceUs_ % 1000000 * 1000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
  }

  bool writeAll(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = isSocket_ ? ::send(fd_, data, n, MSG_NOSIGNAL) : ::write(fd_, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  int fd_;
  bool isSocket_;
  bool small_;
  uint64_t paceUs_;
  ztsim::Random pieces_;
  size_t piece_ = 1;
};

// A scripted case: its records (ticks from their times, no rollovers in
// so short a log), the account as the plug-in builds it, then the truth.
int scriptedLog(const Options& o, int fd, bool isSocket, std::ofstream* account,
                const ztsim::LogEncoder& encoder) {
  ztsim::Scenario scenario;
  ztsim::scenarioBuild(o.scenario, o.cycles, o.log.ticksPerSec, scenario);
  ztsim::ContextTracker tracker(account);
  std::string buffer;
  for (ztsim::Record& r : scenario.records) {
    r.ticks = o.log.tickStart +
              static_cast<uint32_t>(static_cast<unsigned __int128>(r.ns) * o.log.ticksPerSec / 1000000000u);
    tracker.observe(r);
    encoder.append(r, buffer);
  }
  tracker.finish();
  Output out(fd, isSocket, o.sendSize == 0 && (isSocket || o.paceUs > 0), o.paceUs, o.log);
  if (!out.drain(buffer, true)) {
    std::fprintf(stderr, "ztsim: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  if (account) {
    for (const std::string& line : scenario.truth) *account << line << "\n";
    if (!account->flush()) {
      std::fprintf(stderr, "ztsim: cannot write %s\n", o.account.c_str());
      return 1;
    }
  }
  return 0;
}

// The log to fd, the account (when asked for) to *account.
int writeLog(const Options& o, int fd, bool isSocket, std::ofstream* account) {
  ztsim::LogEncoder encoder(o.bigEndian);
  if (!o.scenario.empty()) return scriptedLog(o, fd, isSocket, account, encoder);
  ztsim::LogBuilder builder(o.log, account);
  const bool small = o.sendSize == 0 && (isSocket || o.paceUs > 0);
  Output out(fd, isSocket, small, o.paceUs, o.log);
  const size_t block = o.sendSize ? static_cast<size_t>(o.sendSize) : small ? 4096 : 1 << 20;
  std::string buffer;
  buffer.reserve(block + 4096);
  ztsim::Record r;
  bool ok = true;
  while (ok && builder.next(r)) {
    encoder.append(r, buffer);
    if (buffer.size() >= block) ok = out.drain(buffer, false);
  }
  ok = ok && out.drain(buffer, true);
  if (!ok) {
    std::fprintf(stderr, "ztsim: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  if (account && !account->flush()) {
    std::fprintf(stderr, "ztsim: cannot write %s\n", o.account.c_str());
    return 1;
  }
  return 0;
}

// A file written under a name of the user's (the log, the account) by the
// rule for every file the system writes: the name is a regular file or
// nothing, a symbolic link stands for its target (which is written, the
// link stays), a directory, device, FIFO or socket is refused untouched.
// It is written beside its target under a temporary name and renamed into
// place only when complete; without commit the temporary file is removed,
// and the name keeps what it had.
class PlacedFile {
 public:
  PlacedFile() = default;
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;
  ~PlacedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  // Makes the temporary file; false, with the reason on standard error.
  bool open(const std::string& path) {
    path_ = path;
    std::string why;
    target_ = platform::outputTarget(path, &why);
    if (target_.empty()) return fail(why);
    fd_ = platform::outputCreateBeside(target_, &temporary_, &why);
    return fd_ >= 0 || fail(why);
  }
  int fd() const { return fd_; }
  const std::string& temporary() const { return temporary_; }

  // Forces the file to the disk and renames it over its target; false,
  // with the reason on standard error (the temporary file is removed).
  bool commit() {
    const bool synced = ::fsync(fd_) == 0;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (!synced || closed != 0) return fail(std::strerror(errno));
    std::string why;
    if (!platform::outputReplace(temporary_, target_, &why)) return fail(why);
    temporary_.clear();
    return true;
  }

 private:
  bool fail(const std::string& why) {
    std::fprintf(stderr, "ztsim: cannot write %s: %s\n", path_.c_str(), why.c_str());
    return false;
  }

  std::string path_, target_, temporary_;
  int fd_ = -1;
};

int streamLog(const Options& o, int fd, bool isSocket) {
  PlacedFile accountFile;
  std::unique_ptr<std::ofstream> account;
  if (!o.account.empty()) {
    if (!accountFile.open(o.account)) return 1;
    account.reset(new std::ofstream(accountFile.temporary(), std::ios::binary | std::ios::trunc));
    if (!*account) {
      std::fprintf(stderr, "ztsim: cannot write %s: %s\n", o.account.c_str(), std::strerror(errno));
      return 1;
    }
  }
  const int rc = writeLog(o, fd, isSocket, account.get());
  if (rc != 0 || !account) return rc;
  account->close();
  if (!*account) {
    std::fprintf(stderr, "ztsim: cannot write %s\n", o.account.c_str());
    return 1;
  }
  return accountFile.commit() ? 0 : 1;
}

int writeFile(const Options& o) {
  if (o.output == "-") return streamLog(o, 1, false);
  PlacedFile file;
  if (!file.open(o.output)) return 1;
  const int rc = streamLog(o, file.fd(), false);
  return rc == 0 && !file.commit() ? 1 : rc;
}

int serveTarget(const Options& o) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    std::perror("ztsim: socket");
    return 1;
  }
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(o.port));
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("ztsim: listen");
    ::close(listener);
    return 1;
  }
  std::printf("port %u\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  int conn;
  while ((conn = ::accept(listener, nullptr, nullptr)) < 0 && errno == EINTR) {
  }
  ::close(listener);
  if (conn < 0) {
    std::perror("ztsim: accept");
    return 1;
  }
  int rc = streamLog(o, conn, true);
  ::shutdown(conn, SHUT_WR);
  ::close(conn);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write fails (EFBIG) and the file is not put
  // in place, instead of the process being killed with its file half made.
  signal(SIGXFSZ, SIG_IGN);
  return o.port >= 0 ? serveTarget(o) : writeFile(o);
}
