// ztSqliteExport: the module's tables copied into plain tables of a new
// database file, for sharing and for engines that cannot load the module.
// The copy is made under a new name beside the destination, in one
// transaction, and renamed over it only once it is whole.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dazazi/zt_error.h"
#include "dazazi/zt_sqlite.h"
#include "platform/output_file.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void fail(const std::string& file, const std::string& what) {
  throw zt_error(file + ": " + what, 2, 0);
}

// One statement with bound text parameters, run to its end.
void run(sqlite3* db, const char* sql, const std::vector<std::string>& params, const std::string& file) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  for (std::size_t i = 0; rc == SQLITE_OK && i < params.size(); ++i)
    rc = sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) {
    do rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW);
  }
  std::string why = rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  if (!why.empty()) fail(file, why);
}

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
};

}  // namespace

void ztSqliteExport(const std::vector<std::string>& logFiles, const std::string& outPath) {
  // The rule for every file written: a regular file or nothing (a link
  // stands for its target).
  std::string why;
  const std::string target = platform::outputTarget(outPath, &why);
  if (target.empty()) fail(outPath, why);
  std::string temp;
  const int fd = platform::outputCreateBeside(target, &temp, &why);
  if (fd < 0) fail(outPath, why);
  platform::closeFd(fd);
  // SQLite reads a name that begins with "file:" as a URI; an absolute
  // path never does.
  std::error_code ec;
  const std::string attached = std::filesystem::absolute(temp, ec).string();
  try {
    {
      Connection c;
      if (sqlite3_open_v2(":memory:", &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK)
        fail(outPath, "cannot open SQLite");
      if (ztSqliteRegister(c.db, &why) != SQLITE_OK) fail(outPath, why);
      for (const std::string& log : logFiles) run(c.db, "SELECT zt_open(?1)", {log}, log);
      run(c.db, "ATTACH DATABASE ?1 AS out", {ec ? temp : attached}, outPath);
      run(c.db, "PRAGMA out.journal_mode = OFF", {}, outPath);
      run(c.db, "BEGIN", {}, outPath);
      for (const char* table : {"logs", "contexts", "events", "runs", "states", "instances", "irqs",
                                "wakeups", "waits", "holds", "inversions", "\"values\""}) {
        const std::string sql = std::string("CREATE TABLE out.") + table + " AS SELECT * FROM main." + table;
        run(c.db, sql.c_str(), {}, outPath);
      }
      run(c.db, "CREATE INDEX out.events_time ON events(time)", {}, outPath);
      run(c.db, "CREATE INDEX out.events_context_time ON events(context, time)", {}, outPath);
      run(c.db, "COMMIT", {}, outPath);
      run(c.db, "DETACH DATABASE out", {}, outPath);
    }
    // Over the link's target, not the link.
    if (!platform::outputReplace(temp, target, &why)) fail(outPath, "cannot be replaced: " + why);
  } catch (...) {
    platform::removeFile(temp);
    throw;
  }
}
