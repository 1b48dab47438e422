#include "common.h"

#include <fmt/format.h>
#include <tcl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "os.h"

namespace zt {

void logOptionsAdd(CLI::App* command, LogOptions& options, bool withFormats, bool withRange) {
  command->add_option("LOG", options.files, "event log files")->required()->type_name("LOG");
  command->add_flag("-q,--quiet", options.quiet, "no progress bar while loading");
  if (withFormats) {
    CLI::Option* csv = command->add_flag("--csv", options.csv, "CSV (RFC 4180) with a header row");
    CLI::Option* json = command->add_flag("--json", options.json, "JSON");
    csv->excludes(json);
  }
  if (withRange) {
    command->add_option("--from", options.from, "only events at or after this time (seconds)")
        ->type_name("SECONDS");
    command->add_option("--to", options.to, "only events at or before this time (seconds)")
        ->type_name("SECONDS");
  }
}

double timeParse(const std::string& option, const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double t = std::strtod(begin, &end);
  if (text.empty() || end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(t))
    throw UsageError{fmt::format("{}: '{}' is not a time in seconds", option, text)};
  return t;
}

std::string timeText(double seconds) { return fmt::format("{:.9f}", seconds); }

Range rangeOf(const LogOptions& options) {
  Range r{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  if (!options.from.empty()) r.from = timeParse("--from", options.from);
  if (!options.to.empty()) r.to = timeParse("--to", options.to);
  if (r.from > r.to) throw UsageError{fmt::format("--from {} is after --to {}", options.from, options.to)};
  return r;
}

Span spanOf(const ZTContext& context, const Range& range) {
  const unsigned n = context.size();
  Span s{0, n};
  if (std::isfinite(range.from))  // the first event not earlier than from
    s.first = context.findEventByTime(std::nextafter(range.from, -HUGE_VAL)).index();
  if (std::isfinite(range.to)) s.last = context.findEventByTime(range.to).index();
  if (s.first > n) s.first = n;
  if (s.last > n) s.last = n;
  return s;
}

// --- loading -------------------------------------------------------------------

namespace {

struct Progress {
  std::string file;
  int shown = -1;
};

int progressShow(void* data, int bytesRead, int fileSize) {
  Progress* p = static_cast<Progress*>(data);
  if (os::interrupted()) return 0;
  if (!p) return 1;
  const int percent = fileSize > 0 ? static_cast<int>(100.0 * bytesRead / fileSize) : 100;
  if (percent != p->shown) {
    p->shown = percent;
    const int width = 30;
    const int filled = percent * width / 100;
    std::string bar = fmt::format("\rloading {} [{}{}] {:3d}%", p->file, std::string(filled, '#'),
                                  std::string(width - filled, ' '), percent);
    os::writeAll(2, bar.data(), bar.size());
  }
  return 1;
}

void progressClear() {
  static const char kClear[] = "\r\033[K";
  os::writeAll(2, kClear, sizeof kClear - 1);
}

}  // namespace

void Logs::InterpDelete::operator()(Tcl_Interp* interp) const { Tcl_DeleteInterp(interp); }

Logs::Logs(const LogOptions& options) : files_(options.files), bytes_(options.files.size(), 0) {
  bar_ = !options.quiet && os::isTerminal(2);
  bases_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) bases_[i] = load(i);
}

Logs::Logs(const LogOptions& options, OneAtATime)
    : files_(options.files), bytes_(options.files.size(), 0), streamed_(true) {
  bar_ = !options.quiet && os::isTerminal(2);
  bases_.resize(files_.size());
}

void Logs::each(const std::function<void(std::size_t)>& fn) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (streamed_) bases_[i] = load(i);
    fn(i);
    if (streamed_) bases_[i].reset();
  }
}

std::unique_ptr<ZTEventBase> Logs::load(std::size_t i) {
  const std::string& file = files_[i];
  if (os::interrupted()) throw Interrupted{};
  int64_t bytes = 0;
  std::string problem = os::fileProblem(file, &bytes);
  if (!problem.empty()) throw Failure{file, problem};
  if (bytes == 0) throw Failure{file, "empty file, not an event log"};
  bytes_[i] = bytes;

  std::unique_ptr<ZTEventBase> base;
  try {
    if (!interp_) {
      interp_.reset(Tcl_CreateInterp());
      if (!interp_) throw Failure{file, "cannot make an interpreter"};
    }
    base = std::make_unique<ZTEventBase>(interp_.get());
  } catch (const zt_error& e) {
    throw Failure{file, e.what() ? e.what() : "cannot make an event base"};
  }
  Progress progress{file};
  int rc;
  try {
    rc = base->load(file.c_str(), progressShow, bar_ ? &progress : nullptr);
  } catch (const zt_error& e) {
    if (bar_) progressClear();
    if (os::interrupted()) throw Interrupted{};
    throw Failure{file, e.what() ? e.what() : "cannot be loaded"};
  }
  if (bar_) progressClear();
  if (os::interrupted()) throw Interrupted{};
  if (rc != 0) throw Failure{file, "cannot be loaded"};
  const ZTLoadReport& report = base->loadReport();
  if (!report.eventLog || base->numEvents() == 0) throw Failure{file, "not an event log"};
  if (report.cutOff) {
    // What came before the cut is there: a warning, not a failure.
    std::string warning = fmt::format("zt: {}: warning: cut off inside a record at byte {} (of {})\n", file,
                                      report.wholeBytes, report.bytes);
    os::writeAll(2, warning.data(), warning.size());
  }
  return base;
}

Logs::~Logs() = default;

std::string Logs::label(std::size_t i, const ZTContext& context) const {
  if (files_.size() == 1) return context.name();
  return files_[i] + ":" + context.name();
}

std::vector<std::pair<std::size_t, ZTContext>> Logs::contextsNamed(const std::string& name) const {
  std::vector<std::pair<std::size_t, ZTContext>> found;
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    std::string bare = name;
    if (files_.size() > 1) {
      // LOG:NAME picks that log's context; a plain NAME matches in every log.
      const std::string prefix = files_[i] + ":";
      if (name.compare(0, prefix.size(), prefix) == 0) bare = name.substr(prefix.size());
    }
    for (ZTEBIter it = bases_[i]->begin(); it != bases_[i]->end(); ++it) {
      ZTContext c = *it;
      if (bare == c.name()) found.emplace_back(i, c);
    }
  }
  if (found.empty()) throw Failure{subject(), fmt::format("no context named '{}'", name)};
  return found;
}

std::vector<std::vector<ZTContext>> contextsChosen(const Logs& logs, const std::vector<std::string>& names,
                                                   bool withoutIdle) {
  std::vector<std::vector<ZTContext>> chosen(logs.size());
  if (names.empty()) {
    for (std::size_t i = 0; i < logs.size(); ++i)
      for (ZTEBIter it = logs.base(i).begin(); it != logs.base(i).end(); ++it) {
        ZTContext c = *it;
        if (!(withoutIdle && c.isIdle())) chosen[i].push_back(c);
      }
    return chosen;
  }
  std::vector<std::set<const CContext*>> wanted(logs.size());
  for (const std::string& name : names)
    for (const auto& found : logs.contextsNamed(name)) wanted[found.first].insert(found.second.core());
  for (std::size_t i = 0; i < logs.size(); ++i)
    for (ZTEBIter it = logs.base(i).begin(); it != logs.base(i).end(); ++it) {
      ZTContext c = *it;
      if (wanted[i].count(c.core())) chosen[i].push_back(c);
    }
  return chosen;
}

std::string packPath(const std::string& name) {
  std::string dir = os::programDirectory();
  std::string path = dir + "/../lib/dazazi/packs/" + name + ".so";
  if (!dir.empty() && os::exists(path)) return path;
  const char* root = std::getenv("ORRIN_BASE");
  return std::string(root ? root : ".") + "/lib/dazazi/packs/" + name + ".so";
}

nlohmann::ordered_json jsonCell(const std::string& text) {
  if (!text.empty()) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (*end == '\0' && errno == 0) return n;
    double d = std::strtod(text.c_str(), &end);
    if (*end == '\0' && std::isfinite(d) && text.find_first_of("xXnN") == std::string::npos) return d;
  }
  return text;
}

// --- output ----------------------------------------------------------------------

Out::Out() : terminal_(os::isTerminal(1)) { buffer_.reserve(1 << 16); }

Out::~Out() {
  try {
    flush();
  } catch (const ClosedPipe&) {
  }
}

void Out::write(const char* text, std::size_t n) {
  buffer_.append(text, n);
  if (buffer_.size() >= (1 << 16)) flush();
}

void Out::lineEnd() {
  buffer_ += '\n';
  if (terminal_ || buffer_.size() >= (1 << 16)) flush();
}

void Out::flush() {
  if (buffer_.empty()) return;
  bool ok = os::writeAll(1, buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!ok) {
    if (os::lastErrorIsClosedPipe()) throw ClosedPipe{};
    throw Failure{"standard output", os::lastError()};
  }
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void Table::print(Out& out, Format format) const {
  if (format == Format::kCsv) {
    std::string line;
    for (std::size_t c = 0; c < columns_.size(); ++c) line += (c ? "," : "") + csvField(columns_[c].name);
    out.write(line + "\r\n");
    for (const auto& row : rows_) {
      line.clear();
      for (std::size_t c = 0; c < row.size(); ++c) line += (c ? "," : "") + csvField(row[c]);
      out.write(line + "\r\n");
    }
    out.flush();
    return;
  }
  std::vector<std::size_t> width(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) width[c] = columns_[c].name.size();
  for (const auto& row : rows_)
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], row[c].size());
  auto printRow = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const std::string& cell = c < cells.size() ? cells[c] : std::string();
      const bool last = c + 1 == columns_.size();
      if (c) line += "  ";
      if (columns_[c].right)
        line += fmt::format("{:>{}}", cell, width[c]);
      else
        line += last ? cell : fmt::format("{:<{}}", cell, width[c]);
    }
    out.write(line);
    out.lineEnd();
  };
  std::vector<std::string> header;
  for (const Column& c : columns_) header.push_back(c.name);
  printRow(header);
  for (const auto& row : rows_) printRow(row);
  out.flush();
}

void jsonPrint(Out& out, const nlohmann::ordered_json& document) {
  out.write(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  out.lineEnd();
  out.flush();
}

}  // namespace zt
