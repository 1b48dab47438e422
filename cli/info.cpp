// zt info LOG...: the summary of each event base.
#include <fmt/format.h>

#include <cmath>
#include <set>

#include "commands.h"
#include "common.h"

namespace zt {

namespace {

struct Summary {
  std::string file;
  int64_t bytes;
  uint64_t events;
  unsigned contexts;
  double start;
  double end;
  std::set<int> processors;
  int64_t kernelErrors;  // -1: the plug-in keeps no count
};

// Over a time range, the events in it and the times of the first and last
// of them; over the whole log, what the event base says.
Summary summarize(const Logs& logs, std::size_t i, const Range& range, bool ranged) {
  const ZTEventBase& eb = logs.base(i);
  Summary s{logs.file(i),   logs.bytes(i), 0,  eb.size(),
            eb.startTime(), eb.endTime(),  {}, eb.loadReport().kernelErrors};
  if (ranged) {
    s.start = HUGE_VAL;
    s.end = -HUGE_VAL;
  }
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext c = *it;
    s.processors.insert(c.cpuId());
    if (!ranged) continue;
    Span span = spanOf(c, range);
    if (span.size() == 0) continue;
    s.events += span.size();
    s.start = std::min(s.start, c[span.first].timeStamp());
    s.end = std::max(s.end, c[span.last - 1].timeStamp());
  }
  if (!ranged) s.events = static_cast<unsigned>(eb.numEvents());
  if (s.events == 0) s.start = s.end = 0.0;
  return s;
}

std::string processorsText(const std::set<int>& processors) {
  std::string text;
  for (int p : processors) text += (text.empty() ? "" : ",") + std::to_string(p);
  return text;
}

void run(const LogOptions& options) {
  const Range range = rangeOf(options);
  const bool ranged = !options.from.empty() || !options.to.empty();
  Logs logs(options, Logs::OneAtATime{});
  std::vector<Summary> summaries;
  logs.each([&](std::size_t i) { summaries.push_back(summarize(logs, i, range, ranged)); });

  Out out;
  switch (options.format()) {
    case Format::kJson: {
      nlohmann::ordered_json all = nlohmann::ordered_json::array();
      for (const Summary& s : summaries) {
        nlohmann::ordered_json processor;
        if (s.processors.size() == 1)
          processor = *s.processors.begin();
        else
          processor = std::vector<int>(s.processors.begin(), s.processors.end());
        all.push_back({{"file", s.file},
                       {"bytes", s.bytes},
                       {"events", s.events},
                       {"contexts", s.contexts},
                       {"start", s.start},
                       {"end", s.end},
                       {"duration", s.end - s.start},
                       {"processor", processor}});
        if (s.kernelErrors >= 0) all.back()["kernelErrors"] = s.kernelErrors;
      }
      jsonPrint(out, all.size() == 1 ? all[0] : all);
      break;
    }
    case Format::kCsv: {
      Table table({{"file", false},
                   {"bytes", true},
                   {"events", true},
                   {"contexts", true},
                   {"start", true},
                   {"end", true},
                   {"duration", true},
                   {"processor", false},
                   {"kernelErrors", true}});
      for (const Summary& s : summaries)
        table.add({s.file, std::to_string(s.bytes), std::to_string(s.events), std::to_string(s.contexts),
                   timeText(s.start), timeText(s.end), timeText(s.end - s.start),
                   processorsText(s.processors),
                   s.kernelErrors >= 0 ? std::to_string(s.kernelErrors) : std::string()});
      table.print(out, Format::kCsv);
      break;
    }
    case Format::kTable: {
      bool first = true;
      for (const Summary& s : summaries) {
        if (!first) out.lineEnd();
        first = false;
        auto line = [&](const char* key, const std::string& value) {
          out.write(fmt::format("{:<10} {}", key, value));
          out.lineEnd();
        };
        line("file", s.file);
        line("bytes", std::to_string(s.bytes));
        line("events", std::to_string(s.events));
        line("contexts", std::to_string(s.contexts));
        line("start", timeText(s.start));
        line("end", timeText(s.end));
        line("duration", timeText(s.end - s.start));
        line(s.processors.size() == 1 ? "processor" : "processors", processorsText(s.processors));
        if (s.kernelErrors >= 0) line("errors", std::to_string(s.kernelErrors));
      }
      out.flush();
      break;
    }
  }
}

}  // namespace

void addInfoCommand(CLI::App& app) {
  auto options = std::make_shared<LogOptions>();
  CLI::App* command = app.add_subcommand(
      "info", "the summary of each log: file, bytes, events, contexts, start, end, duration, processor");
  logOptionsAdd(command, *options);
  command->callback([options] { run(*options); });
}

}  // namespace zt
