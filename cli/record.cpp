// zt record HOST:PORT -o FILE: live collection from a target over TCP. A
// live line on standard error shows bytes, events and events per second;
// the recording ends when the target closes the connection, after
// --duration seconds, once --events events are in, or at Ctrl-C. Whatever
// ends it, the raw log is then saved to FILE in one piece (the library's
// saveAs of the capture file, so a failure leaves no partial FILE) and a
// summary of what was recorded is printed. A recording stopped inside a
// record ends with the last whole one; when the target's own data stopped
// there, zt says at which byte. A recording that holds no event (nothing
// received, bytes that are no event log, no whole event) is an error and
// writes no file.
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "commands.h"
#include "common.h"
#include "os.h"

namespace zt {

namespace {

struct Options {
  std::string target;
  std::string output;
  double duration = 0;  // 0: no limit
  long long events = 0;
  bool quiet = false;
  bool json = false;
};

// HOST:PORT, [IPv6]:PORT.
void targetSplit(const std::string& target, std::string* host, std::string* port) {
  std::size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == target.size())
    throw UsageError{fmt::format("'{}' is not HOST:PORT", target)};
  *host = target.substr(0, colon);
  *port = target.substr(colon + 1);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  if (port->find_first_not_of("0123456789") != std::string::npos || port->size() > 5 ||
      wholeParse(*port) < 1 || wholeParse(*port) > 65535)
    throw UsageError{fmt::format("'{}' is not a port number from 1 to 65535", *port)};
}

class LiveLine {
 public:
  LiveLine(bool shown, const std::string& target) : shown_(shown), target_(target), start_(os::now()) {}
  void update(int64_t bytes, int events, bool force = false) {
    if (!shown_) return;
    double t = os::now();
    if (!force && t - last_ < 0.2) return;
    last_ = t;
    double elapsed = t - start_;
    double rate = elapsed > 0 ? events / elapsed : 0;
    std::string line = fmt::format("\rrecording {}  {} bytes  {} events  {:.0f} events/s  {:.1f} s\033[K",
                                   visible(target_), bytes, events, rate, elapsed);
    os::writeAll(2, line.data(), line.size());
  }
  void end() {
    if (shown_) os::writeAll(2, "\r\033[K", 4);
  }
  double elapsed() const { return os::now() - start_; }

 private:
  bool shown_;
  std::string target_;
  double start_;
  double last_ = 0;
};

void run(const Options& options) {
  std::string host, port;
  targetSplit(options.target, &host, &port);
  std::string problem = os::createProblem(options.output);
  if (!problem.empty()) throw Failure{options.output, problem};

  ZTEventBase eb;
  std::string error;
  int socket = os::connectTcp(host, port, &error);
  if (socket < 0) {
    if (os::interrupted()) throw Interrupted{};
    throw Failure{options.target, "cannot connect: " + error};
  }
  struct SocketCloser {
    int fd;
    ~SocketCloser() { os::closeSocket(fd); }
  } closer{socket};

  eb.beginCollection(socket);
  LiveLine live(!options.quiet && os::isTerminal(2), options.target);
  int64_t bytes = 0;
  const char* ended = "the target closed the connection";
  bool open = true;
  while (open) {
    if (os::interrupted()) {
      ended = "interrupted";
      break;
    }
    if (options.duration > 0 && live.elapsed() >= options.duration) {
      ended = "--duration reached";
      break;
    }
    if (options.events > 0 && eb.numEvents() >= options.events) {
      ended = "--events reached";
      break;
    }
    int wait = os::waitReadable(socket, 100);
    if (wait < 0) throw Failure{options.target, "cannot wait for data: " + os::lastError()};
    // Everything queued now, in the library's pieces.
    while (wait > 0) {
      int n = eb.readEventData(socket);
      if (n < 0) {
        open = false;
        break;
      }
      if (n == 0) break;
      bytes += n;
      if (options.events > 0 && eb.numEvents() >= options.events) break;
    }
    live.update(bytes, eb.numEvents());
  }
  live.update(bytes, eb.numEvents(), true);
  live.end();
  eb.endCollection(socket);
  // Only a loadable log is written: at least one whole event record of an
  // event log.
  const ZTLoadReport& report = eb.loadReport();
  if (report.bytes == 0) throw Failure{options.target, "the target sent nothing; no log written"};
  if (!report.eventLog)
    throw Failure{
        options.target,
        fmt::format("the target's data does not begin as an event log ({} byte{} read); no log written",
                    report.bytes, report.bytes == 1 ? "" : "s")};
  if (eb.numEvents() == 0)
    throw Failure{
        options.target,
        fmt::format("the target sent {} bytes without a whole event; no log written", report.bytes)};

  try {
    eb.saveAs(options.output.c_str());
  } catch (const zt_error& e) {
    throw Failure{options.output, e.what() ? e.what() : "cannot be saved"};
  }
  // Stopped inside a record: the log ends with the last whole one. When the
  // target itself ended there, its bytes stopped being a log at that point:
  // said on standard error and in the summary.
  std::string cut;
  if (report.cutOff && !os::interrupted() && std::strcmp(ended, "the target closed the connection") == 0)
    cut = fmt::format("the target's data stopped being whole event records at byte {} of {}{}",
                      report.wholeBytes, report.bytes,
                      report.cutLengthKnown
                          ? fmt::format(" (a record of {} bytes begins there)", report.cutLength)
                          : std::string());
  if (report.cutOff) {
    if (!os::truncateFile(options.output, report.wholeBytes)) {
      std::string why = os::lastError();
      os::removeFile(options.output);
      throw Failure{options.output, "cannot be cut to its last whole record: " + why};
    }
    bytes = report.wholeBytes;
  }
  if (!cut.empty()) {
    const std::string warning =
        fmt::format("zt: {}: {}; the log ends with the last whole record\n", options.target, cut);
    os::writeAll(2, warning.data(), warning.size());
  }

  const double seconds = live.elapsed();
  Out out;
  if (options.json) {
    nlohmann::ordered_json summary = {{"file", options.output},
                                      {"bytes", bytes},
                                      {"events", eb.numEvents()},
                                      {"contexts", eb.size()},
                                      {"start", eb.startTime()},
                                      {"end", eb.endTime()},
                                      {"duration", eb.endTime() - eb.startTime()},
                                      {"seconds", seconds},
                                      {"ended", ended}};
    if (!cut.empty()) summary["cut"] = {{"at", report.wholeBytes}, {"received", report.bytes}};
    jsonPrint(out, summary);
    return;
  }
  auto line = [&](const char* key, const std::string& value) { summaryLine(out, key, value); };
  line("file", options.output);
  line("bytes", std::to_string(bytes));
  line("events", std::to_string(eb.numEvents()));
  line("contexts", std::to_string(eb.size()));
  line("start", timeText(eb.startTime()));
  line("end", timeText(eb.endTime()));
  line("duration", timeText(eb.endTime() - eb.startTime()));
  line("recorded",
       fmt::format("{:.3f} s, {:.0f} events/s", seconds, seconds > 0 ? eb.numEvents() / seconds : 0));
  line("ended", ended);
  if (!cut.empty()) line("cut", fmt::format("at byte {} of {} received", report.wholeBytes, report.bytes));
  out.flush();
}

}  // namespace

void addRecordCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("record", "record a live target (HOST:PORT) over TCP into a log file");
  command->add_option("TARGET", options->target, "the target, HOST:PORT")->type_name("HOST:PORT")->required();
  command->add_option("-o,--output", options->output, "the log file to write")->type_name("FILE")->required();
  // Up to 31 years, and as many events as an event base counts.
  command->add_option("-d,--duration", options->duration, "stop after this many seconds")
      ->type_name("SECONDS")
      ->check(realIn(0, 1e9, true));
  command->add_option("-n,--events", options->events, "stop once this many events are in")
      ->type_name("N")
      ->check(wholeIn(1, std::numeric_limits<int>::max()));
  command->add_flag("-q,--quiet", options->quiet, "no live line on standard error");
  command->add_flag("--json", options->json, "the summary as JSON");
  command->callback([options] { run(*options); });
}

}  // namespace zt
