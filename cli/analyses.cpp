// zt latency, irq, waits, inversions, values and diff: the timing analyses
// of ZTAnalyses (dazazi/zt_analyses.h, docs/analyses.md) as tables, CSV or
// JSON. Lists of items (--instances, --occurrences ...) are written as the
// walk finds them with --csv and --json; an aligned table waits for the end.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>

#include "commands.h"
#include "common.h"

namespace zt {

namespace {

// One cell: a number (NaN: not known, null in JSON, "-" in a table), a
// time or a text.
struct Field {
  // The kind decides how fieldText and fieldJson print the cell. kNumber and kTime read number,
  // while kText reads text alone, so the number of 0 that txt stores is never shown.
  enum Kind { kNumber, kTime, kText } kind;
  double number;
  std::string text;
};
Field num(double v) { return Field{Field::kNumber, v, {}}; }
Field sec(double v) { return Field{Field::kTime, v, {}}; }
Field txt(std::string s) { return Field{Field::kText, 0, std::move(s)}; }
Field hex(uint32_t v) { return txt(fmt::format("0x{:08x}", v)); }

// The text of a cell for tables and CSV. The order of the tests matters: a text cell returns
// before its number is looked at, and NaN is caught before it could reach timeText or the
// formatting below.
std::string fieldText(const Field& c) {
  if (c.kind == Field::kText) return c.text;
  if (std::isnan(c.number)) return "-";
  if (c.kind == Field::kTime) return timeText(c.number);
  // Whole numbers such as counts skip the fixed decimals, while a ratio of 1.5 falls through and
  // prints as 1.500000. The bound of 1e15 sends very large values and infinities to the fixed form
  // as well.
  if (c.number == std::floor(c.number) && std::fabs(c.number) < 1e15) return fmt::format("{}", c.number);
  return fmt::format("{:.6f}", c.number);
}

// Unlike fieldText, this keeps numbers as JSON numbers: a time goes out as its raw value and not
// as timeText would write it. NaN has no form in JSON and becomes null.
nlohmann::ordered_json fieldJson(const Field& c) {
  if (c.kind == Field::kText) return c.text;
  if (std::isnan(c.number)) return nullptr;
  // A count of 12 is written as 12, not 12.0. Only kNumber is converted, so a time that happens to
  // be whole stays a floating-point value. The bound keeps the cast to int64_t in range; it also
  // refuses infinity, which equals its own floor.
  if (c.kind == Field::kNumber && c.number == std::floor(c.number) && std::fabs(c.number) < 1e15)
    return static_cast<int64_t>(c.number);
  return c.number;
}

// Rows of one shape, out as they come where the format allows it.
class Rows {
 public:
  // CSV and JSON start their output here, before any row is known: CSV with its header line, JSON
  // with the opening bracket. A table writes nothing until end(). The calls must be one
  // construction, any number of add(), then one end().
  Rows(Out& out, Format format, std::vector<std::string> names, std::vector<bool> right)
      : out_(out), format_(format), names_(std::move(names)), table_(columns(right)) {
    if (format_ == Format::kCsv) {
      std::string line;
      for (std::size_t c = 0; c < names_.size(); ++c) line += (c ? "," : "") + csvField(names_[c]);
      out_.write(line + "\r\n");
    } else if (format_ == Format::kJson) {
      out_.write("[");
    }
  }

  // Cells are matched to columns by position alone, so a caller must push them in the order of the
  // names given to makeRows. CSV and JSON rows are written at once; table rows are kept, since the
  // column widths depend on all of them.
  void add(const std::vector<Field>& cells) {
    if (format_ == Format::kCsv) {
      std::string line;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        // Unknown numbers are empty fields in CSV.
        bool unknown = cells[c].kind != Field::kText && std::isnan(cells[c].number);
        // The unknown case has to be settled before fieldText is called, which would turn NaN into
        // "-". A text cell that really holds "-" is still written as it is.
        line += (c ? "," : "") + (unknown ? std::string() : csvField(fieldText(cells[c])));
      }
      out_.write(line + "\r\n");
    } else if (format_ == Format::kJson) {
      nlohmann::ordered_json object;
      for (std::size_t c = 0; c < cells.size() && c < names_.size(); ++c)
        object[names_[c]] = fieldJson(cells[c]);
      // The separator goes in front of a row, because at this point nobody knows whether another
      // will follow. The first row gets only a line break and later ones a comma too, so no comma
      // is left before the closing bracket.
      out_.write((count_ ? ",\n" : "\n") + object.dump());
    } else {
      std::vector<std::string> row;
      for (const Field& c : cells) row.push_back(fieldText(c));
      table_.add(std::move(row));
    }
    ++count_;
  }

  // Closes what the constructor opened. With no rows the JSON output is the opening bracket
  // followed directly by "]", an empty array, and CSV is its header alone. This is also where a
  // table is first printed.
  void end() {
    if (format_ == Format::kJson)
      out_.write(count_ ? "\n]\n" : "]\n");
    else if (format_ == Format::kTable)
      table_.print(out_, format_);
    out_.flush();
  }

 private:
  // Called from the constructor's initializer list while table_ is being built, so it may use only
  // members declared before table_. A column beyond the end of right gets the flag false.
  std::vector<Table::Column> columns(const std::vector<bool>& right) const {
    std::vector<Table::Column> c;
    for (std::size_t i = 0; i < names_.size(); ++i) c.push_back({names_[i], i < right.size() && right[i]});
    return c;
  }

  // Held by reference: the Out must outlive the Rows. The commands declare their Out first for
  // this reason.
  Out& out_;
  Format format_;
  std::vector<std::string> names_;
  // Must stay declared after names_. Members are initialized in the order of declaration, and the
  // initializer of table_ calls columns(), which reads names_.
  Table table_;
  std::size_t count_ = 0;
};

// Column names and alignment in one list: a leading '<' aligns left.
Rows makeRows(Out& out, Format format, std::initializer_list<const char*> columns) {
  std::vector<std::string> names;
  std::vector<bool> right;
  for (const char* s : columns) {
    // "<task" becomes the name "task" with the right flag false; "release" keeps its name and gets
    // true. The mark is removed here, so it does not show up in CSV headers or JSON keys.
    bool left = s[0] == '<';
    names.push_back(left ? s + 1 : s);
    right.push_back(!left);
  }
  return Rows(out, format, names, right);
}

struct Options : LogOptions {
  std::vector<std::string> contexts;
};

// Binds the option to options.contexts by reference, so the Options must live until parsing is
// over. Extra arguments are switched off so that each -c takes exactly one word; otherwise a
// vector option would also take the words after it, such as the log's file name.
void contextOption(CLI::App* command, Options& options, const char* what) {
  // A comma list is split by contextsChosen (unless a context has the whole word for its name).
  command
      ->add_option("-c,--context", options.contexts,
                   std::string(what) + "; repeat the option (-c a -c b) or give a comma list (-c a,b)")
      ->type_name("NAME")
      ->allow_extra_args(false);
}

ZTAnalyses::Options analysisOptions(const Options& options, const std::vector<ZTContext>& chosen) {
  ZTAnalyses::Options o;
  const Range range = rangeOf(options);
  o.from = range.from;
  o.to = range.to;
  // Without -c the contexts stay at the default of ZTAnalyses::Options. The test is on the words
  // the user typed and not on chosen, so both cases remain distinct.
  if (!options.contexts.empty()) o.contexts = chosen;
  return o;
}

// Runs the analyses over every log, the rows of each to a sink made for it:
// those parts alone (ZTAnalyses::Part) that the command shows.
template <typename Each>
void eachLog(const Options& options, unsigned worst, unsigned parts, Each each) {
  // The logs live for the whole loop, so each may keep references to them during its call, but not
  // after eachLog has returned. chosen runs parallel to the logs: entry i holds the contexts that
  // -c selected in log i.
  Logs logs(options);
  const std::vector<std::vector<ZTContext>> chosen = contextsChosen(logs, options.contexts, false);
  for (std::size_t i = 0; i < logs.size(); ++i) {
    // With several logs a name may exist in only some of them. A log without a match is skipped
    // and adds no rows, instead of being analysed with an empty context list.
    if (!options.contexts.empty() && chosen[i].empty()) continue;
    ZTAnalyses::Options o = analysisOptions(options, chosen[i]);
    o.worst = worst;
    o.parts = parts;
    each(logs, i, o);
  }
}

// Adds six cells when full is set (min, mean, p50, p90, p99, max) and four otherwise (min, mean,
// p99, max). The column lists of the callers repeat this order, so a change here has to be made in
// each of those lists too.
void distributionCells(std::vector<Field>& row, const ZTDistribution& d, bool full) {
  row.push_back(sec(d.min()));
  row.push_back(sec(d.mean()));
  if (full) {
    row.push_back(sec(d.percentile(50)));
    row.push_back(sec(d.percentile(90)));
  }
  row.push_back(sec(d.percentile(99)));
  row.push_back(sec(d.max()));
}

// One row for instanceRows: thirteen cells, in the order of its thirteen columns. The object cell
// is filled only if the instance ended with taskPend; for other end reasons it is an empty text,
// not a zero address.
std::vector<Field> instanceCells(const Logs& logs, std::size_t i, const ZTInstance& r) {
  return {txt(logs.label(i, r.task)),
          sec(r.release),
          sec(r.start),
          sec(r.end),
          sec(r.response),
          sec(r.execution),
          sec(r.interrupted),
          sec(r.waiting),
          sec(r.startDelay),
          num(r.preemptions),
          txt(r.endReason),
          txt(r.endReason == "taskPend" ? fmt::format("0x{:08x}", r.endObject) : std::string()),
          txt(r.partial ? "yes" : "no")};
}

Rows instanceRows(Out& out, Format format) {
  return makeRows(out, format,
                  {"<task", "release", "start", "end", "response", "execution", "interrupted", "waiting",
                   "startDelay", "preemptions", "<endReason", "<object", "<partial"});
}

// --- zt latency ---

struct LatencyOptions : Options {
  bool instances = false;
  unsigned worst = 0;
};

// Three outputs, tested in this order: --instances, --worst, then the summary per task. If both
// options are given, --instances wins. Only the first can write rows during the walk; the other
// two read results that are complete after run().
void latency(const LatencyOptions& options) {
  Out out;
  const Format format = options.format();
  if (options.instances) {
    Rows rows = instanceRows(out, format);
    eachLog(options, 0, ZTAnalyses::kInstances,
            [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
              // A local class cannot use the variables of the function around it, so the sink
              // carries a std::function, and the lambda stored there captures rows, logs and i.
              // Capturing by reference works because run() returns before any of them goes out of
              // scope.
              struct Sink : ZTAnalysisSink {
                std::function<void(const ZTInstance&)> f;
                void instance(const ZTInstance& r) override { f(r); }
              } sink;
              sink.f = [&](const ZTInstance& r) { rows.add(instanceCells(logs, i, r)); };
              ZTAnalyses(logs.base(i), o).run(&sink);
            });
    rows.end();
    return;
  }
  if (options.worst) {
    Rows rows = instanceRows(out, format);
    eachLog(options, options.worst, ZTAnalyses::kInstances,
            [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
              // The analysis needs a name here, as its results are read back after run(). The walk
              // has to be over before the N largest responses of a task are settled.
              ZTAnalyses a(logs.base(i), o);
              a.run();
              for (const auto& t : a.tasks())
                for (const ZTInstance& r : t.worst) rows.add(instanceCells(logs, i, r));
            });
    rows.end();
    return;
  }
  Rows rows = makeRows(
      out, format, {"<task",          "instances",       "partial",        "response.min",   "response.mean",
                    "response.p50",   "response.p90",    "response.p99",   "response.max",   "execution.min",
                    "execution.mean", "execution.p50",   "execution.p90",  "execution.p99",  "execution.max",
                    "startDelay.min", "startDelay.mean", "startDelay.p50", "startDelay.p90", "startDelay.p99",
                    "startDelay.max", "worstRelease"});
  eachLog(options, 0, ZTAnalyses::kInstances,
          [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
            ZTAnalyses a(logs.base(i), o);
            a.run();
            for (const auto& t : a.tasks()) {
              // Tasks with neither a complete nor a partial instance in the range get no row. A
              // task with partial instances alone is still listed, so that its partial count is
              // seen.
              if (!t.instances() && !t.partial) continue;
              // Twenty-two cells in all: three here, six for each of the three distributions, and
              // worstRelease at the end, matching the column list above.
              std::vector<Field> row = {txt(logs.label(i, t.task)), num(static_cast<double>(t.instances())),
                                        num(static_cast<double>(t.partial))};
              distributionCells(row, t.response, true);
              distributionCells(row, t.execution, true);
              distributionCells(row, t.startDelay, true);
              row.push_back(sec(t.worstRelease));
              rows.add(row);
            }
          });
  rows.end();
}

// --- zt irq ---

struct IrqOptions : Options {
  bool occurrences = false;
  bool wakeups = false;
  bool byTask = false;
};

// The lists come before --by-task, and --by-task before the summary per level. Between the two
// lists --occurrences wins, and both the column set and the callback are chosen by that same flag,
// so they have to be changed together.
void irq(const IrqOptions& options) {
  Out out;
  const Format format = options.format();
  if (options.occurrences || options.wakeups) {
    Rows rows =
        options.occurrences
            ? makeRows(out, format, {"<level", "enter", "exit", "duration", "self", "depth", "<partial"})
            : makeRows(out, format, {"<level", "<task", "enter", "ready", "run", "latency", "<partial"});
    eachLog(options, 0, ZTAnalyses::kInterrupts,
            [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
              // One sink type serves both lists. Only the callback for the chosen list is set, and
              // the tests matter because calling an empty std::function throws
              // std::bad_function_call.
              struct Sink : ZTAnalysisSink {
                std::function<void(const ZTIrqOccurrence&)> occurrence;
                std::function<void(const ZTWakeup&)> wake;
                void irq(const ZTIrqOccurrence& r) override {
                  if (occurrence) occurrence(r);
                }
                void wakeup(const ZTWakeup& r) override {
                  if (wake) wake(r);
                }
              } sink;
              if (options.occurrences)
                sink.occurrence = [&](const ZTIrqOccurrence& r) {
                  rows.add({txt(logs.label(i, r.level)), sec(r.enter), sec(r.exit), sec(r.duration),
                            sec(r.self), num(r.depth), txt(r.partial ? "yes" : "no")});
                };
              else
                sink.wake = [&](const ZTWakeup& r) {
                  rows.add({txt(logs.label(i, r.level)), txt(logs.label(i, r.task)), sec(r.enter),
                            sec(r.ready), sec(r.run), sec(r.latency), txt(r.partial ? "yes" : "no")});
                };
              ZTAnalyses(logs.base(i), o).run(&sink);
            });
    rows.end();
    return;
  }
  if (options.byTask) {
    Rows rows = makeRows(
        out, format,
        {"<task", "wakeups", "partial", "latency.min", "latency.mean", "latency.p99", "latency.max"});
    eachLog(options, 0, ZTAnalyses::kInterrupts,
            [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
              ZTAnalyses a(logs.base(i), o);
              a.run();
              // These latencies are grouped by the task that was readied, while the summary
              // further down groups them by interrupt level. Each row has seven cells: three
              // counted here and the four of the short distribution.
              for (const auto& w : a.wakeupsByTask()) {
                std::vector<Field> row = {txt(logs.label(i, w.task)),
                                          num(static_cast<double>(w.latency.count())),
                                          num(static_cast<double>(w.partial))};
                distributionCells(row, w.latency, false);
                rows.add(row);
              }
            });
    rows.end();
    return;
  }
  Rows rows = makeRows(out, format,
                       {"<level", "occurrences", "partial", "maxDepth", "duration.min", "duration.mean",
                        "duration.p99", "duration.max", "self.min", "self.mean", "self.p99", "self.max",
                        "wakeups", "wakeup.min", "wakeup.mean", "wakeup.p99", "wakeup.max"});
  eachLog(options, 0, ZTAnalyses::kInterrupts,
          [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
            ZTAnalyses a(logs.base(i), o);
            a.run();
            for (const auto& l : a.levels()) {
              std::vector<Field> row = {txt(logs.label(i, l.level)),
                                        num(static_cast<double>(l.occurrences())),
                                        num(static_cast<double>(l.partial)), num(l.maxDepth)};
              distributionCells(row, l.duration, false);
              distributionCells(row, l.self, false);
              row.push_back(num(static_cast<double>(l.wakeup.count())));
              distributionCells(row, l.wakeup, false);
              rows.add(row);
            }
          });
  rows.end();
}

// --- zt waits ---

struct WaitsOptions : Options {
  bool list = false;
};

void waits(const WaitsOptions& options) {
  Out out;
  const Format format = options.format();
  // In the summary a row starts with an object address, which does not tell the log it came from.
  // With more than one file a log column is therefore put in front. The --list rows start with a
  // task labelled for its log and need no such column.
  const bool several = options.files.size() > 1;
  if (options.list) {
    Rows rows = makeRows(out, format,
                         {"<task", "<object", "<kind", "pend", "end", "duration", "<endReason", "<partial"});
    eachLog(options, 0, ZTAnalyses::kWaits,
            [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
              struct Sink : ZTAnalysisSink {
                std::function<void(const ZTWait&)> f;
                void wait(const ZTWait& r) override { f(r); }
              } sink;
              sink.f = [&](const ZTWait& r) {
                rows.add({txt(logs.label(i, r.task)), hex(r.object), txt(r.kind), sec(r.pend), sec(r.end),
                          sec(r.duration), txt(r.endReason), txt(r.partial ? "yes" : "no")});
              };
              ZTAnalyses(logs.base(i), o).run(&sink);
            });
    rows.end();
    return;
  }
  Rows rows = several ? makeRows(out, format,
                                 {"<log", "<object", "<kind", "waits", "partial", "tasks", "total", "mean",
                                  "max", "longestPend"})
                      : makeRows(out, format,
                                 {"<object", "<kind", "waits", "partial", "tasks", "total", "mean", "max",
                                  "longestPend"});
  eachLog(options, 0, ZTAnalyses::kWaits, [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
    ZTAnalyses a(logs.base(i), o);
    a.run();
    for (const auto& s : a.objects()) {
      std::vector<Field> row;
      // Must follow the same test as the column list above. If only one of the two depended on
      // several, every cell would sit one column off.
      if (several) row.push_back(txt(logs.file(i)));
      row.insert(row.end(), {hex(s.object), txt(s.kind), num(static_cast<double>(s.waits())),
                             num(static_cast<double>(s.partial)), num(s.tasks), sec(s.duration.sum()),
                             sec(s.duration.mean()), sec(s.duration.max()), sec(s.longestPend)});
      rows.add(row);
    }
  });
  rows.end();
}

// --- zt inversions ---

struct InversionOptions : Options {
  bool summary = false;
  bool holds = false;
};

// --summary is tested first and wins over --holds. The list of inversions is the default, and
// --holds swaps it for the list of holds through the same sink type.
void inversions(const InversionOptions& options) {
  Out out;
  const Format format = options.format();
  if (options.summary) {
    Rows rows =
        makeRows(out, format,
                 {"<high", "<mutex", "inversions", "partial", "total", "max", "mediumTotal", "mediumMax"});
    eachLog(options, 0, ZTAnalyses::kMutexes,
            [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
              ZTAnalyses a(logs.base(i), o);
              a.run();
              for (const auto& s : a.inversions())
                rows.add({txt(logs.label(i, s.high)), hex(s.mutex), num(static_cast<double>(s.inversions)),
                          num(static_cast<double>(s.partial)), sec(s.total), sec(s.max), sec(s.mediumTotal),
                          sec(s.mediumMax)});
            });
    rows.end();
    return;
  }
  Rows rows = options.holds
                  ? makeRows(out, format,
                             {"<task", "<mutex", "take", "release", "duration", "<endReason", "<partial"})
                  : makeRows(out, format,
                             {"<high", "<low", "<mutex", "start", "end", "duration", "blocked", "medium",
                              "<mediumTasks", "<partial"});
  eachLog(options, 0, ZTAnalyses::kMutexes,
          [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
            struct Sink : ZTAnalysisSink {
              std::function<void(const ZTInversion&)> inv;
              std::function<void(const ZTHold&)> held;
              void inversion(const ZTInversion& r) override {
                if (inv) inv(r);
              }
              void hold(const ZTHold& r) override {
                if (held) held(r);
              }
            } sink;
            // The same flag chose the columns above: seven for a hold, ten for an inversion. Only
            // one callback is set, and the sink ignores the other kind of record.
            if (options.holds)
              sink.held = [&](const ZTHold& r) {
                rows.add({txt(logs.label(i, r.task)), hex(r.mutex), sec(r.take), sec(r.release),
                          sec(r.duration), txt(r.endReason), txt(r.partial ? "yes" : "no")});
              };
            else
              sink.inv = [&](const ZTInversion& r) {
                // The tasks share one cell, their names separated by a space: t1 and t2 give "t1
                // t2". With no such task the cell is an empty text.
                std::string names;
                for (const ZTContext& m : r.mediumTasks)
                  names += std::string(names.empty() ? "" : " ") + m.name();
                rows.add({txt(logs.label(i, r.high)), txt(logs.label(i, r.low)), hex(r.mutex), sec(r.start),
                          sec(r.end), sec(r.duration), sec(r.blocked), sec(r.medium), txt(names),
                          txt(r.partial ? "yes" : "no")});
              };
            ZTAnalyses(logs.base(i), o).run(&sink);
          });
  rows.end();
}

// --- zt values ---

void values(const Options& options) {
  Out out;
  Rows rows = makeRows(out, options.format(), {"<context", "<type", "time", "addr", "size", "data"});
  eachLog(options, 0, ZTAnalyses::kValues,
          [&](const Logs& logs, std::size_t i, const ZTAnalyses::Options& o) {
            struct Sink : ZTAnalysisSink {
              std::function<void(const ZTValuePoint&)> f;
              void value(const ZTValuePoint& r) override { f(r); }
            } sink;
            sink.f = [&](const ZTValuePoint& r) {
              // User event types are shown relative to 40000, so type 40005 is printed as user5.
              rows.add({txt(logs.label(i, r.context)), txt(fmt::format("user{}", r.type - 40000)),
                        sec(r.time), num(r.addr), num(r.size), num(r.data)});
            };
            ZTAnalyses(logs.base(i), o).run(&sink);
          });
  rows.end();
}

// --- zt diff ---

struct DiffOptions : Options {
  std::vector<std::string> failIf;
};

struct Metric {
  std::string kind;  // "task" or "irq"
  std::string name;
  std::string metric;
  // The figures of the first and the second log. NaN stands for a side that lacks the task, the
  // level or the figure.
  double a, b;
};

// One side's figures, by kind and name (several contexts of one name, as
// tasks made again, count together where counting makes sense).
std::map<std::pair<std::string, std::string>, std::map<std::string, double>> figures(const ZTAnalyses& a) {
  // Kind is part of the key, so a task and an interrupt level with the same name stay separate
  // entries. The inner map goes from metric name to value, and its keys must be spelled as in
  // kTaskMetrics and kIrqMetrics.
  std::map<std::pair<std::string, std::string>, std::map<std::string, double>> out;
  const double span = a.span();
  for (const auto& t : a.tasks()) {
    auto& f = out[{"task", t.task.name()}];
    // A new map entry starts at zero, so the sum is right from the first task of a name on.
    f["instances"] += static_cast<double>(t.instances());
    f["response.p50"] = t.response.percentile(50);
    f["response.p99"] = t.response.percentile(99);
    f["response.max"] = t.response.max();
    f["execution.p50"] = t.execution.percentile(50);
    f["execution.max"] = t.execution.max();
    f["runTime"] += t.runTime;
    // Computed from the sum so far, which makes the last task of a name leave the right share: run
    // times of 2 s and 1 s in a span of 10 s give first 0.2 and then 0.3. An empty span gives NaN
    // and avoids a division by zero.
    f["share"] = span > 0 ? f["runTime"] / span : NAN;
  }
  for (const auto& l : a.levels()) {
    auto& f = out[{"irq", l.level.name()}];
    f["occurrences"] = static_cast<double>(l.occurrences());
    f["duration.p50"] = l.duration.percentile(50);
    f["duration.p99"] = l.duration.percentile(99);
    f["duration.max"] = l.duration.max();
  }
  return out;
}

// This list serves twice: it sets the order of the rows for a task in diff, and it names the
// metrics that ruleParse accepts. A name added here must also be stored by figures(), or its cells
// are NaN on both sides.
const char* const kTaskMetrics[] = {"instances",     "response.p50",  "response.p99", "response.max",
                                    "execution.p50", "execution.max", "runTime",      "share"};
const char* const kIrqMetrics[] = {"occurrences", "duration.p50", "duration.p99", "duration.max"};

// A --fail-if rule: METRIC > LIMIT, where LIMIT is Nx (B / A above N),
// +N (B - A above N seconds) or N (B above N).
struct Rule {
  // The rule as the user typed it, kept for the message when it trips.
  std::string text;
  std::string metric;
  enum { kRatio, kGrowth, kValue } kind;
  double limit;

  // Take A = 0.010 and B = 0.013. "> 1.2x" trips, as the ratio is 1.3; "> +0.005" does not, as the
  // growth is 0.003; "> 0.012" trips on B alone. All comparisons are strict, so a value equal to
  // the limit passes.
  bool trips(const Metric& m) const {
    if (m.metric != metric || std::isnan(m.b)) return false;
    switch (kind) {
      case kRatio:
        // A task or level found only in the second log has NaN for A and cannot trip a ratio or a
        // growth, only a plain limit. A ratio also needs A above zero, which rules out the
        // division by zero.
        return !std::isnan(m.a) && m.a > 0 && m.b / m.a > limit;
      case kGrowth:
        return !std::isnan(m.a) && m.b - m.a > limit;
      default:
        return m.b > limit;
    }
  }
};

Rule ruleParse(const std::string& text) {
  // The groups are the metric, an optional "+", the number and an optional "x". "response.max >
  // 1.2x" gives "response.max", "", "1.2" and "x". The number has no sign of its own, so limits
  // are not negative, and ".5" and "1e-3" are accepted. Being static, the expression is compiled
  // only once.
  static const std::regex form(
      R"(^\s*([A-Za-z][A-Za-z0-9.]*)\s*>\s*(\+?)([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)(x?)\s*$)");
  std::smatch m;
  if (!std::regex_match(text, m, form))
    throw UsageError{fmt::format("--fail-if '{}': not METRIC > Nx, METRIC > +N or METRIC > N", text)};
  // The rule starts as a plain limit, and the suffix or the sign below changes its kind.
  Rule r{text, m[1].str(), Rule::kValue, std::strtod(m[3].str().c_str(), nullptr)};
  // A misspelled metric would match no row, and the check would then pass without a word. It is
  // refused as a usage error instead.
  bool known = false;
  for (const char* k : kTaskMetrics) known |= r.metric == k;
  for (const char* k : kIrqMetrics) known |= r.metric == k;
  if (!known) throw UsageError{fmt::format("--fail-if '{}': unknown metric {}", text, r.metric)};
  // The pattern itself lets "+1.2x" through, so the combination is refused here. After this at
  // most one of the next two tests can apply.
  if (!m[4].str().empty() && !m[2].str().empty())
    throw UsageError{fmt::format("--fail-if '{}': a limit is a ratio or a growth, not both", text)};
  if (!m[4].str().empty()) r.kind = Rule::kRatio;
  if (!m[2].str().empty()) r.kind = Rule::kGrowth;
  return r;
}

void diff(const DiffOptions& options) {
  // Exactly two files, because the first is A and the second is B in every column and rule below.
  if (options.files.size() != 2) throw UsageError{"diff compares two logs: zt diff A.log B.log"};
  std::vector<Rule> rules;
  // Rules are parsed before Logs is built, so a mistake in one is reported before any work on the
  // logs.
  for (const std::string& text : options.failIf) rules.push_back(ruleParse(text));
  Logs logs(options);
  // The contexts given with -c are not put into these options. Both logs are analysed over the
  // same range, and the names are filtered later on the finished figures.
  ZTAnalyses::Options o;
  const Range range = rangeOf(options);
  o.from = range.from;
  o.to = range.to;
  ZTAnalyses a(logs.base(0), o), b(logs.base(1), o);
  a.run();
  b.run();
  auto fa = figures(a), fb = figures(b);
  std::vector<std::pair<std::string, std::string>> keys;
  // The union of both sides: all keys of A, then those that only B has, so nothing is listed
  // twice. The sort mixes the late ones in and orders the rows by kind and then name, with irq
  // before task.
  for (const auto& k : fa) keys.push_back(k.first);
  for (const auto& k : fb)
    if (!fa.count(k.first)) keys.push_back(k.first);
  std::sort(keys.begin(), keys.end());
  // -c a,b is a comma list, unless a task or level has the whole word for its name.
  std::vector<std::string> wanted;
  for (const std::string& word : options.contexts) {
    // Needs the keys of both logs, so a name that contains a comma is recognized even when only
    // one of them has it.
    const bool whole = std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.second == word; });
    if (whole || word.find(',') == std::string::npos) {
      wanted.push_back(word);
      continue;
    }
    // Splits at each comma: "a,b" gives "a" when the comma is found at 1, then at moves to 2 and
    // the rest, "b", is added after the loop.
    std::size_t at = 0;
    for (std::size_t comma; (comma = word.find(',', at)) != std::string::npos; at = comma + 1)
      wanted.push_back(word.substr(at, comma - at));
    wanted.push_back(word.substr(at));
  }
  std::vector<Metric> metrics;
  for (const auto& k : keys) {
    // The comparison uses the name only. A task and an interrupt level of the same name both pass,
    // and a name found in neither log simply adds no rows.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), k.second) == wanted.end()) continue;
    // Looks up one figure of one side, with NaN if the key or the metric is missing. The casts are
    // needed because NAN is a float, and a lambda without a declared return type must return the
    // same type everywhere.
    auto side = [](const auto& all, const auto& key, const char* m) {
      auto it = all.find(key);
      if (it == all.end()) return static_cast<double>(NAN);
      auto v = it->second.find(m);
      return v == it->second.end() ? static_cast<double>(NAN) : v->second;
    };
    if (k.first == "task")
      for (const char* m : kTaskMetrics)
        metrics.push_back({k.first, k.second, m, side(fa, k, m), side(fb, k, m)});
    else
      for (const char* m : kIrqMetrics)
        metrics.push_back({k.first, k.second, m, side(fa, k, m), side(fb, k, m)});
  }

  Out out;
  Rows rows = makeRows(out, options.format(), {"<kind", "<name", "<metric", "A", "B", "B-A", "B/A"});
  std::vector<std::string> tripped;
  for (const Metric& m : metrics) {
    // Counts and the share have no time unit and are printed as plain numbers. The remaining
    // metrics are times, and so is their difference.
    bool counted = m.metric == "instances" || m.metric == "occurrences" || m.metric == "share";
    Field ca = counted ? num(m.a) : sec(m.a), cb = counted ? num(m.b) : sec(m.b);
    Field cd = counted ? num(m.b - m.a) : sec(m.b - m.a);
    // With A = 4 and B = 6 the last two cells are 2 and 1.5. If A is zero the ratio is set to NaN,
    // and if either side is NaN the arithmetic carries it on, so the cell is shown as unknown.
    rows.add({txt(m.kind), txt(m.name), txt(m.metric), ca, cb, cd, num(m.a != 0 ? m.b / m.a : NAN)});
    // Every metric is tried against every rule, so one rule can trip for several tasks, with a
    // message for each.
    for (const Rule& r : rules)
      if (r.trips(m))
        tripped.push_back(fmt::format("{} {}: {} ({} -> {})", m.kind, m.name, r.text, m.a, m.b));
  }
  // The output is completed and flushed before Tripped is thrown, so the whole comparison is there
  // even when a rule fails the command.
  rows.end();
  if (!tripped.empty()) throw Tripped{tripped};
}

}  // namespace

void addAnalysisCommands(CLI::App& app) {
  {
    // The parser holds references into this object, and the callback runs after
    // addAnalysisCommands has returned. The shared pointer copied into the callback keeps the
    // options alive until then; the other commands below do the same.
    auto options = std::make_shared<LatencyOptions>();
    CLI::App* command = app.add_subcommand(
        "latency",
        "task instances: response, execution and start delay per task (min, mean, p50/p90/p99, max)");
    logOptionsAdd(command, *options);
    contextOption(command, *options, "only this task (NAME or LOG:NAME)");
    command->add_flag("--instances", options->instances, "list every instance, as it ends");
    // The range starts at 1, which leaves the default of 0 to mean that the option was not given;
    // latency() relies on that.
    command
        ->add_option("--worst", options->worst, "list the N instances of each task with the largest response")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000000u));
    command->callback([options] { latency(*options); });
  }
  {
    auto options = std::make_shared<IrqOptions>();
    CLI::App* command = app.add_subcommand(
        "irq", "interrupt levels: occurrences, duration, self time, nesting and wake-up latency");
    logOptionsAdd(command, *options);
    contextOption(command, *options, "only this level or readied task (NAME or LOG:NAME)");
    command->add_flag("--occurrences", options->occurrences, "list every occurrence");
    command->add_flag("--wakeups", options->wakeups, "list every wake-up of a task by an interrupt");
    command->add_flag("--by-task", options->byTask, "wake-up latency per readied task");
    command->callback([options] { irq(*options); });
  }
  {
    auto options = std::make_shared<WaitsOptions>();
    CLI::App* command = app.add_subcommand("waits", "waits of tasks on kernel objects, per object");
    logOptionsAdd(command, *options);
    contextOption(command, *options, "only waits of this task (NAME or LOG:NAME)");
    command->add_flag("--list", options->list, "list every wait");
    command->callback([options] { waits(*options); });
  }
  {
    auto options = std::make_shared<InversionOptions>();
    CLI::App* command = app.add_subcommand(
        "inversions", "priority inversions on mutexes: H waits while a less urgent L holds the mutex");
    logOptionsAdd(command, *options);
    contextOption(command, *options, "only inversions of this task as H or L (NAME or LOG:NAME)");
    command->add_flag("--summary", options->summary, "one row per (H, mutex)");
    command->add_flag("--holds", options->holds, "list every hold of a mutex instead");
    command->callback([options] { inversions(*options); });
  }
  {
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("values", "user event values over time (addr, size, data handle)");
    logOptionsAdd(command, *options);
    contextOption(command, *options, "only values stored in this context (NAME or LOG:NAME)");
    command->callback([options] { values(*options); });
  }
  {
    auto options = std::make_shared<DiffOptions>();
    CLI::App* command = app.add_subcommand(
        "diff",
        "compare two logs per task and interrupt level: A, B, B - A, B / A (exit 3 when --fail-if trips)");
    logOptionsAdd(command, *options);
    // diff has its own -c because it filters by bare name across both logs, so the LOG:NAME form
    // of contextOption does not apply.
    command
        ->add_option(
            "-c,--context", options->contexts,
            "only this task or level name; repeat the option (-c a -c b) or give a comma list (-c a,b)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    // Each rule needs its own --fail-if, and the word after a rule is left for the other
    // arguments. In a shell the rule has to be quoted, as its ">" would otherwise redirect the
    // output.
    command
        ->add_option("--fail-if", options->failIf,
                     "'METRIC > 1.2x' (B / A), 'METRIC > +0.001' (B - A, seconds) or 'METRIC > 0.005' (B); "
                     "metrics: instances, response.p50, response.p99, response.max, execution.p50, "
                     "execution.max, runTime, share, occurrences, duration.p50, duration.p99, duration.max")
        ->type_name("RULE")
        ->allow_extra_args(false);
    command->callback([options] { diff(*options); });
  }
}

}  // namespace zt
