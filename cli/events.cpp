// zt events LOG...: every event in time order, one a line: time, context,
// event text. Events at equal times come in the event base's context order,
// then by position, as the cursor's every-event step visits them (with
// several logs, at equal times the log given first comes first). Filters:
// contexts, event types, a kernel object, a time range, a number of lines.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "commands.h"
#include "common.h"
#include "dazazi/type_table.h"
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
};

// One log's part of the walk: its chosen contexts merged, and what its
// filters let through.
struct Walk {
  std::size_t log;
  std::unique_ptr<ZTEventMerge> merge;
  bool everyType = true;
  TypeTable<char> typeWanted;    // by type, unless every type
  TypeTable<std::string> names;  // the shown name of each type, once asked for
  TypeTable<char> named;
};

// The types that one --type word names in a log: a number, or a name as the
// event text shows it.
std::vector<uint16_t> typesOf(const std::string& word, const ZTEventBase& eb, const std::string& file) {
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

// Control characters would rewrite the terminal: shown as \xNN.
void putVisible(std::string& line, const char* text) {
  const char* run = text;
  const char* p = text;
  for (; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) continue;
    line.append(run, static_cast<std::size_t>(p - run));
    line += fmt::format("\\x{:02x}", c);
    run = p + 1;
  }
  line.append(run, static_cast<std::size_t>(p - run));
}

void run(const Options& options) {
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
  Logs logs(options);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, false);

  std::vector<Walk> walks;
  std::size_t labelWidth = 0;
  std::size_t timeWidth = 0;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const ZTEventBase& eb = logs.base(i);
    Walk w{i, nullptr, true, TypeTable<char>(0), TypeTable<std::string>(), TypeTable<char>(0)};
    if (!options.types.empty()) {
      w.everyType = false;
      for (const std::string& word : options.types)
        for (uint16_t t : typesOf(word, eb, logs.file(i))) w.typeWanted.at(t) = 1;
    }
    for (const ZTContext& c : chosen[i]) labelWidth = std::max(labelWidth, logs.label(i, c).size());
    timeWidth = std::max({timeWidth, timeText(eb.startTime()).size(), timeText(eb.endTime()).size()});
    if (chosen[i].empty()) continue;
    w.merge = std::make_unique<ZTEventMerge>(eb, chosen[i], range.from, range.to);
    walks.push_back(std::move(w));
  }
  const Format format = options.format();
  const char* eventFormat = options.textFormat.empty() ? nullptr : options.textFormat.c_str();

  // Labels of the contexts, made once.
  std::vector<std::unordered_map<const CContext*, std::string>> labels(logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i)
    for (const ZTContext& c : chosen[i]) labels[i][c.core()] = logs.label(i, c);

  Out out;
  if (format == Format::kCsv) out.write("time,context,type,name,text\r\n");
  long long printed = 0;
  unsigned sinceCheck = 0;
  std::string line;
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
    const std::string& label = labels[from->log][position.context().core()];
    const char* text = eb.eventAsString(event, eventFormat);
    line.clear();
    if (format == Format::kTable) {
      char time[64];
      const std::size_t n = fmt::format_to_n(time, sizeof time, "{:.9f}", event.timeStamp()).size;
      line.append(timeWidth - std::min(timeWidth, n), ' ');
      line.append(time, std::min(n, sizeof time));
      line += "  ";
      line += label;
      line.append(labelWidth - std::min(labelWidth, label.size()) + 2, ' ');
      putVisible(line, text);
      out.write(line);
      out.lineEnd();
    } else {
      if (!from->named[type]) {
        from->named.at(type) = 1;
        from->names.at(type) = eb.eventAsString(event, "%n");
        text = eb.eventAsString(event, eventFormat);  // the shared buffer again
      }
      const std::string& name = from->names[type];
      if (format == Format::kCsv) {
        line = fmt::format("{},{},{},{},{}\r\n", timeText(event.timeStamp()), csvField(label), type,
                           csvField(name), csvField(text));
        out.write(line);
      } else {
        JsonWriter(&line)
            .beginObject()
            .key("time")
            .value(event.timeStamp())
            .key("context")
            .value(label)
            .key("type")
            .value(static_cast<unsigned>(type))
            .key("name")
            .value(name)
            .key("text")
            .value(text)
            .endObject();
        out.write(line);
        out.lineEnd();
      }
    }
    ++printed;
  }
  out.flush();
}

}  // namespace

void addEventsCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("events", "every event in time order, one a line: time, context, event text");
  logOptionsAdd(command, *options);
  command->add_option("-c,--context", options->contexts, "only this context (NAME or LOG:NAME; repeatable)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  command->add_option("-t,--type", options->types, "only this event type, a name or a number (repeatable)")
      ->type_name("TYPE")
      ->allow_extra_args(false);
  command->add_option("--object", options->object, "only events on this kernel object id")->type_name("ID");
  command->add_option("-n,--limit", options->limit, "at most this many lines")
      ->check(CLI::Validator(
          [](std::string& text) {
            return text.find_first_not_of("0123456789") == std::string::npos && !text.empty()
                       ? std::string()
                       : fmt::format("'{}' is not a number of lines", text);
          },
          ""))
      ->type_name("N");
  command
      ->add_option("--format", options->textFormat,
                   "the event text by directives (%n name, %t time, %1..%7 "
                   "arguments, %s state, %T full time)")
      ->type_name("FMT");
  command->callback([options] { run(*options); });
}

}  // namespace zt
