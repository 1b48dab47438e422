/*
 * Turns a command's option texts into checked values, loads the event logs it names, picks
 * contexts and event types from them, and writes results as text, CSV or JSON. The range options
 * are kept as raw text by logOptionsAdd and read later: rangeOf makes a Range of them, which
 * spanOf turns into event indices for one context. Logs loads its files either all at construction
 * or one at a time inside each(), and contextsNamed and contextsChosen walk the loaded bases.
 * Output passes through Table or Report into Out, which buffers it. Malformed times and type
 * numbers end as UsageError, unusable files and unknown names as Failure, an interrupted load as
 * Interrupted.
 */
#include "common.h"

#include <fmt/format.h>
#include <tcl.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>

#include "os.h"
#include "output_file.h"

namespace zt {

// The application keeps references to the fields of options and fills them when it parses, so
// options must outlive the parse. --from and --to are stored as text because a wall-clock time can
// only be converted once the files, and the manifests beside them, are known.
void logOptionsAdd(CLI::App* command, LogOptions& options, bool withFormats, bool withRange) {
  command->add_option("LOG", options.files, "event log files")->required()->type_name("LOG");
  command->add_flag("-q,--quiet", options.quiet, "no progress bar while loading");
  if (withFormats) {
    CLI::Option* csv = command->add_flag("--csv", options.csv, "CSV (RFC 4180) with a header row");
    CLI::Option* json = command->add_flag("--json", options.json, "JSON");
    csv->excludes(json);
  }
  if (withRange) {
    command
        ->add_option(
            "--from", options.from,
            "only events at or after this time (1.5, 1.5s, 200ms, 35us, 10ns; for imported logs also "
            "a wall-clock time, 2024-05-01T10:00:00.5Z)")
        ->type_name("TIME");
    command
        ->add_option("--to", options.to, "only events at or before this time (seconds unless a unit follows)")
        ->type_name("TIME");
  }
}

// Bounds are captured by value because the validator runs long after this call. An empty result
// string means accepted, any other is the error message. The upper bound is always included;
// lowOpen only excludes the lower one, so realIn(0, 1, true) refuses 0 and takes 1.
CLI::Validator realIn(double low, double high, bool lowOpen) {
  return CLI::Validator(
      [=](std::string& text) {
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(begin, &end);
        // strtod stops at the first character it cannot use, so *end must be the terminator or
        // "1.5x" would pass as 1.5. It also reads "inf" and "nan", which isfinite refuses.
        const bool ok = !text.empty() && end != begin && *end == '\0' && errno != ERANGE &&
                        std::isfinite(v) && (lowOpen ? v > low : v >= low) && v <= high;
        if (ok) return std::string();
        return lowOpen ? fmt::format("'{}' is not a number above {} and up to {}", text, low, high)
                       : fmt::format("'{}' is not a number from {} to {}", text, low, high);
      },
      "");
}

// Checks nothing itself: text without a number gives 0 and an overflow gives the nearest limit. It
// reads base 10 just as wholeIn does, so text that wholeIn accepted yields the very value that was
// checked.
long long wholeParse(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

CLI::Validator wholeIn(long long low, long long high) {
  return CLI::Validator(
      [=](std::string& text) {
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(begin, &end, 10);
        // strtoll skips leading blanks, so the character set is tested separately to refuse " 5".
        // The set alone would let "1-2" through; there strtoll stops at the second sign and the
        // *end test refuses it.
        const bool digits = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
        if (digits && end != begin && *end == '\0' && errno != ERANGE && v >= low && v <= high)
          return std::string();
        return fmt::format("'{}' is not a whole number from {} to {}", text, low, high);
      },
      "");
}

// Reads the number with strtod and takes whatever follows it as the unit, which must match a
// suffix exactly: "200ms" gives 200 and "ms", so 0.2. A blank before the unit or text after it is
// refused. Negative times are accepted.
double timeParse(const std::string& option, const std::string& text) {
  // A unit after the number scales it; a bare number is in seconds.
  static const struct {
    const char* suffix;
    double scale;
  } kUnits[] = {{"ns", 1e-9}, {"us", 1e-6}, {"\xc2\xb5s", 1e-6}, {"ms", 1e-3}, {"s", 1.0}};
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod reports overflow only through errno and never clears it, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  double t = std::strtod(begin, &end);
  bool ok = !text.empty() && end != begin && errno != ERANGE && std::isfinite(t);
  // Decimal numbers only: hexadecimal floats are numbers to strtod, not times.
  if (ok && std::string(begin, static_cast<std::size_t>(end - begin)).find_first_not_of("0123456789.eE+-") !=
                std::string::npos)
    ok = false;
  if (ok && *end != '\0') {
    ok = false;
    for (const auto& unit : kUnits)
      if (std::strcmp(end, unit.suffix) == 0) {
        t *= unit.scale;
        ok = true;
        break;
      }
  }
  if (!ok)
    throw UsageError{
        fmt::format("{}: '{}' is not a time (seconds, or a number and s, ms, us or ns)", option, text)};
  return t;
}

// Nine decimals show whole nanoseconds: 1.5 becomes 1.500000000.
std::string timeText(double seconds) { return fmt::format("{:.9f}", seconds); }

namespace {

// A wall-clock time, UTC, as zt events --wall prints it:
// YYYY-MM-DDTHH:MM:SS with up to nine decimals and an optional Z (a blank
// may stand for the T). False for anything else.
bool wallParse(const std::string& text, int64_t* epochNs) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  // The skipped [T ] is not counted, so six conversions are a full match. %n is reached only when
  // everything before it matched, and requiring 19 characters refuses shortened fields such as
  // 2024-5-1.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &used) != 6 ||
      used != 19)
    return false;
  std::size_t at = 19;
  int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    int digits = 0;
    // The decimals are gathered as a whole number and then padded to nine digits, which makes them
    // nanoseconds: ".5" gives 5, then eight multiplications by ten give 500000000. A tenth digit
    // is refused rather than rounded, and a point without digits is refused too.
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
      if (digits == 9) return false;
      fraction = fraction * 10 + (text[at] - '0');
    }
    if (digits == 0) return false;
    for (; digits < 9; ++digits) fraction *= 10;
  }
  if (at < text.size() && text[at] == 'Z') ++at;
  if (at != text.size()) return false;
  // Second 60 is allowed for leap seconds; timegm carries it into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  const std::time_t whole = timegm(&tm);
  int64_t ns = 0;
  // A four-digit year can lie beyond what 64-bit nanoseconds hold, roughly 292 years either side
  // of 1970; such a time counts as no wall-clock time.
  if (__builtin_mul_overflow(static_cast<int64_t>(whole), int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, fraction, &ns))
    return false;
  *epochNs = ns;
  return true;
}

// The clock offset that every log of the command shares, from the
// import.json beside each; a usage error when a log has none or the logs
// come from imports with different clocks.
int64_t wallOffset(const LogOptions& options, const std::string& option) {
  // Each log is compared with the one before it, which is enough to prove all offsets equal. The
  // first has nothing to compare with, hence the i > 0 test.
  int64_t offset = 0;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    ztimport::Manifest manifest;
    if (!ztimport::readManifestBeside(options.files[i], &manifest))
      throw UsageError{fmt::format("{}: a wall-clock time needs the import.json of an import beside {}",
                                   option, options.files[i])};
    if (i > 0 && manifest.clockOffsetNs != offset)
      throw UsageError{fmt::format("{}: the logs come from imports with different clocks", option)};
    offset = manifest.clockOffsetNs;
  }
  return offset;
}

// A time of --from or --to: seconds into the log (with a unit or without),
// or, for imported logs, a wall-clock time.
double rangeEnd(const LogOptions& options, const std::string& option, const std::string& text) {
  int64_t epochNs = 0;
  // Text that does not match the wall-clock form falls through to timeParse, so a mistyped date is
  // reported as a bad time.
  if (!wallParse(text, &epochNs)) return timeParse(option, text);
  const int64_t offset = wallOffset(options, option);
  int64_t ns = 0;
  // The offset is taken off in whole nanoseconds before the change to double. Epoch nanoseconds
  // need more digits than a double holds, so subtracting afterwards would lose the last ones.
  if (__builtin_sub_overflow(epochNs, offset, &ns))
    throw UsageError{fmt::format("{}: '{}' is too far from the trace's time", option, text)};
  return static_cast<double>(ns) / 1e9;
}

}  // namespace

Range rangeOf(const LogOptions& options) {
  // An end that is not given stays infinite, which spanOf takes as no limit. Equal ends are valid
  // and select the events at exactly that time.
  Range r{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  if (!options.from.empty()) r.from = rangeEnd(options, "--from", options.from);
  if (!options.to.empty()) r.to = rangeEnd(options, "--to", options.to);
  if (r.from > r.to) throw UsageError{fmt::format("--from {} is after --to {}", options.from, options.to)};
  return r;
}

// Gives a half-open span of indices: first is included, last is not. Both ends of the time range
// are inclusive, so each search must land on the first event later than the time it is given.
Span spanOf(const ZTContext& context, const Range& range) {
  const unsigned n = context.size();
  Span s{0, n};
  // Searching from the next double below range.from keeps events exactly at from; searching for
  // from itself would step past them.
  if (std::isfinite(range.from))  // the first event not earlier than from
    s.first = context.findEventByTime(std::nextafter(range.from, -HUGE_VAL)).index();
  if (std::isfinite(range.to)) s.last = context.findEventByTime(range.to).index();
  // The search can end past the last event, so both ends are held to the event count; a range
  // after all events becomes the empty span {n, n}.
  if (s.first > n) s.first = n;
  if (s.last > n) s.last = n;
  return s;
}

// --- loading -------------------------------------------------------------------

namespace {

struct Progress {
  std::string file;
  // No percentage equals -1, so the first call draws the bar even at 0%.
  int shown = -1;
};

// Called by the loader as it reads. A return of 0 asks it to stop, and load() then turns the
// interrupt into Interrupted. data is null when no bar is wanted, but the interrupt test comes
// first so that quiet loads can be stopped too.
int progressShow(void* data, int bytesRead, int fileSize) {
  Progress* p = static_cast<Progress*>(data);
  if (os::interrupted()) return 0;
  if (!p) return 1;
  // The 100.0 makes the product a double; in int it would overflow for files above about 21 MB.
  const int percent = fileSize > 0 ? static_cast<int>(100.0 * bytesRead / fileSize) : 100;
  // Redraws only when the whole percentage changes, which limits the writes to about a hundred
  // however often the loader calls. At 50% the bar has 50 * 30 / 100 = 15 marks.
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

// With kOneAtATime nothing is loaded here and bases_ holds null pointers until each() runs.
// Otherwise every file is loaded now, and the first bad one throws out of the constructor.
Logs::Logs(const LogOptions& options, Loading loading, bool sharedInterpreter)
    : files_(options.files),
      bytes_(options.files.size(), 0),
      manifests_(options.files.size()),
      streamed_(loading == kOneAtATime),
      shared_(sharedInterpreter),
      bar_(!options.quiet && os::isTerminal(2)) {
  bases_.resize(files_.size());
  if (!streamed_)
    for (std::size_t i = 0; i < files_.size(); ++i) bases_[i] = load(i);
}

// When streaming, log i exists only during fn(i) and is freed before the next is loaded, so fn
// must not keep contexts or references into it. Otherwise the bases loaded at construction stay in
// place.
void Logs::each(const std::function<void(std::size_t)>& fn) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (streamed_) bases_[i] = load(i);
    fn(i);
    if (streamed_) bases_[i].reset();
  }
}

// Cheap checks on the file come first, so that a missing or empty one gets its own message. The
// base is returned only once it is known to hold events, and bytes_ and manifests_ are filled in
// on the way.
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
    // A shared interpreter is made at the first load and reused by later ones. Without sharing
    // interp_ stays null, and the event base gets a null pointer.
    if (shared_ && !interp_) {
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
    // A load stopped by progressShow may surface as an error, so the interrupt is tested before
    // the error is reported as the file's fault.
    if (os::interrupted()) throw Interrupted{};
    throw Failure{file, e.what() ? e.what() : "cannot be loaded"};
  }
  // The bar must be erased before any message is written, or the two would share a line.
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
  // A log without a readable manifest is normal here: it gets an empty one, so label() finds no
  // level names. Only wallOffset insists on a manifest.
  if (!ztimport::readManifestBeside(file, &manifests_[i])) manifests_[i] = ztimport::Manifest();
  return base;
}

Logs::~Logs() = default;

namespace {

// Trailing slashes are dropped first, so "runs/a/" gives "a" and not an empty name.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// The short name is used only if no other log shares it: a/x.log and b/x.log are both shown by
// their full paths.
std::string Logs::name(std::size_t i) const {
  const std::string base = baseName(files_[i]);
  for (std::size_t k = 0; k < files_.size(); ++k)
    if (k != i && baseName(files_[k]) == base) return files_[i];
  return base;
}

// The log's name is put in front only when there are several logs, in the LOG:NAME form that
// contextsNamed reads back. Interrupt contexts also get the level name from the manifest, if it
// has one for their id.
std::string Logs::label(std::size_t i, const ZTContext& context) const {
  std::string text = files_.size() == 1 ? context.name() : name(i) + ":" + context.name();
  if (context.isInterrupt() && !manifests_[i].levelNames.empty()) {
    auto it = manifests_[i].levelNames.find(context.taskId());
    if (it != manifests_[i].levelNames.end()) text += " (" + it->second + ")";
  }
  return text;
}

// Reads bases_ directly, so every log must be loaded; while streaming several logs the others are
// null. One name may match several contexts, and all are returned. Finding none in any log throws,
// so the result is never empty.
std::vector<std::pair<std::size_t, ZTContext>> Logs::contextsNamed(const std::string& name) const {
  std::vector<std::pair<std::size_t, ZTContext>> found;
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    std::string bare = name;
    if (files_.size() > 1) {
      // LOG:NAME picks that log's context (LOG as labels show it, or the
      // path as given); a plain NAME matches in every log.
      for (const std::string& log : {this->name(i), files_[i]}) {
        const std::string prefix = log + ":";
        if (name.compare(0, prefix.size(), prefix) == 0) {
          bare = name.substr(prefix.size());
          break;
        }
      }
    }
    for (ZTEBIter it = bases_[i]->begin(); it != bases_[i]->end(); ++it) {
      ZTContext c = *it;
      if (bare == c.name()) found.emplace_back(i, c);
    }
  }
  if (found.empty()) throw Failure{subject(), fmt::format("no context named '{}'", name)};
  return found;
}

// Returns one list per log, in the log's own order whatever the order of names. withoutIdle
// applies only when no names are given: an idle context asked for by name is kept.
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
  // Sets of core pointers make a context that was named twice appear once.
  std::vector<std::set<const CContext*>> wanted(logs.size());
  for (const std::string& word : names) {
    // A comma list, unless a context has the whole word for its name
    // (task names of real systems may hold commas).
    std::vector<std::string> parts{word};
    if (word.find(',') != std::string::npos) {
      try {
        // Called only for its exception: if the whole word names a context, parts keeps it whole.
        // Otherwise "a,b" is cut into "a" and "b", and each part must name a context itself or the
        // Failure passes on to the caller.
        logs.contextsNamed(word);
      } catch (const Failure&) {
        parts.clear();
        std::size_t at = 0;
        for (std::size_t comma; (comma = word.find(',', at)) != std::string::npos; at = comma + 1)
          parts.push_back(word.substr(at, comma - at));
        parts.push_back(word.substr(at));
      }
    }
    for (const std::string& name : parts)
      for (const auto& found : logs.contextsNamed(name)) wanted[found.first].insert(found.second.core());
  }
  // A second walk over the logs, rather than copying the matches, is what gives the log's order.
  for (std::size_t i = 0; i < logs.size(); ++i)
    for (ZTEBIter it = logs.base(i).begin(); it != logs.base(i).end(); ++it) {
      ZTContext c = *it;
      if (wanted[i].count(c.core())) chosen[i].push_back(c);
    }
  return chosen;
}

std::vector<uint16_t> eventTypesOf(const std::string& word, const ZTEventBase& eb, const std::string& file) {
  // A word that starts with a digit is always taken as a number, never looked up as a name. Base 0
  // lets strtoul read 0x10 as 16 and 010 as 8. The number is not checked against the log; only the
  // 16-bit range is enforced.
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(word.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || n > 65535)
      throw UsageError{fmt::format("--type: '{}' is not an event type", word)};
    return {static_cast<uint16_t>(n)};
  }
  std::vector<uint16_t> found = eb.core()->eventTypesNamed(word);
  if (found.empty()) throw Failure{file, fmt::format("no event type named '{}'", word)};
  return found;
}

// Prefers the packs installed relative to the program. The second path is returned without a test
// for existence, so a caller may get a path to nothing.
std::string packPath(const std::string& name) {
  std::string dir = os::programDirectory();
  std::string path = dir + "/../lib/dazazi/packs/" + name + ".so";
  if (!dir.empty() && os::exists(path)) return path;
  const char* root = std::getenv("ORRIN_BASE");
  return std::string(root ? root : ".") + "/lib/dazazi/packs/" + name + ".so";
}

// --- output ----------------------------------------------------------------------

Out::Out() : terminal_(os::isTerminal(1)) { buffer_.reserve(1 << 16); }

Out::Out(OutputFile& file) : terminal_(false), file_(&file) { buffer_.reserve(1 << 16); }

Out::~Out() {
  // Text still buffered for a file is not written here; whoever owns the Out must call flush()
  // before it goes away.
  if (file_) return;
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
  // On a terminal each line appears at once; otherwise output goes out in blocks of 64 KiB.
  if (terminal_ || buffer_.size() >= (1 << 16)) flush();
}

void Out::flush() {
  if (buffer_.empty()) return;
  if (file_) {
    file_->write(buffer_);
    buffer_.clear();
    return;
  }
  bool ok = os::writeAll(1, buffer_.data(), buffer_.size());
  // Cleared before the error is thrown, so that the destructor does not try to write the same text
  // again.
  buffer_.clear();
  if (!ok) {
    if (os::lastErrorIsClosedPipe()) throw ClosedPipe{};
    throw Failure{"standard output", os::lastError()};
  }
}

namespace {

// The length of the well-formed UTF-8 sequence of two or more bytes at
// text[i] and its code point, or 0.
std::size_t utf8Sequence(const char* text, std::size_t n, std::size_t i, uint32_t* code) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only code
  // points past 0x10ffff, so they get length 0.
  const std::size_t len = lead >= 0xc2 && lead <= 0xdf   ? 2
                          : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                         : 0;
  if (len == 0 || i + len > n) return 0;
  // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For e2 82
  // ac it leaves 2, and the two following bytes make it 0x82 and then 0x20ac.
  uint32_t cp = lead & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3f);
  }
  // The smallest code point that needs each length; a lower one is an overlong form, such as e0 80
  // 80 for 0. Surrogates are refused as well.
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  *code = cp;
  return len;
}

}  // namespace

// Appends text with control characters written as \xNN, so that names from a log cannot move the
// cursor or break a line. An escape byte becomes \x1b and a newline \x0a. Backslashes stay as they
// are, so the result is for display and cannot be read back exactly.
void visibleAppend(std::string& line, const char* text, std::size_t n) {
  std::size_t run = 0;
  std::size_t i = 0;
  // text[run, i) is the stretch not yet copied. It is appended in one piece before the escaped
  // bytes, and run then moves past them; the last stretch is appended after the loop.
  auto escape = [&](std::size_t bytes) {
    line.append(text + run, i - run);
    for (std::size_t k = 0; k < bytes; ++k)
      line += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + k]));
    i += bytes;
    run = i;
  };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f)
        escape(1);
      else
        ++i;
      continue;
    }
    uint32_t code = 0;
    const std::size_t len = utf8Sequence(text, n, i, &code);
    if (len && code >= 0xa0)
      i += len;
    else if (len)  // a C1 control written in UTF-8
      escape(len);
    else if (c < 0xa0)  // a byte a Latin-1 terminal takes for a C1 control
      escape(1);
    else
      ++i;
  }
  line.append(text + run, n - run);
}

std::string visible(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  visibleAppend(out, text.data(), text.size());
  return out;
}

// Quotes only when a comma, quote or line break requires it, and doubles inner quotes: a"b becomes
// "a""b".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// CSV gets the cells' exact text, quoted as needed, with every cell of a row written. The text
// form escapes control characters, fills short rows with blanks and drops cells beyond the last
// column.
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
  // Cells as a terminal may show them, measured as shown.
  std::vector<std::vector<std::string>> shown;
  shown.reserve(rows_.size());
  for (const auto& row : rows_) {
    shown.emplace_back();
    for (const std::string& cell : row) shown.back().push_back(visible(cell));
  }
  std::vector<std::size_t> width(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) width[c] = columns_[c].name.size();
  for (const auto& row : shown)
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
  for (const auto& row : shown) printRow(row);
  out.flush();
}

void jsonPrint(Out& out, const nlohmann::ordered_json& document) {
  // Text from a log may not be valid UTF-8, on which dump would throw by default; the replace
  // handler writes U+FFFD for the bad bytes instead.
  out.write(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  out.lineEnd();
  out.flush();
}

// A cell with null JSON is left out of the object altogether, so readers must expect missing keys.
// Keys keep the order of the columns.
nlohmann::ordered_json Report::object(const std::vector<Cell>& row) const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (std::size_t c = 0; c < columns_.size() && c < row.size(); ++c)
    if (!row[c].json.is_null()) object[columns_[c].name] = row[c].json;
  return object;
}

// With lone set, a single row is printed as a bare object; any other count, zero included, gives
// an array.
void Report::printJson(Out& out, bool lone) const {
  if (lone && rows_.size() == 1) return jsonPrint(out, object(rows_[0]));
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& row : rows_) all.push_back(object(row));
  jsonPrint(out, all);
}

// Each cell carries its own form for text, CSV and JSON; the first two go through a Table built on
// the same columns.
void Report::print(Out& out, Format format) const {
  if (format == Format::kJson) return printJson(out);
  Table table(columns_);
  for (const auto& row : rows_) {
    std::vector<std::string> texts;
    texts.reserve(row.size());
    for (const Cell& cell : row) texts.push_back(format == Format::kCsv ? cell.csv : cell.text);
    table.add(std::move(texts));
  }
  table.print(out, format);
}

void summaryLine(Out& out, const std::string& key, const std::string& value) {
  // Only the value is escaped, so key should be plain text; keys shorter than ten characters are
  // padded to line the values up.
  out.write(fmt::format("{:<10} {}", key, visible(value)));
  out.lineEnd();
}

}  // namespace zt
