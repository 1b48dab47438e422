// zt stats LOG...: the taskstats pack's table (events, switches in, time
// running, longest run) for every or the chosen contexts over [from, to].
#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "commands.h"
#include "common.h"

namespace zt {

namespace {

struct Options : LogOptions {
  std::vector<std::string> contexts;
};

// A cell of the pack's table as the kind its column holds; text that is
// not of that kind stays text.
Cell typed(const std::string& text, ZTAnalysisPack::CellKind kind) {
  if (kind == ZTAnalysisPack::kText || text.empty()) return Cell::ofText(text);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  if (kind == ZTAnalysisPack::kInteger) {
    const long long n = std::strtoll(begin, &end, 10);
    if (*end == '\0' && errno == 0) return Cell::ofNumber(n, text, text);
  } else {
    const double d = std::strtod(begin, &end);
    if (*end == '\0' && errno == 0 && std::isfinite(d)) return Cell::ofNumber(d, text, text);
  }
  return Cell::ofText(text);
}

void run(const Options& options) {
  const Range range = rangeOf(options);
  Logs logs(options);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, false);
  const std::string path = packPath("taskstats");

  std::vector<Table::Column> columns;
  std::vector<std::vector<Cell>> rows;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const ZTEventBase& eb = logs.base(i);
    if (chosen[i].empty()) continue;
    ZTAnalysisPack pack(&eb);
    if (!pack.analysisPackLoad(path)) throw Failure{path, "not an analysis pack that can be loaded"};
    const double from = std::isfinite(range.from) ? range.from : eb.startTime();
    const double to = std::isfinite(range.to) ? range.to : eb.endTime();
    if (!pack.perform(from, to, chosen[i])) throw Failure{logs.file(i), "the taskstats pack failed"};
    const std::vector<std::vector<std::string>> cells = pack.cells();
    if (cells.empty()) throw Failure{logs.file(i), "the taskstats pack gave no table"};
    columns.clear();
    for (std::size_t c = 0; c < cells[0].size(); ++c)
      columns.push_back({cells[0][c], pack.columnKind(static_cast<int>(c)) != ZTAnalysisPack::kText});
    for (std::size_t r = 1; r < cells.size(); ++r) {
      // The row's context, as the pack names it, gives the label that
      // tells the logs apart.
      const ZTContext context = pack.rowContext(static_cast<int>(r));
      std::vector<Cell> row;
      for (std::size_t c = 0; c < cells[r].size(); ++c) {
        if (c == 0 && !!context) {
          row.push_back(Cell::ofText(logs.label(i, context)));
          continue;
        }
        row.push_back(typed(cells[r][c], pack.columnKind(static_cast<int>(c))));
      }
      rows.push_back(std::move(row));
    }
  }

  Report report(columns);
  for (auto& row : rows) report.add(std::move(row));
  Out out;
  report.print(out, options.format());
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
