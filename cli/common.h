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
  // Loads every log, in the order given.
  explicit Logs(const LogOptions& options);
  // Loads none here: each() loads one log at a time, for a command that
  // needs them one by one, so that its memory does not grow with the
  // number of logs. A log that cannot be loaded fails there, in turn.
  struct OneAtATime {};
  Logs(const LogOptions& options, OneAtATime);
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
  // NAME with one log, LOG:NAME with several.
  std::string label(std::size_t i, const ZTContext& context) const;
  // The file that messages about all the logs name: the log when there is
  // one, else empty.
  std::string subject() const { return files_.size() == 1 ? files_[0] : std::string(); }

  // The contexts that NAME or LOG:NAME names, as (log, context) pairs;
  // Failure when there is none.
  std::vector<std::pair<std::size_t, ZTContext>> contextsNamed(const std::string& name) const;

 private:
  std::unique_ptr<ZTEventBase> load(std::size_t i);

  // One interpreter for the event bases of all the logs: an event base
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
  bool streamed_ = false;
  bool bar_ = false;  // a progress bar on the terminal
};

// The contexts of each log that --context options choose (NAME or
// LOG:NAME, each naming at least one context), in the event base's order;
// without any, every context (but the idle ones when withoutIdle).
std::vector<std::vector<ZTContext>> contextsChosen(const Logs& logs, const std::vector<std::string>& names,
                                                   bool withoutIdle);

// The path of an installed analysis pack (ROOT/lib/dazazi/packs/NAME.so).
std::string packPath(const std::string& name);

// The text as a JSON number when it is one, else as a string.
nlohmann::ordered_json jsonCell(const std::string& text);

// Standard output, written in large pieces (each line at once on a
// terminal). A closed pipe throws ClosedPipe.
class Out {
 public:
  Out();
  ~Out();
  void write(const std::string& text) { write(text.data(), text.size()); }
  void write(const char* text, std::size_t n);
  // The end of a line: on a terminal everything goes out now.
  void lineEnd();
  void flush();

 private:
  std::string buffer_;
  bool terminal_;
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

std::string csvField(const std::string& text);
// One JSON document, and a newline.
void jsonPrint(Out& out, const nlohmann::ordered_json& document);

}  // namespace zt

#endif
