// What every zt command shares: the failures and their exit statuses, the
// options of commands that read logs, loading them, and writing tables as
// text, CSV or JSON.
#ifndef ZT_COMMON_H
#define ZT_COMMON_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dazazi/dazazi.h"
#include "import_manifest.h"

struct Tcl_Interp;

namespace zt {

// A failure on the data: "zt: FILE: what", exit status 1. An empty file
// gives "zt: what".
struct Failure {
  std::string file;
  std::string what;
};
// A usage error found after parsing (a time that is not a number ...):
// "zt: what" and the command's usage line, exit status 2.
struct UsageError {
  std::string what;
};
// A check of the data that failed (zt diff --fail-if): each line as
// "zt: line" on the standard error stream, exit status 3.
struct Tripped {
  std::vector<std::string> lines;
};
// Ctrl-C: everything is cleaned up on the way out, exit status 130.
struct Interrupted {};
// The reader of standard output went away: stop at once, quietly.
struct ClosedPipe {};

enum class Format { kTable, kCsv, kJson };

// The options of a command that reads logs.
struct LogOptions {
  std::vector<std::string> files;
  bool quiet = false;
  bool csv = false;
  bool json = false;
  std::string from;
  std::string to;

  Format format() const { return json ? Format::kJson : csv ? Format::kCsv : Format::kTable; }
};

// Adds LOG... and --quiet; withFormats: --csv and --json; withRange:
// --from and --to.
void logOptionsAdd(CLI::App* command, LogOptions& options, bool withFormats = true, bool withRange = true);

// Validators of number options: a finite number in [low, high] (above low
// when lowOpen), or a whole number in [low, high]. Anything else (NaN, an
// infinity, a number out of range or too large for its type, text) is
// refused in one short line that names the range: "--windows: '0' is not a
// whole number from 1 to 1000000".
CLI::Validator realIn(double low, double high, bool lowOpen = false);
CLI::Validator wholeIn(long long low, long long high);
// The number as the validator wholeIn accepts it.
long long wholeParse(const std::string& text);

// A time in seconds as given on the command line; UsageError otherwise.
double timeParse(const std::string& option, const std::string& text);
// Nine decimals, so 1 GHz ticks keep their nanoseconds.
std::string timeText(double seconds);

// The interval [from, to] of the options (unbounded ends: infinities).
struct Range {
  double from;
  double to;
  bool contains(double t) const { return from <= t && t <= to; }
};
Range rangeOf(const LogOptions& options);

// The positions [first, last) of a context's events with from <= time <= to.
struct Span {
  unsigned first;
  unsigned last;
  unsigned size() const { return last > first ? last - first : 0; }
};
Span spanOf(const ZTContext& context, const Range& range);

// The logs of one command, loaded in the order given, each into its own
// event base: a progress bar on a terminal (not with --quiet), Ctrl-C
// aborts the load. Throws Failure for a file that cannot be loaded or is no
// event log, Interrupted for Ctrl-C.
class Logs {
 public:
  // Loads every log, in the order given (allAtOnce), or none here: then
  // each() loads one log at a time, for a command that needs them one by
  // one, so that its memory does not grow with the number of logs; a log
  // that cannot be loaded fails there, in turn. sharedInterpreter: the
  // event bases share one interpreter, for commands that run no analysis
  // pack (a pack leaves its table in the interpreter's global array
  // ztExportData, which the logs would then share).
  enum Loading { kAllAtOnce, kOneAtATime };
  explicit Logs(const LogOptions& options, Loading loading = kAllAtOnce, bool sharedInterpreter = false);
  ~Logs();
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;

  // fn(i) for every log in turn, with base(i) loaded; when one at a time,
  // the log is loaded just before and released just after its call.
  void each(const std::function<void(std::size_t)>& fn);

  std::size_t size() const { return bases_.size(); }
  // Loaded: always, or when one at a time inside each()'s call for i.
  ZTEventBase& base(std::size_t i) const { return *bases_[i]; }
  const std::string& file(std::size_t i) const { return files_[i]; }
  int64_t bytes(std::size_t i) const { return bytes_[i]; }
  // The log as labels name it: the file's base name, or the path as given
  // when another log has the same base name.
  std::string name(std::size_t i) const;
  // NAME with one log, LOG:NAME with several; an interrupt level of an
  // imported log with the name its manifest gives it: "int5 (eth0)".
  std::string label(std::size_t i, const ZTContext& context) const;
  // The manifest beside an imported log (import.json), or null; known
  // once the log was loaded.
  const ztimport::Manifest* manifest(std::size_t i) const {
    return manifests_[i].cpus.empty() ? nullptr : &manifests_[i];
  }
  // The file that messages about all the logs name: the log when there is
  // one, else empty.
  std::string subject() const { return files_.size() == 1 ? files_[0] : std::string(); }

  // The contexts that NAME or LOG:NAME names, as (log, context) pairs;
  // Failure when there is none.
  std::vector<std::pair<std::size_t, ZTContext>> contextsNamed(const std::string& name) const;

 private:
  std::unique_ptr<ZTEventBase> load(std::size_t i);

  // The interpreter the event bases share, when they do: an event base
  // that makes its own holds about 800 KB more (the interpreter and its
  // copy of the dictionary), most of zt's memory with many logs. Declared
  // before the bases, so that it goes after them.
  struct InterpDelete {
    void operator()(Tcl_Interp* interp) const;
  };
  std::unique_ptr<Tcl_Interp, InterpDelete> interp_;
  std::vector<std::unique_ptr<ZTEventBase>> bases_;
  std::vector<std::string> files_;
  std::vector<int64_t> bytes_;
  std::vector<ztimport::Manifest> manifests_;  // empty ones for logs without
  bool streamed_ = false;
  bool shared_ = false;
  bool bar_ = false;  // a progress bar on the terminal
};

// The contexts of each log that --context options choose (NAME or
// LOG:NAME, each naming at least one context), in the event base's order;
// without any, every context (but the idle ones when withoutIdle).
std::vector<std::vector<ZTContext>> contextsChosen(const Logs& logs, const std::vector<std::string>& names,
                                                   bool withoutIdle);

// The event types that one --type word names in a log: a number, or a name
// as the event text shows it. UsageError for a number out of range, Failure
// (on file) for a name the log's dictionary does not know.
std::vector<uint16_t> eventTypesOf(const std::string& word, const ZTEventBase& eb, const std::string& file);

// The path of an installed analysis pack (ROOT/lib/dazazi/packs/NAME.so).
std::string packPath(const std::string& name);

// Standard output, written in large pieces (each line at once on a
// terminal). A closed pipe throws ClosedPipe.
class OutputFile;
class Out {
 public:
  Out();
  // The same lines into a file instead (zt export); what is not flushed
  // when the object goes is dropped, as the file will be.
  explicit Out(OutputFile& file);
  ~Out();
  void write(const std::string& text) { write(text.data(), text.size()); }
  void write(const char* text, std::size_t n);
  // The end of a line: on a terminal everything goes out now.
  void lineEnd();
  void flush();

 private:
  std::string buffer_;
  bool terminal_;
  OutputFile* file_ = nullptr;
};

// A table of text cells: aligned columns, or CSV (RFC 4180: header row,
// CR LF, fields quoted when they need it).
class Table {
 public:
  struct Column {
    std::string name;
    bool right;  // numbers are right-aligned
  };
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void print(Out& out, Format format) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// Text from a log or the command line as it may go to a terminal in table
// output: control characters (C0, DEL and C1, which would move the cursor,
// clear the screen or start an escape sequence) are shown as \xNN, byte by
// byte; everything else, UTF-8 included, stays. CSV and JSON quote instead
// and never use this.
void visibleAppend(std::string& line, const char* text, std::size_t n);
std::string visible(const std::string& text);

std::string csvField(const std::string& text);
// One JSON document, and a newline.
void jsonPrint(Out& out, const nlohmann::ordered_json& document);

// One cell of a report: its value for JSON, typed by whoever made it (a
// context named "123" stays a string), and its text in a table and in CSV.
// A cell without a JSON value (null) is left out of the JSON object.
struct Cell {
  nlohmann::ordered_json json;
  std::string text;
  std::string csv;

  static Cell ofText(const std::string& s) { return {s, s, s}; }
  static Cell ofInteger(int64_t n) { return {n, std::to_string(n), std::to_string(n)}; }
  // Seconds: a JSON number, nine decimals in a table and in CSV.
  static Cell ofSeconds(double s) { return {s, timeText(s), timeText(s)}; }
  // A number shown in its own ways.
  static Cell ofNumber(nlohmann::ordered_json value, std::string shown, std::string inCsv) {
    return {std::move(value), std::move(shown), std::move(inCsv)};
  }
  // Not in the JSON object; the text in a table and in CSV.
  static Cell notInJson(const std::string& s) { return {nullptr, s, s}; }
};

// The tail every zt command that prints rows shares: rows of typed cells
// under named columns, printed as an aligned table (right-aligned columns
// for numbers), as CSV, or as a JSON array of one object per row (keys
// named after the columns, in their order).
class Report {
 public:
  explicit Report(std::vector<Table::Column> columns) : columns_(std::move(columns)) {}
  void add(std::vector<Cell> row) { rows_.push_back(std::move(row)); }
  std::size_t size() const { return rows_.size(); }
  void print(Out& out, Format format) const;
  // The rows as JSON: an array, or the one row as an object when lone.
  void printJson(Out& out, bool lone = false) const;

 private:
  nlohmann::ordered_json object(const std::vector<Cell>& row) const;

  std::vector<Table::Column> columns_;
  std::vector<std::vector<Cell>> rows_;
};

// One "key value" line of a summary (zt info, zt record), keys in a column
// ten wide; the value as a terminal may show it (visible).
void summaryLine(Out& out, const std::string& key, const std::string& value);

}  // namespace zt

#endif
