// zt info LOG...: the summary of each event base.
#include <fmt/format.h>

#include <cmath>
#include <set>

#include "commands.h"
#include "common.h"

namespace zt {

namespace {

// Filled by position in summarize(), so a field added or moved here has to be added or moved in
// that initializer too.
struct Summary {
  std::string file;
  int64_t bytes;
  uint64_t events;
  unsigned contexts;
  // Both times are 0 when no event was counted.
  double start;
  double end;
  // Ordered and without duplicates, which gives the processor list its ascending order.
  std::set<int> processors;
  int64_t kernelErrors;  // -1: the plug-in keeps no count
  ZTLoadReport report;
};

// Over a time range, the events in it and the times of the first and last
// of them; over the whole log, what the event base says.
Summary summarize(const Logs& logs, std::size_t i, const Range& range, bool ranged) {
  const ZTEventBase& eb = logs.base(i);
  Summary s{logs.file(i),   logs.bytes(i), 0,  eb.size(),
            eb.startTime(), eb.endTime(),  {}, eb.loadReport().kernelErrors,
            eb.loadReport()};
  if (ranged) {
    // Start from the infinities so that the first span found replaces both: spans of 2.0 to 5.0
    // and 1.0 to 3.0 end up as start 1.0, end 5.0.
    s.start = HUGE_VAL;
    s.end = -HUGE_VAL;
  }
  // The walk is needed without a range too, since the processors come only from the contexts. With
  // a range, a context that has no event in it still adds its processor.
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext c = *it;
    s.processors.insert(c.cpuId());
    if (!ranged) continue;
    Span span = spanOf(c, range);
    // An empty span has no last event, so last - 1 below must not be used as an index.
    if (span.size() == 0) continue;
    s.events += span.size();
    s.start = std::min(s.start, c[span.first].timeStamp());
    s.end = std::max(s.end, c[span.last - 1].timeStamp());
  }
  // Without a range the loop counted nothing and the count is still 0 here.
  if (!ranged) s.events = static_cast<unsigned>(eb.numEvents());
  // Keeps the infinities of a range that matched nothing out of the output; the duration then
  // comes to 0 as well.
  if (s.events == 0) s.start = s.end = 0.0;
  return s;
}

// true or false in JSON, 1 or 0 in a table and in CSV.
Cell flag(int value) { return Cell::ofNumber(value != 0, value ? "1" : "0", value ? "1" : "0"); }

// The processors 3, 0 and 1 give "0,1,3"; an empty set gives an empty text.
std::string processorsText(const std::set<int>& processors) {
  std::string text;
  for (int p : processors) text += (text.empty() ? "" : ",") + std::to_string(p);
  return text;
}

// Summarizes each log before any output begins, so an exception while reading a later log leaves
// nothing half printed. Either end of the range alone is enough to make it a ranged summary.
void run(const LogOptions& options) {
  const Range range = rangeOf(options);
  const bool ranged = !options.from.empty() || !options.to.empty();
  Logs logs(options, Logs::kOneAtATime, true);
  std::vector<Summary> summaries;
  logs.each([&](std::size_t i) { summaries.push_back(summarize(logs, i, range, ranged)); });

  Out out;
  if (options.format() == Format::kTable) {
    bool first = true;
    for (const Summary& s : summaries) {
      // An empty line goes between two logs, not before the first or after the last.
      if (!first) out.lineEnd();
      first = false;
      summaryLine(out, "file", s.file);
      summaryLine(out, "bytes", std::to_string(s.bytes));
      summaryLine(out, "events", std::to_string(s.events));
      summaryLine(out, "contexts", std::to_string(s.contexts));
      summaryLine(out, "start", timeText(s.start));
      summaryLine(out, "end", timeText(s.end));
      summaryLine(out, "duration", timeText(s.end - s.start));
      summaryLine(out, s.processors.size() == 1 ? "processor" : "processors", processorsText(s.processors));
      if (s.kernelErrors >= 0) summaryLine(out, "errors", std::to_string(s.kernelErrors));
      summaryLine(out, "outOfOrder", std::to_string(s.report.outOfOrder));
    }
    out.flush();
    return;
  }
  // The cells added below follow the order of these columns. cutOff, wholeBytes and logEnd appear
  // only here, not in the table above.
  Report report({{"file", false},
                 {"bytes", true},
                 {"events", true},
                 {"contexts", true},
                 {"start", true},
                 {"end", true},
                 {"duration", true},
                 {"processor", false},
                 {"kernelErrors", true},
                 {"cutOff", true},
                 {"wholeBytes", true},
                 {"logEnd", true},
                 {"outOfOrder", true}});
  for (const Summary& s : summaries) {
    // One processor as a number, several as a list.
    nlohmann::ordered_json processor;
    // {2} becomes 2, {0, 1} becomes [0,1], and no processor at all becomes an empty list.
    if (s.processors.size() == 1)
      processor = *s.processors.begin();
    else
      processor = std::vector<int>(s.processors.begin(), s.processors.end());
    const std::string processors = processorsText(s.processors);
    report.add({Cell::ofText(s.file), Cell::ofInteger(s.bytes),
                Cell::ofNumber(s.events, std::to_string(s.events), std::to_string(s.events)),
                Cell::ofInteger(s.contexts), Cell::ofSeconds(s.start), Cell::ofSeconds(s.end),
                Cell::ofSeconds(s.end - s.start), Cell::ofNumber(processor, processors, processors),
                s.kernelErrors >= 0 ? Cell::ofInteger(s.kernelErrors) : Cell::notInJson(""),
                flag(s.report.cutOff), Cell::ofInteger(s.report.wholeBytes), flag(s.report.logEnd),
                Cell::ofInteger(s.report.outOfOrder)});
  }
  if (options.format() == Format::kJson)
    report.printJson(out, true);
  else
    report.print(out, options.format());
}

}  // namespace

// The callback runs after this function has returned, so it holds a shared pointer to the options
// that the parser fills in.
void addInfoCommand(CLI::App& app) {
  auto options = std::make_shared<LogOptions>();
  CLI::App* command = app.add_subcommand(
      "info",
      "the summary of each log: file, bytes, events, contexts, start, end, duration, processor, "
      "kernel errors, events out of order");
  logOptionsAdd(command, *options);
  command->callback([options] { run(*options); });
}

}  // namespace zt
