// zt stats LOG...: the taskstats pack's table (events, switches in, time
// running, longest run) for every or the chosen contexts over [from, to].
#include <fmt/format.h>

#include <cmath>

#include "commands.h"
#include "common.h"

namespace zt {

namespace {

struct Options : LogOptions {
  std::vector<std::string> contexts;
};

void run(const Options& options) {
  const Range range = rangeOf(options);
  Logs logs(options);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, false);
  const std::string path = packPath("taskstats");

  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const ZTEventBase& eb = logs.base(i);
    if (chosen[i].empty()) continue;
    ZTAnalysisPack pack(&eb);
    if (!pack.analysisPackLoad(path)) throw Failure{path, "not an analysis pack that can be loaded"};
    const double from = std::isfinite(range.from) ? range.from : eb.startTime();
    const double to = std::isfinite(range.to) ? range.to : eb.endTime();
    if (!pack.perform(from, to, chosen[i])) throw Failure{logs.file(i), "the taskstats pack failed"};
    std::vector<std::vector<std::string>> cells = pack.cells();
    if (cells.empty()) throw Failure{logs.file(i), "the taskstats pack gave no table"};
    header = cells[0];
    // One row per chosen context, in the order given: the name becomes the
    // label that tells the logs apart.
    for (std::size_t r = 1; r < cells.size(); ++r) {
      if (r - 1 < chosen[i].size() && !cells[r].empty()) cells[r][0] = logs.label(i, chosen[i][r - 1]);
      rows.push_back(cells[r]);
    }
  }

  Out out;
  if (options.format() == Format::kJson) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
      nlohmann::ordered_json object;
      for (std::size_t c = 0; c < header.size() && c < row.size(); ++c)
        object[header[c]] = c == 0 ? nlohmann::ordered_json(row[c]) : jsonCell(row[c]);
      all.push_back(object);
    }
    jsonPrint(out, all);
    return;
  }
  std::vector<Table::Column> columns;
  for (std::size_t c = 0; c < header.size(); ++c) columns.push_back({header[c], c > 0});
  Table table(columns);
  for (auto& row : rows) table.add(row);
  table.print(out, options.format());
}

}  // namespace

void addStatsCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "stats", "per context over [from, to]: events, switches in, seconds running, longest run");
  logOptionsAdd(command, *options);
  command
      ->add_option(
          "-c,--context", options->contexts,
          "only this context, NAME or LOG:NAME; repeat the option (-c a -c b) or give a comma list (-c a,b)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  command->callback([options] { run(*options); });
}

}  // namespace zt
