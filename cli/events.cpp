// zt events LOG...: every event in time order, one a line: time, context,
// the event's name and its parameters by name (or a text of --format's
// directives). Events at equal times come in the event base's context order,
// then by position, as the cursor's every-event step visits them (with
// several logs, at equal times the log given first comes first). Filters:
// contexts, event types, a kernel object, a time range, a number of lines.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <unordered_map>

#include "commands.h"
#include "common.h"
#include "dazazi/type_table.h"
#include "event_text_json.h"
#include "json_writer.h"
#include "os.h"

namespace zt {

namespace {

struct Options : LogOptions {
  std::vector<std::string> contexts;
  std::vector<std::string> types;
  std::string object;
  long long limit = -1;  // no limit
  std::string textFormat;
  bool delta = false;
  bool wall = false;
};

// The wall-clock time of t seconds into an imported log: ISO 8601, UTC, ns.
std::string wallText(int64_t offsetNs, double t) {
  const double ns = std::round(t * 1e9);
  int64_t at = offsetNs;
  if (std::isfinite(ns) && std::fabs(ns) < 9e18 &&
      !__builtin_add_overflow(at, static_cast<int64_t>(ns), &at)) {
    int64_t secs = at / 1000000000, frac = at % 1000000000;
    if (frac < 0) {
      frac += 1000000000;
      --secs;
    }
    std::time_t whole = static_cast<std::time_t>(secs);
    std::tm tm;
    if (gmtime_r(&whole, &tm))
      return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  }
  return "?";
}

// What a log's dictionary says about one event type, made on first use.
struct TypeInfo {
  bool made = false;
  std::string name;    // as "%n" shows it
  std::string params;  // "%1 %2 ..": one directive per argument, no empty slots
  std::string argName[EventFormat::kMaxArgs];
  int argType[EventFormat::kMaxArgs] = {};
  unsigned nArgs = 0;
  int objArg = -1;
  // The keys of the parameters object in order, each with the argument
  // whose value it shows: the last one of that name, when names repeat.
  std::vector<std::pair<std::string, unsigned>> keys;
  // For --json, written once: the type's members after the context's,
  // ,"type":N,"name":"..","text": and each key of the parameters as
  // "name": (after a comma but for the first).
  std::string jsonType;
  std::vector<std::string> jsonKeys;
  bool userEvent = false;               // its text arguments are bytes, shown in hex
  int number = -1;                      // for "%d" in its texts, or -1
  std::unique_ptr<EventTextJson> text;  // its whole text for --json
};

// A --format text cut into what the library renders (runs of its own
// directives and plain text) and what is copied as it is: directives the
// library does not know, and "%%" as "%".
class TextFormat {
 public:
  explicit TextFormat(const std::string& format) {
    std::string run;
    for (std::size_t i = 0; i < format.size(); ++i) {
      const char c = format[i];
      if (c != '%') {
        run += c;
        continue;
      }
      const char d = i + 1 < format.size() ? format[i + 1] : '\0';
      if (d && std::string("ntTs1234567").find(d) != std::string::npos) {
        run += format.substr(i++, 2);
        continue;
      }
      if (!run.empty()) pieces_.push_back({std::move(run), true});
      run.clear();
      if (d == '%') {
        pieces_.push_back({"%", false});
        ++i;
      } else if (d) {
        pieces_.push_back({format.substr(i++, 2), false});
      } else {
        pieces_.push_back({"%", false});
      }
    }
    if (!run.empty()) pieces_.push_back({std::move(run), true});
  }
  std::string render(const ZTEventBase& eb, const ZTEvent& event) const {
    std::string text;
    for (const Piece& p : pieces_) text += p.rendered ? eb.eventAsString(event, p.text.c_str()) : p.text;
    return text;
  }

 private:
  struct Piece {
    std::string text;
    bool rendered;  // by the library; else copied
  };
  std::vector<Piece> pieces_;
};

// One log's part of the walk: its chosen contexts merged, and what its
// filters let through.
struct Walk {
  std::size_t log;
  std::unique_ptr<ZTEventMerge> merge;
  bool everyType = true;
  TypeTable<char> typeWanted{0};  // by type, unless every type
  // By type, made on first use: 1 + the place in infos, 0 before. Tables
  // by blocks of types hold only the types met, so that thousands of logs
  // cost their types and not 65 536 entries each.
  TypeTable<uint32_t> typeSlot{0};
  std::deque<TypeInfo> infos;
};

const TypeInfo& typeInfo(Walk& walk, const ZTEventBase& eb, const ZTEvent& event) {
  if (const uint32_t slot = walk.typeSlot[event.type()]) return walk.infos[slot - 1];
  walk.infos.emplace_back();
  walk.typeSlot.at(event.type()) = static_cast<uint32_t>(walk.infos.size());
  TypeInfo& info = walk.infos.back();
  info.made = true;
  info.name = eb.eventAsString(event, "%n");
  info.jsonType = fmt::format(",\"type\":{},\"name\":", event.type());
  jsonString(&info.jsonType, info.name);
  info.jsonType += ",\"text\":";
  const EventFormat* f = eb.core()->eventFormat(event.type());
  if (!f) return info;
  info.nArgs = std::min<unsigned>(f->nArgs, EventFormat::kMaxArgs);
  info.objArg = f->objArg;
  for (unsigned i = 0; i < info.nArgs; ++i) {
    info.params += fmt::format("{}%{}", i ? " " : "", i + 1);
    // A name's leading "." (an argument the parser fills in) is dropped
    // where no other argument has the name without it.
    std::string name = f->argName[i];
    if (name.size() > 1 && name[0] == '.') {
      bool clash = false;
      for (unsigned k = 0; k < info.nArgs; ++k) clash = clash || f->argName[k] == name.substr(1);
      if (!clash) name.erase(0, 1);
    }
    info.argName[i] = name;
    info.argType[i] = f->argType[i];
    auto key =
        std::find_if(info.keys.begin(), info.keys.end(), [&](const auto& k) { return k.first == name; });
    if (key == info.keys.end())
      info.keys.emplace_back(name, i);
    else
      key->second = i;
  }
  info.userEvent = eb.core()->kernelNumbers().isUserEvent(event.type());
  info.number = eb.core()->kernelNumbers().typeNumber(event.type());
  info.text = std::make_unique<EventTextJson>(*eb.core(), event.type());
  for (const auto& key : info.keys) {
    std::string quoted = info.jsonKeys.empty() ? "" : ",";
    jsonString(&quoted, key.first);
    info.jsonKeys.push_back(quoted + ':');
  }
  return info;
}

// The parameters by name as a JSON object appended to line: numbers as
// numbers, texts as texts, null for an argument that has no value. A
// string's bytes are written here as the library's text shows them: a user
// event's as two lowercase hex digits each, another's up to its first NUL
// (the library's own text where its number substitution could change it).
void paramsJson(LineBuffer& line, const ZTEventBase& eb, const ZTEvent& event, const TypeInfo& info,
                ArgBytes& bytes) {
  static const char* const kDirective[] = {"%1", "%2", "%3", "%4", "%5", "%6", "%7"};
  static const char kHex[] = "0123456789abcdef";
  line.put('{');
  const CEventBase& core = *eb.core();
  const unsigned* const params = event.params();
  for (std::size_t k = 0; k < info.keys.size(); ++k) {
    line.put(info.jsonKeys[k]);
    const unsigned i = info.keys[k].second;
    const uint32_t value = static_cast<int>(i) < event.numParams() ? params[i] : CEvent::kNoValue;
    if (value == CEvent::kNoValue) {
      line.put("null");
    } else if (info.argType[i] == EventFormat::kUint32) {
      const fmt::format_int digits(value);
      line.put(std::string_view(digits.data(), digits.size()));
    } else if (info.argType[i] == EventFormat::kString && i > 0 && value < core.eventDataCount() &&
               (info.userEvent || info.number < 0)) {
      const std::string_view data =
          bytes.get(core, i, value, std::min<unsigned>(params[i - 1], CEventBase::kMaxEventData));
      if (info.userEvent) {
        char* p = line.room(2 + 2 * data.size());
        *p++ = '"';
        for (const char c : data) {
          const unsigned char b = static_cast<unsigned char>(c);
          *p++ = kHex[b >> 4];
          *p++ = kHex[b & 0xF];
        }
        *p++ = '"';
        line.end(p);
      } else {
        jsonString(&line, data.substr(0, std::min(data.size(), data.find('\0'))));
      }
    } else {
      jsonString(&line, core.eventAsString(event.type(), event.timeStamp(), event.state(), params,
                                           kDirective[i], 0));
    }
  }
  line.put('}');
}

// The kernel object the event is about, when its type names one.
bool objectOf(const ZTEvent& event, const TypeInfo& info, uint32_t* object) {
  if (info.objArg < 0 || info.objArg >= event.numParams()) return false;
  *object = event.param(static_cast<unsigned>(info.objArg));
  return *object != CEvent::kNoValue;
}

// Text in the table as a terminal may show it (control characters as \xNN).
void putVisible(std::string& line, const char* text) { visibleAppend(line, text, std::strlen(text)); }

void write(const Options& options, Out& out) {
  const Range range = rangeOf(options);
  bool objectFilter = !options.object.empty();
  unsigned long object = 0;
  if (objectFilter) {
    char* end = nullptr;
    errno = 0;
    object = std::strtoul(options.object.c_str(), &end, 0);
    if (options.object[0] == '-' || *end != '\0' || errno != 0 || object > 0xFFFFFFFFul)
      throw UsageError{fmt::format("--object: '{}' is not an object id", options.object)};
  }
  Logs logs(options, Logs::kAllAtOnce, true);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, false);
  // --wall: every log needs the clock offset of its import.
  std::vector<int64_t> offsets(logs.size(), 0);
  for (std::size_t i = 0; options.wall && i < logs.size(); ++i) {
    if (!logs.manifest(i))
      throw Failure{logs.file(i), "--wall: no import.json beside it naming this log, so no wall-clock time"};
    offsets[i] = logs.manifest(i)->clockOffsetNs;
  }

  std::vector<Walk> walks;
  std::size_t labelWidth = 0;
  std::size_t timeWidth = 0;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const ZTEventBase& eb = logs.base(i);
    Walk w;
    w.log = i;
    if (!options.types.empty()) {
      w.everyType = false;
      for (const std::string& word : options.types)
        for (uint16_t t : eventTypesOf(word, eb, logs.file(i))) w.typeWanted.at(t) = 1;
    }
    for (const ZTContext& c : chosen[i]) labelWidth = std::max(labelWidth, visible(logs.label(i, c)).size());
    timeWidth = options.wall
                    ? 30
                    : std::max({timeWidth, timeText(eb.startTime()).size(), timeText(eb.endTime()).size()});
    if (chosen[i].empty()) continue;
    w.merge = std::make_unique<ZTEventMerge>(eb, chosen[i], range.from, range.to);
    walks.push_back(std::move(w));
  }
  const Format format = options.format();
  const bool own = !options.textFormat.empty();
  const TextFormat textFormat(options.textFormat);
  // The name column is as wide as the longest name the dictionaries give.
  std::size_t nameWidth = 4;
  for (std::size_t i = 0; i < logs.size(); ++i)
    for (unsigned t = 0; t < 1024; ++t)
      if (const EventFormat* f = logs.base(i).core()->eventFormat(static_cast<uint16_t>(t))) {
        std::size_t n = f->name.size();
        if (f->name.find("%d") != std::string::npos) n += 1;  // "%d": up to three digits
        nameWidth = std::max(nameWidth, std::min<std::size_t>(n, 24));
      }

  // Labels of the contexts, made once.
  std::vector<std::unordered_map<const CContext*, std::string>> labels(logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i)
    for (const ZTContext& c : chosen[i])
      if (format == Format::kJson)  // its member of the line, quoted once
        jsonString(&(labels[i][c.core()] = ",\"context\":"), logs.label(i, c));
      else
        labels[i][c.core()] = format == Format::kTable ? visible(logs.label(i, c)) : logs.label(i, c);

  if (format == Format::kCsv)
    out.write(options.delta ? "time,delta,context,type,name,text,object,params\r\n"
                            : "time,context,type,name,text,object,params\r\n");
  long long printed = 0;
  unsigned sinceCheck = 0;
  bool first = true;
  double previous = 0;
  std::string line;
  std::string text;
  ZTCtxIter position;
  // The logs by the time of their next event, the first given at equal
  // times: a heap, so that a line costs the same with thousands of logs.
  struct Next {
    double time;
    std::size_t walk;
  };
  auto later = [](const Next& x, const Next& y) {
    return x.time != y.time ? x.time > y.time : x.walk > y.walk;
  };
  std::vector<Next> next;
  LineBuffer jsonLine;
  double jsonTime = std::numeric_limits<double>::quiet_NaN();  // the time of jsonTimeText
  char jsonDigits[64];
  std::string_view jsonTimeText(jsonDigits, jsonNumber(jsonDigits, jsonTime));
  char shownDigits[32];  // and as the event text's "%t"
  std::string_view shown(shownDigits, shownTime(jsonTime, shownDigits));
  ArgBytes bytes;
  const CContext* labelOf = nullptr;
  std::size_t labelLog = 0;
  const std::string* labelText = nullptr;
  for (std::size_t k = 0; k < walks.size(); ++k) {
    double t;
    if (walks[k].merge->nextTime(&t)) next.push_back(Next{t, k});
  }
  std::make_heap(next.begin(), next.end(), later);
  while (options.limit < 0 || printed < options.limit) {
    if (next.empty()) break;
    std::pop_heap(next.begin(), next.end(), later);
    Walk* from = &walks[next.back().walk];
    if (++sinceCheck == 4096) {
      sinceCheck = 0;
      if (os::interrupted()) throw Interrupted{};
    }
    from->merge->next(&position);
    if (from->merge->nextTime(&next.back().time))
      std::push_heap(next.begin(), next.end(), later);
    else
      next.pop_back();
    const ZTEventBase& eb = logs.base(from->log);
    const ZTEvent event = *position;
    const uint16_t type = event.type();
    if (!from->everyType && !from->typeWanted[type]) continue;
    if (objectFilter) {
      const int arg = eb.objectIdParamNum(type);
      if (arg < 0 || arg >= event.numParams() || event.param(static_cast<unsigned>(arg)) != object) continue;
    }
    const TypeInfo& info = typeInfo(*from, eb, event);
    // A context's events often follow each other: its label looked up once for them.
    const CContext* const core = position.context().core();
    if (core != labelOf || from->log != labelLog) {
      labelOf = core;
      labelLog = from->log;
      labelText = &labels[from->log][core];
    }
    const std::string& label = *labelText;
    const double time = event.timeStamp();
    // To the nanosecond, as the table shows it: 6e-06, not 5.999999999999999e-06.
    const double delta = first ? 0.0 : std::round((time - previous) * 1e9) / 1e9;
    line.clear();
    if (format == Format::kTable) {
      auto column = [&](const std::string& cell, std::size_t width) {
        line.append(width - std::min(width, cell.size()), ' ');
        line += cell;
        line += "  ";
      };
      column(options.wall ? wallText(offsets[from->log], time) : timeText(time), timeWidth);
      if (options.delta) column(first ? std::string() : "+" + timeText(delta), timeWidth + 1);
      line += label;
      line.append(labelWidth - std::min(labelWidth, label.size()) + 2, ' ');
      if (own) {
        putVisible(line, textFormat.render(eb, event).c_str());
      } else {
        // Name and parameters, each once; the dictionary's text is in --json and --format.
        putVisible(line, info.name.c_str());
        if (!info.params.empty()) {
          line.append(nameWidth - std::min(nameWidth, info.name.size()) + 2, ' ');
          putVisible(line, eb.eventAsString(event, info.params.c_str()));
        }
      }
      out.write(line);
      out.lineEnd();
    } else if (format == Format::kCsv) {
      text = own ? textFormat.render(eb, event)
                 : eb.core()->eventAsString(type, time, event.state(), event.params(), nullptr, 1);
      // As ZTEventBase::eventAsString gives it: at most that many characters.
      if (text.size() > CEventBase::kMaxEventText) text.resize(CEventBase::kMaxEventText);
      uint32_t objectId = 0;
      const bool hasObject = objectOf(event, info, &objectId);
      line = (options.wall ? wallText(offsets[from->log], time) : timeText(time)) + ",";
      if (options.delta) line += (first ? std::string() : timeText(delta)) + ",";
      line += fmt::format("{},{},{},{},{},", csvField(label), type, csvField(info.name), csvField(text),
                          hasObject ? std::to_string(objectId) : std::string());
      line += csvField(info.params.empty() ? std::string() : eb.eventAsString(event, info.params.c_str()));
      line += "\r\n";
      out.write(line);
    } else {
      // The bytes of JsonWriter (nlohmann's), the constant parts written
      // as they stand and the names quoted once.
      LineBuffer& j = jsonLine;
      j.clear();
      j.put("{\"time\":");
      // Events often share a time: its digits made once for them.
      if (std::memcmp(&time, &jsonTime, sizeof time) != 0) {
        jsonTime = time;
        jsonTimeText = std::string_view(jsonDigits, jsonNumber(jsonDigits, time));
        shown = std::string_view(shownDigits, shownTime(time, shownDigits));
      }
      j.put(jsonTimeText);
      if (options.wall) {
        j.put(",\"wall\":");
        jsonString(&j, wallText(offsets[from->log], time));
      }
      if (options.delta) {
        j.put(",\"delta\":");
        if (first) {
          j.put("null");
        } else {
          char digits[64];
          j.put(std::string_view(digits, jsonNumber(digits, delta)));
        }
      }
      j.put(label);
      j.put(info.jsonType);
      bytes.reset();
      if (own) {
        text = textFormat.render(eb, event);
        // As ZTEventBase::eventAsString gives it: at most that many characters.
        if (text.size() > CEventBase::kMaxEventText) text.resize(CEventBase::kMaxEventText);
        jsonString(&j, text);
      } else {
        info.text->append(&j, time, shown, event.state(), event.params(), bytes);
      }
      uint32_t objectId = 0;
      if (objectOf(event, info, &objectId)) {
        j.put(",\"object\":");
        const fmt::format_int objectDigits(objectId);
        j.put(std::string_view(objectDigits.data(), objectDigits.size()));
      }
      j.put(",\"params\":");
      paramsJson(j, eb, event, info, bytes);
      j.put('}');
      out.write(j.data(), j.size());
      out.lineEnd();
    }
    first = false;
    previous = time;
    ++printed;
  }
  out.flush();
}

void run(const Options& options) {
  Out out;
  write(options, out);
}

}  // namespace

void eventLinesWrite(const LogOptions& logs, const std::vector<std::string>& contexts,
                     const std::vector<std::string>& types, bool json, Out& out) {
  Options options;
  static_cast<LogOptions&>(options) = logs;
  options.csv = !json;
  options.json = json;
  options.contexts = contexts;
  options.types = types;
  write(options, out);
}

void addEventsCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("events", "every event in time order, one a line: time, context, name, parameters");
  logOptionsAdd(command, *options);
  command
      ->add_option(
          "-c,--context", options->contexts,
          "only this context, NAME or LOG:NAME; repeat the option (-c a -c b) or give a comma list (-c a,b)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  command
      ->add_option("-t,--type", options->types,
                   "only this event type, a name or a number; repeat the option (-t a -t b) or give a comma "
                   "list (-t a,b)")
      ->type_name("TYPE")
      ->delimiter(',')
      ->allow_extra_args(false);
  command->add_option("--object", options->object, "only events on this kernel object id")->type_name("ID");
  command->add_option("-n,--limit", options->limit, "at most this many lines")
      ->check(wholeIn(0, std::numeric_limits<long long>::max()))
      ->type_name("N");
  command
      ->add_option("--format", options->textFormat,
                   "the event text by directives (%n name, %t time, %1..%7 "
                   "arguments, %s state, %T full time); other text is copied, %% gives %")
      ->type_name("FMT");
  command->add_flag("--delta", options->delta, "the time since the previous event shown, after the time");
  command->add_flag("--wall", options->wall,
                    "wall-clock times (UTC, from the import.json beside an imported log) instead of seconds");
  command->callback([options] { run(*options); });
}

}  // namespace zt
