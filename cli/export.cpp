// zt export --format FORMAT -o OUT LOG...: the logs in a format that other
// tools read. The trace formats (chrome-json, perfetto) hand a TraceWriter
// what the common trace UIs show:
//   - a process per log, named after the log and its processor;
//   - a track per context in the event base's order: a thread per task (and
//     the idle loop), a plain track per interrupt level; with --states a
//     second track per task with the stretches it was ready, pended,
//     delayed or suspended;
//   - a slice per run stretch (ztReplayRuns), named as the context;
//   - an instant per other event (all but the context switches and the
//     interrupt entries and exits, which the slices show), with its
//     arguments named as the dictionary names them, taken in the same pass
//     of the replay as the stretches;
//   - counters: the processor load of each log (all but idle, in windows
//     tiling the time range, as zt cpuload counts it) and the values of user
//     events (their addr) per context and user event type.
// The events go out in the replay's order (processor by processor, in time
// order; slices once they end, among the instants), the cpuload windows
// and the --states slices after them: both formats let a reader sort the
// events by time. The row formats (csv, jsonl) write the lines of zt
// events. Everything is streamed: the replay holds a few values per
// context, the writers their buffers. The file is written beside OUT and
// renamed into place at the end.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "commands.h"
#include "common.h"
#include "kernel/kernos_events.h"
#include "os.h"
#include "output_file.h"
#include "trace_writer.h"

namespace zt {

namespace {

struct Options : LogOptions {
  std::string format;
  std::string output;
  std::string sqlite;
  std::vector<std::string> contexts;
  std::vector<std::string> types;
  bool states = false;
  int windows = 100;
};

constexpr uint32_t kNoValue = 0xFFFFFFFEu;
constexpr NameId kNoName = ~NameId(0);
static_assert(EventFormat::kMaxArgs <= kMaxTraceArgs, "an instant holds all of an event's arguments");

// --- the trace formats -------------------------------------------------------------

// A context's tracks in the trace.
struct Track {
  int tid;
  int statesTid;  // 0: none
  std::string name;
  NameId sliceName;
  std::vector<std::pair<uint16_t, int>> series;  // a user event type's counter series
};

// One log's part of the export.
class LogExport {
 public:
  LogExport(const Options& options, const ZTEventBase& eb, const std::string& file, int pid,
            TraceWriter& writer, const Range& range)
      : options_(options), eb_(eb), file_(file), pid_(pid), writer_(writer) {
    from_ = std::isfinite(range.from) ? range.from : eb.startTime();
    to_ = std::isfinite(range.to) ? range.to : eb.endTime();
    if (!options.types.empty()) {
      typeWanted_.assign(65536, 0);
      for (const std::string& word : options.types)
        for (uint16_t t : eventTypesOf(word, eb, file)) typeWanted_[t] = 1;
    }
  }

  // The process and the tracks of the chosen contexts; tids from *nextTid.
  void declare(const std::vector<ZTContext>& chosen, int* nextTid) {
    std::set<int> processors;
    for (ZTEBIter it = eb_.begin(); it != eb_.end(); ++it) processors.insert((*it).cpuId());
    std::string which;
    for (int p : processors) which += (which.empty() ? "" : ", ") + std::to_string(p);
    writer_.process(
        pid_, utf8Valid(fmt::format("{} (processor{} {})", file_, processors.size() > 1 ? "s" : "", which)),
        pid_);
    int order = 0;
    for (const ZTContext& c : chosen) {
      if (ztIsComputedContext(c)) continue;
      Track t{(*nextTid)++, 0, utf8Valid(c.name()), 0, {}};
      writer_.track(pid_, t.tid, t.name, 2 * order, !c.isInterrupt());
      t.sliceName = writer_.eventName(t.name);
      if (options_.states && !c.isInterrupt() && !c.isIdle()) {
        t.statesTid = (*nextTid)++;
        writer_.track(pid_, t.statesTid, t.name + " states", 2 * order + 1, false);
      }
      ++order;
      tracks_.emplace(c.core(), std::move(t));
      contexts_.push_back(c);
    }
  }

  // The run stretches and the instants, in one pass of the replay.
  void runs();
  void states();

 private:
  // How events of a type go out.
  enum Kind : char { kUnknown = 0, kInstant, kRunEvent, kLeftOut };
  struct TypeInfo {
    std::string name;
    NameId nameId;
    std::vector<NameId> argNames;
    std::vector<int> argTypes;
  };
  // The kind of a type, told the first time by one of its events.
  Kind kindOf(const ZTEvent& event);
  // An event the replay took, an instant if it is one of the range's.
  void instant(const ZTContext& c, const ZTEvent& event);
  void checkInterrupt() {
    if (++sinceCheck_ == 4096) {
      sinceCheck_ = 0;
      if (os::interrupted()) throw Interrupted{};
    }
  }

  const Options& options_;
  const ZTEventBase& eb_;
  const std::string& file_;
  const int pid_;
  TraceWriter& writer_;
  double from_, to_;
  std::vector<char> typeWanted_;  // empty: every type
  std::unordered_map<const CContext*, Track> tracks_;
  std::vector<ZTContext> contexts_;
  std::vector<char> kinds_ = std::vector<char>(65536, kUnknown);
  std::vector<std::unique_ptr<TypeInfo>> types_ = std::vector<std::unique_ptr<TypeInfo>>(65536);
  std::vector<NameId> stateNames_ = std::vector<NameId>(ZTTimeline::kNone + 1, kNoName);
  unsigned sinceCheck_ = 0;
  // The track of a context (null: not exported), through a small cache of
  // those looked up lately: the replay moves among a few contexts at a time.
  Track* trackOf(const CContext* c) {
    Seen& seen = seen_[(reinterpret_cast<uintptr_t>(c) >> 4) % kSeen];
    if (seen.context != c) {
      auto found = tracks_.find(c);
      seen.context = c;
      seen.track = found == tracks_.end() ? nullptr : &found->second;
    }
    return seen.track;
  }
  struct Seen {
    const CContext* context = nullptr;
    Track* track = nullptr;
  };
  static constexpr std::size_t kSeen = 256;
  Seen seen_[kSeen];
  // The instant's arguments and the room for their texts.
  TraceArg args_[EventFormat::kMaxArgs];
  std::string texts_[EventFormat::kMaxArgs], mended_[EventFormat::kMaxArgs];
  unsigned char bytes_[CEventBase::kMaxEventData];
  char hex_[EventFormat::kMaxArgs][2 * CEventBase::kMaxEventData + 2];
};

// The run stretches as slices, the other events as instants as the replay
// takes them, and the processor load in windows from what the stretches
// tell (the definition of the cpuload pack: the time all but idle ran in a
// window, over the window's length times the processors they ran on).
void LogExport::runs() {
  class Visitor : public ZTRunVisitor {
   public:
    Visitor(LogExport& log, int windows) : log_(log), windows_(windows), busy_(windows, 0.0) {
      width_ = (log.to_ - log.from_) / windows;
    }
    double windowStart(int i) const { return i == windows_ ? log_.to_ : log_.from_ + i * width_; }
    void stretch(const ZTRunStretch& s) override {
      if (!s.context) return;
      log_.checkInterrupt();
      if (const Track* track = log_.trackOf(s.context.core()))
        log_.writer_.slice(log_.pid_, track->tid, track->sliceName, s.from, s.to);
      if (s.context.isIdle() || !(width_ > 0)) return;
      int i = static_cast<int>(std::min<double>(windows_ - 1, (s.from - log_.from_) / width_));
      if (i > 0 && windowStart(i) > s.from) --i;
      for (; i < windows_ && windowStart(i) < s.to; ++i) {
        double overlap = std::min(s.to, windowStart(i + 1)) - std::max(s.from, windowStart(i));
        if (overlap > 0) busy_[i] += overlap;
      }
    }
    bool wantsEvents() const override { return true; }
    void event(const ZTContext& c, const ZTEvent& e) override { log_.instant(c, e); }
    LogExport& log_;
    const int windows_;
    double width_;
    std::vector<double> busy_;
  } visitor(*this, options_.windows);

  ztReplayRuns(eb_, from_, to_, visitor);

  if (!(to_ > from_)) return;
  std::set<int> processors;
  for (ZTEBIter it = eb_.begin(); it != eb_.end(); ++it) {
    ZTContext c = *it;
    if (!c.isIdle() && !ztIsComputedContext(c)) processors.insert(c.processorNumber());
  }
  const double capacity = static_cast<double>(std::max<std::size_t>(1, processors.size()));
  const int series = writer_.counterTrack(pid_, "cpuload", "load");
  for (int i = 0; i < options_.windows; ++i) {
    const double length = visitor.windowStart(i + 1) - visitor.windowStart(i);
    const double load =
        length > 0 ? std::clamp(visitor.busy_[i] / (length * capacity) * 100, 0.0, 100.0) : 0.0;
    writer_.counter(pid_, series, visitor.windowStart(i), load);
  }
}

// The waiting states of each task as slices on its second track. The
// timeline cuts a range into pixels; with pixels of half a tick every
// stretch (at least a tick long) keeps its exact ends, and the range is
// taken in pieces of a bounded number of pixels.
void LogExport::states() {
  if (!options_.states || !(to_ > from_)) return;
  ZTTimeline timeline(&eb_);
  timeline.update(true);
  constexpr unsigned kPixels = 1u << 16;
  double tick = eb_.secsPerTick();
  if (!(tick > 0) || !std::isfinite(tick)) tick = (to_ - from_) / kPixels;
  // Not more than a million pieces a task, however fine the ticks.
  const double piece = std::max(kPixels * tick / 2, (to_ - from_) / 1e6);
  for (const ZTContext& c : contexts_) {
    const Track& track = tracks_.at(c.core());
    if (!track.statesTid) continue;
    bool open = false;
    ZTTimeline::Stretch pending{0, 0, ZTTimeline::kNone};
    auto flush = [&] {
      if (!open) return;
      NameId& name = stateNames_[pending.state];
      if (name == kNoName) name = writer_.eventName(ZTTimeline::stateName(pending.state));
      writer_.slice(pid_, track.statesTid, name, pending.from, pending.to);
      open = false;
    };
    for (double a = from_; a < to_;) {
      checkInterrupt();
      const double b = std::min(to_, a + piece);
      for (const ZTTimeline::Stretch& s : timeline.stretches(c, a, b, kPixels)) {
        const bool waiting = s.state == ZTTimeline::kReady || s.state == ZTTimeline::kPended ||
                             s.state == ZTTimeline::kDelayed || s.state == ZTTimeline::kSuspended;
        if (open && waiting && s.state == pending.state && s.from == pending.to) {
          pending.to = s.to;
          continue;
        }
        flush();
        if (waiting) {
          pending = s;
          open = true;
        }
      }
      a = b;
    }
    flush();
  }
}

LogExport::Kind LogExport::kindOf(const ZTEvent& event) {
  const uint16_t type = event.type();
  char& kind = kinds_[type];
  if (kind != kUnknown) return static_cast<Kind>(kind);
  if (!typeWanted_.empty() && !typeWanted_[type]) {
    kind = kLeftOut;
  } else if (eb_.core()->isCtxSwitchEvent(type) || type == kernos::kIntExit || kernos::isIntEnter(type) ||
             type == ZTEventBase::kComputedEventType) {
    kind = kRunEvent;
  } else {
    kind = kInstant;
    auto info = std::make_unique<TypeInfo>();
    info->name = utf8Valid(eb_.eventAsString(event, "%n"));
    info->nameId = writer_.eventName(info->name);
    if (const EventFormat* format = eb_.core()->eventFormat(type)) {
      for (unsigned i = 0; i < format->nArgs && i < static_cast<unsigned>(EventFormat::kMaxArgs); ++i) {
        info->argNames.push_back(writer_.argName(utf8Valid(format->argName[i])));
        info->argTypes.push_back(format->argType[i]);
      }
    }
    types_[type] = std::move(info);
  }
  return static_cast<Kind>(kind);
}

// An event of a chosen context within the range, but for those the slices
// show, as an instant on its track; a user event's addr also as a value of
// its context's series.
void LogExport::instant(const ZTContext& c, const ZTEvent& event) {
  checkInterrupt();
  const double t = event.timeStamp();
  if (!(t >= from_ && t <= to_) || kindOf(event) != kInstant) return;
  Track* found = trackOf(c.core());
  if (!found) return;
  Track& track = *found;
  const TypeInfo& info = *types_[event.type()];
  const bool user = kernos::isUserEvent(event.type());
  const unsigned* params = event.params();  // 0 past numParams
  const unsigned numParams = static_cast<unsigned>(event.numParams());
  std::size_t count = 0;
  const unsigned n = std::min<unsigned>(numParams, info.argNames.size());
  for (unsigned k = 0; k < n; ++k) {
    const uint32_t value = params[k];
    if (value == kNoValue) continue;
    TraceArg& a = args_[count++];
    a.name = info.argNames[k];
    a.isText = info.argTypes[k] == EventFormat::kString;
    a.number = value;
    a.quoted = false;
    if (a.isText && k > 0 && user && value < eb_.core()->eventDataCount()) {
      // A user event's bytes, as the event text shows them: two hex digits
      // each (no escaping needed), between quotes.
      unsigned length = std::min<unsigned>(params[k - 1], CEventBase::kMaxEventData);
      length = length ? eb_.core()->eventDataGet(value, bytes_, length) : 0;
      static const char kHex[] = "0123456789abcdef";
      char* text = hex_[k];
      *text++ = '"';
      for (unsigned b = 0; b < length; ++b) {
        *text++ = kHex[bytes_[b] >> 4];
        *text++ = kHex[bytes_[b] & 0xF];
      }
      *text = '"';
      a.text = hex_[k] + 1;
      a.length = 2 * length;
      a.quoted = true;
    } else if (a.isText) {
      const char directive[3] = {'%', static_cast<char>('1' + k), '\0'};
      texts_[k] = eb_.core()->eventAsString(event.type(), t, event.state(), params, directive, 0);
      a.text = utf8Valid(texts_[k].data(), texts_[k].size(), &mended_[k], &a.length);
    }
  }
  writer_.instant(pid_, track.tid, info.nameId, t, args_, count);
  if (user && numParams > 0 && params[0] != kNoValue) {
    auto at = std::find_if(track.series.begin(), track.series.end(),
                           [&](const auto& s) { return s.first == event.type(); });
    if (at == track.series.end()) {
      track.series.push_back(
          {event.type(), writer_.counterTrack(pid_, track.name + " " + info.name, "addr")});
      at = track.series.end() - 1;
    }
    writer_.counter(pid_, at->second, t, static_cast<double>(params[0]));
  }
}

// The row formats: zt events' own lines, into the file.
void rowExport(const Options& options, bool json) {
  rangeOf(options);  // a bad range is told before anything is made
  OutputFile out(options.output);
  Out lines(out);
  eventLinesWrite(options, options.contexts, options.types, json, lines);
  lines.flush();
  out.commit();
}

void traceExport(const Options& options, std::unique_ptr<TraceWriter> (*make)(OutputFile&)) {
  const Range range = rangeOf(options);
  OutputFile out(options.output);
  Logs logs(options);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, false);
  std::unique_ptr<TraceWriter> writer = make(out);
  writer->begin();
  int nextTid = static_cast<int>(logs.size()) + 1;  // after the pids
  for (std::size_t i = 0; i < logs.size(); ++i) {
    LogExport log(options, logs.base(i), logs.file(i), static_cast<int>(i) + 1, *writer, range);
    log.declare(chosen[i], &nextTid);
    log.runs();
    log.states();
  }
  writer->end();
  out.commit();
}

// --- the formats -------------------------------------------------------------------

struct ExportFormat {
  const char* name;
  const char* what;
  void (*run)(const Options&);
};

// The tables of zt sql (docs/sql.md) as plain tables of a new SQLite
// database: every event of the logs; the filters do not apply.
void sqliteExport(const Options& options) {
  if (!options.contexts.empty() || !options.types.empty() || !options.from.empty() || !options.to.empty())
    throw UsageError{"--context, --type, --from and --to do not apply to the sqlite format"};
  Logs check(options);  // the logs load, with the usual messages and Ctrl-C, before anything is written
  try {
    ztSqliteExport(options.files, options.output);
  } catch (const zt_error& e) {
    throw Failure{"", e.what() ? e.what() : "the database cannot be written"};
  }
}

const ExportFormat kFormats[] = {
    {"chrome-json", "Trace Event Format (JSON)", [](const Options& o) { traceExport(o, chromeJsonWriter); }},
    {"perfetto", "Perfetto trace protobuf", [](const Options& o) { traceExport(o, perfettoWriter); }},
    {"csv", "the lines of zt events --csv", [](const Options& o) { rowExport(o, false); }},
    {"jsonl", "the lines of zt events --json", [](const Options& o) { rowExport(o, true); }},
    {"sqlite", "SQLite database of the tables of zt sql", sqliteExport},
};

void run(Options& options) {
  // --sqlite OUT.db is -f sqlite -o OUT.db.
  if (!options.sqlite.empty()) {
    if (!options.format.empty() || !options.output.empty())
      throw UsageError{"--sqlite OUT.db takes the place of --format and --output"};
    options.format = "sqlite";
    options.output = options.sqlite;
  }
  if (options.format.empty()) throw UsageError{"--format (or --sqlite) is needed"};
  if (options.output.empty()) throw UsageError{"--output is needed"};
  for (const ExportFormat& f : kFormats)
    if (options.format == f.name) return f.run(options);
  throw UsageError{fmt::format("--format: '{}' is not a format", options.format)};
}

}  // namespace

const char* utf8Valid(const char* text, std::size_t n, std::string* scratch, std::size_t* length) {
  std::size_t i = 0;
  while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  *length = n;
  if (i == n) return text;
  scratch->assign(text, i);
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t size = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = size > 0 && i + size <= n;
    for (std::size_t k = 1; valid && k < size; ++k)
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && size > 1) {
      // No overlong forms, no surrogates, nothing past U+10FFFF.
      uint32_t code = c & (0xFF >> (size + 1));
      for (std::size_t k = 1; k < size; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= kLeast[size] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (valid) {
      scratch->append(text + i, size);
      i += size;
    } else {
      *scratch += "\xEF\xBF\xBD";
      ++i;
    }
  }
  *length = scratch->size();
  return scratch->data();
}

std::string utf8Valid(const std::string& text) {
  std::string scratch;
  std::size_t length = 0;
  const char* valid = utf8Valid(text.data(), text.size(), &scratch, &length);
  return std::string(valid, length);
}

void addExportCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("export", "the logs in a format other tools read: trace UIs, engines");
  logOptionsAdd(command, *options, false, true);
  std::string formats;
  std::vector<std::string> names;
  for (const ExportFormat& f : kFormats) {
    formats += fmt::format("{}{} ({})", formats.empty() ? "" : ", ", f.name, f.what);
    names.push_back(f.name);
  }
  command->add_option("-f,--format", options->format, "the format: " + formats)
      ->type_name("FORMAT")
      ->check(CLI::IsMember(names));
  command->add_option("-o,--output", options->output, "the file to write (replaced only when all is written)")
      ->type_name("OUT");
  command->add_option("--sqlite", options->sqlite, "the same as --format sqlite --output OUT.db")
      ->type_name("OUT.db");
  command
      ->add_option(
          "-c,--context", options->contexts,
          "only this context, NAME or LOG:NAME; repeat the option (-c a -c b) or give a comma list (-c a,b)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  command
      ->add_option(
          "-t,--type", options->types,
          "only this event type, a name or a number; repeat the option (-t a -t b) or give a comma list "
          "(-t a,b)")
      ->type_name("TYPE")
      ->delimiter(',')
      ->allow_extra_args(false);
  command->add_flag("--states", options->states,
                    "trace formats: a second track per task with its ready, pended, delayed and suspended "
                    "stretches");
  command
      ->add_option("-w,--windows", options->windows,
                   "trace formats: windows of the processor load (default 100)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000000));
  command->callback([options] { run(*options); });
}

}  // namespace zt
