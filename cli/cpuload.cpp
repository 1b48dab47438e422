// zt cpuload LOG...: the cpuload pack's share of processor time that the
// chosen contexts (by default all but the idle one) took, in windows of
// equal length tiling [from, to]: the same windows for every log given.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "commands.h"
#include "common.h"

namespace zt {

namespace {

struct Options : LogOptions {
  std::vector<std::string> contexts;
  int windows = 100;
};

struct Window {
  std::string log;
  double start;
  double end;
  int load;  // hundredths of a percent
};

void run(const Options& options) {
  const Range range = rangeOf(options);
  Logs logs(options);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, true);
  const std::string path = packPath("cpuload");

  // One time axis: every log is measured in the same windows, which tile
  // the range from the earliest start to the latest end of the logs.
  double from = range.from, to = range.to;
  if (!std::isfinite(from)) {
    from = HUGE_VAL;
    for (std::size_t i = 0; i < logs.size(); ++i) from = std::min(from, logs.base(i).startTime());
  }
  if (!std::isfinite(to)) {
    to = -HUGE_VAL;
    for (std::size_t i = 0; i < logs.size(); ++i) to = std::max(to, logs.base(i).endTime());
  }
  if (!(to > from)) throw Failure{logs.subject(), fmt::format("no time to measure from {} to {}", from, to)};

  std::vector<Window> windows;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const ZTEventBase& eb = logs.base(i);
    if (chosen[i].empty()) continue;
    ZTAnalysisPack pack(&eb);
    if (!pack.analysisPackLoad(path)) throw Failure{path, "not an analysis pack that can be loaded"};
    pack.parameterSet("windows", std::to_string(options.windows));
    if (!pack.perform(from, to, chosen[i])) throw Failure{logs.file(i), "the cpuload pack failed"};
    const std::vector<ZTEventBase::event_value>& values = pack.values();
    for (std::size_t k = 0; k < values.size(); ++k)
      windows.push_back(
          {logs.name(i), values[k].time, k + 1 < values.size() ? values[k + 1].time : to, values[k].value});
  }

  const bool several = logs.size() > 1;
  std::vector<Table::Column> columns;
  if (several) columns.push_back({"log", false});
  columns.push_back({"start", true});
  columns.push_back({"end", true});
  columns.push_back({"cpuload", true});
  Report report(columns);
  for (const Window& w : windows) {
    std::vector<Cell> row;
    if (several) row.push_back(Cell::ofText(w.log));
    row.push_back(Cell::ofSeconds(w.start));
    row.push_back(Cell::ofSeconds(w.end));
    const double percent = w.load / 100.0;
    row.push_back(Cell::ofNumber(percent, fmt::format("{:.2f} %", percent), fmt::format("{:.2f}", percent)));
    report.add(row);
  }
  Out out;
  report.print(out, options.format());
}

}  // namespace

void addCpuloadCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "cpuload", "the share of processor time the contexts took (percent), in windows tiling [from, to]");
  logOptionsAdd(command, *options);
  command
      ->add_option("-c,--context", options->contexts,
                   "count this context, NAME or LOG:NAME (default: all but idle); repeat the option (-c a -c "
                   "b) or give a comma list (-c a,b)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  command->add_option("-w,--windows", options->windows, "number of windows (default 100)")
      ->type_name("N")
      ->check(wholeIn(1, 1000000));
  command->callback([options] { run(*options); });
}

}  // namespace zt
