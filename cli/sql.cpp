// zt sql LOG... [QUERY]: SQL over the logs through the library's SQLite
// tables (logs, contexts, events, runs, states). The logs given are logs 1,
// 2, ... of the connection; the query may open more with zt_open. Without a
// query the statements come from standard input, one after another. Each
// statement that returns rows prints a table (or CSV, or one JSON array of
// objects).
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "commands.h"
#include "common.h"
#include "os.h"

namespace zt {

namespace {

struct Options : LogOptions {
  bool schema = false;
};

struct Database {
  sqlite3* db = nullptr;
  ~Database() { sqlite3_close(db); }
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Control characters would rewrite the terminal: shown as \xNN.
std::string visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string cellText(sqlite3_stmt* stmt, int c) {
  const unsigned char* text = sqlite3_column_text(stmt, c);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)))
              : std::string();
}

nlohmann::ordered_json cellJson(sqlite3_stmt* stmt, int c) {
  switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, c));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, c);
    case SQLITE_NULL:
      return nullptr;
    default:
      return cellText(stmt, c);
  }
}

// Runs one prepared statement and prints its rows: a table through the
// commands' report (which needs every row first), CSV and JSON as the rows
// come (JSON keeps SQL's NULL as null, which a report leaves out).
void statementRun(sqlite3* db, sqlite3_stmt* stmt, Format format, Out& out, bool& first) {
  const int columns = sqlite3_column_count(stmt);
  std::vector<Table::Column> header;
  for (int c = 0; c < columns; ++c) header.push_back({sqlite3_column_name(stmt, c), false});
  Report report(header);
  bool typed = false;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  if (format == Format::kCsv && columns > 0) {
    // A blank line between the tables of several statements.
    std::string line = first ? "" : "\r\n";
    for (int c = 0; c < columns; ++c) line += (c ? "," : "") + csvField(sqlite3_column_name(stmt, c));
    out.write(line + "\r\n");
    first = false;
  }
  unsigned sinceCheck = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (++sinceCheck == 1024) {
      sinceCheck = 0;
      if (os::interrupted()) throw Interrupted{};
    }
    if (format == Format::kJson) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (int c = 0; c < columns; ++c) row[sqlite3_column_name(stmt, c)] = cellJson(stmt, c);
      rows.push_back(std::move(row));
      continue;
    }
    if (format == Format::kCsv) {
      std::string line;
      for (int c = 0; c < columns; ++c) line += (c ? "," : "") + csvField(cellText(stmt, c));
      out.write(line + "\r\n");
      continue;
    }
    std::vector<Cell> row;
    for (int c = 0; c < columns; ++c) {
      const std::string text = visible(cellText(stmt, c));
      row.push_back(Cell::ofNumber(text, text, text));
    }
    if (!typed) {
      // Numbers of the first row are right-aligned in their column.
      typed = true;
      std::vector<Table::Column> aligned = header;
      for (int c = 0; c < columns; ++c) {
        const int t = sqlite3_column_type(stmt, c);
        aligned[c].right = t == SQLITE_INTEGER || t == SQLITE_FLOAT;
      }
      report = Report(aligned);
    }
    report.add(std::move(row));
  }
  if (rc != SQLITE_DONE) throw Failure{"", fmt::format("SQL: {}", sqlite3_errmsg(db))};
  if (columns == 0) return;
  if (format == Format::kJson) {
    jsonPrint(out, rows);
  } else if (format == Format::kTable) {
    if (!first) out.write("\n");
    first = false;
    report.print(out, format);
  }
  out.flush();
}

std::string stdinRead() {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR && !os::interrupted()) continue;
    if (n < 0) throw Failure{"", "standard input: " + os::lastError()};
    return text;
  }
}

void run(Options& options) {
  Out out;
  if (options.schema) {
    out.write(ztSqliteSchema());
    out.flush();
    return;
  }
  // The last word is the query unless it names a file.
  std::string sql;
  if (!options.files.empty() && !os::exists(options.files.back())) {
    sql = options.files.back();
    options.files.pop_back();
  } else {
    sql = stdinRead();
  }
  Logs logs(options);
  Database d;
  if (sqlite3_open_v2(":memory:", &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw Failure{"", "cannot open an SQLite database in memory"};
  std::string why;
  if (ztSqliteRegister(d.db, &why) != SQLITE_OK) throw Failure{"", why};
  for (std::size_t i = 0; i < logs.size(); ++i)
    if (ztSqliteAddEventBase(d.db, logs.base(i), "", &why) < 0) throw Failure{logs.file(i), why};

  const char* next = sql.c_str();
  bool first = true;
  while (*next) {
    Statement s;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(d.db, next, -1, &s.stmt, &tail) != SQLITE_OK)
      throw Failure{"", fmt::format("SQL: {}", sqlite3_errmsg(d.db))};
    next = tail;
    if (!s.stmt) continue;  // white space or a comment
    statementRun(d.db, s.stmt, options.format(), out, first);
  }
  out.flush();
}

}  // namespace

void addSqlCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "sql",
      "SQL over the logs: tables logs, contexts, events, runs, states (the query, or statements on stdin)");
  command->add_option("LOG", options->files, "event log files, then the query (none: read from stdin)")
      ->type_name("LOG... [QUERY]");
  command->add_flag("-q,--quiet", options->quiet, "no progress bar while loading");
  CLI::Option* csv = command->add_flag("--csv", options->csv, "CSV (RFC 4180) with a header row");
  CLI::Option* json = command->add_flag("--json", options->json, "JSON: an array of objects per statement");
  csv->excludes(json);
  command->add_flag("--schema", options->schema, "print the tables and their columns");
  command->callback([options] {
    if (!options->schema && options->files.empty()) throw UsageError{"a log is needed (or --schema)"};
    run(*options);
  });
}

}  // namespace zt
