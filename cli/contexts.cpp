// zt contexts LOG...: one row per context in the event base's order (or
// sorted by name, priority or events), with its task id, priority and
// number of events.
#include <fmt/format.h>

#include <algorithm>

#include "commands.h"
#include "common.h"

namespace zt {

namespace {

struct Options : LogOptions {
  // Empty without --sort, which matches no branch in run and leaves the rows in load order.
  std::string sort;
};

// Holds copies, since a row outlives the log it came from.
struct Row {
  std::string name;
  unsigned taskId;
  // A smaller number is more urgent, so --sort priority sorts ascending.
  int priority;
  unsigned events;
};

void run(const Options& options) {
  // Comes before any loading, so a malformed --from or --to fails at once.
  const Range range = rangeOf(options);
  // Sharing one interpreter is allowed because no analysis pack runs here.
  Logs logs(options, Logs::kOneAtATime, true);
  std::vector<Row> rows;
  logs.each([&](std::size_t i) {
    const ZTEventBase& eb = logs.base(i);
    for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
      ZTContext c = *it;
      // A context without events in the range still gets its row, with 0.
      rows.push_back({logs.label(i, c), c.taskId(), c.priority(), spanOf(c, range).size()});
    }
  });
  // Stable sorts: equal rows keep the event base's order.
  if (options.sort == "name")
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  else if (options.sort == "priority")
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.priority < b.priority; });
  else if (options.sort == "events")
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.events > b.events; });

  // Task id 16 shows as 0x00000010 in the table, but as 16 in CSV and JSON.
  Report report({{"name", false}, {"taskId", false}, {"priority", true}, {"events", true}});
  for (const Row& r : rows)
    report.add({Cell::ofText(r.name),
                Cell::ofNumber(r.taskId, fmt::format("0x{:08x}", r.taskId), std::to_string(r.taskId)),
                Cell::ofInteger(r.priority), Cell::ofInteger(r.events)});
  // Printing starts after every log has loaded, so a failing log leaves no partial table.
  Out out;
  report.print(out, options.format());
}

}  // namespace

void addContextsCommand(CLI::App& app) {
  // Shared with the callback, because parsing fills and reads the options after this function has
  // returned.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "contexts", "one row per context: name, task id, priority and events (in the time range)");
  logOptionsAdd(command, *options);
  command->add_option("--sort", options->sort, "name, priority (most urgent first) or events (most first)")
      ->type_name("KEY")
      ->check(CLI::IsMember({"name", "priority", "events"}));
  command->callback([options] { run(*options); });
}

}  // namespace zt
