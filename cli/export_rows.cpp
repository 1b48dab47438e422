// zt export's row formats: the lines of zt events (time, context, type,
// name, text) as CSV (RFC 4180, CR LF, a header row) or as JSON lines (an
// object a line), byte for byte what zt events --csv and --json print for
// the same logs and filters, for engines that take a table. The walk is
// zt events' own: each log's chosen contexts merged in the cursor's order,
// the logs merged by time (the log given first at equal times).
#include "export_rows.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "os.h"

namespace zt {

void rowsExport(const RowOptions& options, const Logs& logs, OutputFile& out, RowFormat format) {
  const Range range = rangeOf(options.log);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, false);

  struct Walk {
    std::size_t log;
    std::unique_ptr<ZTEventMerge> merge;
    std::vector<char> typeWanted;  // by type; empty: every type
    std::vector<std::string> names;
    std::vector<char> named;
    std::unordered_map<const CContext*, std::string> labels;
  };
  std::vector<Walk> walks;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const ZTEventBase& eb = logs.base(i);
    Walk w{i, nullptr, {}, std::vector<std::string>(65536), std::vector<char>(65536, 0), {}};
    if (!options.types.empty()) {
      w.typeWanted.assign(65536, 0);
      for (const std::string& word : options.types)
        for (uint16_t t : eventTypesOf(word, eb, logs.file(i))) w.typeWanted[t] = 1;
    }
    if (chosen[i].empty()) continue;
    for (const ZTContext& c : chosen[i]) w.labels[c.core()] = logs.label(i, c);
    w.merge = std::make_unique<ZTEventMerge>(eb, chosen[i], range.from, range.to);
    walks.push_back(std::move(w));
  }

  if (format == RowFormat::kCsv) out.write("time,context,type,name,text\r\n");
  unsigned sinceCheck = 0;
  std::string line;
  ZTCtxIter position;
  for (;;) {
    Walk* from = nullptr;
    double best = 0;
    for (Walk& w : walks) {
      double t;
      if (w.merge->nextTime(&t) && (!from || t < best)) {
        from = &w;
        best = t;
      }
    }
    if (!from) break;
    if (++sinceCheck == 4096) {
      sinceCheck = 0;
      if (os::interrupted()) throw Interrupted{};
    }
    from->merge->next(&position);
    const ZTEventBase& eb = logs.base(from->log);
    const ZTEvent event = *position;
    const uint16_t type = event.type();
    if (!from->typeWanted.empty() && !from->typeWanted[type]) continue;
    if (!from->named[type]) {
      from->named[type] = 1;
      from->names[type] = eb.eventAsString(event, "%n");
    }
    const std::string& name = from->names[type];
    const std::string& label = from->labels[position.context().core()];
    const char* text = eb.eventAsString(event);
    if (format == RowFormat::kCsv) {
      line = fmt::format("{},{},{},{},{}\r\n", timeText(event.timeStamp()), csvField(label), type,
                         csvField(name), csvField(text));
    } else {
      nlohmann::ordered_json object = {
          {"time", event.timeStamp()}, {"context", label}, {"type", type}, {"name", name}, {"text", text}};
      line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      line += '\n';
    }
    out.write(line);
  }
}

}  // namespace zt
