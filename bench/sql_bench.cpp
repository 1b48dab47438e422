// The SQL tables on one simulator log, side by side in rounds (medians):
//   in one process, after the load:
//     walk      every event read in the merged order (ZTEventMerge), no text
//     text      the same with the event text made (what zt events formats)
//     count     SELECT count(*) FROM events
//     group     SELECT context, count(*) FROM events GROUP BY context
//     range     SELECT * FROM events WHERE time BETWEEN a AND b (1000 events, text
//               included), and its count(*)
//     plain-*   the same queries on the plain database that ztSqliteExport
//               made of the log (indexes on time and (context, time))
//   as processes (each loads the log):
//     zt events LOG into a private FIFO, drained here
//     zt sql LOG "SELECT count(*) FROM events", and the GROUP BY
//
//   build/bench/sql_bench [events] [rounds]     (default: 10000000 3)
// The log and the database go to $TMPDIR (else /tmp) and are deleted at the
// end.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "dazazi/dazazi.h"

namespace {

// Runs a statement to its end: the seconds, and the rows.
double query(sqlite3* db, const std::string& sql, long long* rows) {
  const double start = now();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
  long long n = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) (void)sqlite3_column_text(stmt, c);
    ++n;
  }
  sqlite3_finalize(stmt);
  *rows = n;
  return now() - start;
}

// A program with its standard output into a FIFO of dir that a thread of
// this process drains: the seconds until it ended.
double process(const std::vector<std::string>& args, const std::string& dir) {
  const std::string fifo = dir + "/sql_bench.fifo";
  ::unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  std::thread drain([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    char buf[1 << 16];
    while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
    }
    if (fd >= 0) close(fd);
  });
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(fifo.c_str(), O_WRONLY);
    dup2(out, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = now() - start;
  drain.join();
  ::unlink(fifo.c_str());
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const long long events = argc > 1 ? std::atoll(argv[1]) : 10000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string root = exeDir() + "/../root";
  if (!std::getenv("ORRIN_BASE")) setenv("ORRIN_BASE", root.c_str(), 1);
  const std::string zt = root + "/bin/zt";
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  const std::string log = dir + "/sql_bench.log";
  const std::string plainDb = dir + "/sql_bench.db";
  std::string make = "'" + root + "/bin/ztsim' -o '" + log + "' --seed 1 --events " + std::to_string(events);
  if (std::system(make.c_str()) != 0) return 1;

  double t = now();
  ZTEventBase eb;
  if (eb.load(log.c_str()) != 0) return 1;
  std::printf("%lld events, loaded in %.3f s\n", events, now() - t);
  t = now();
  ztSqliteExport({log}, plainDb);
  std::printf("ztSqliteExport (the plain database, with its indexes): %.3f s\n", now() - t);

  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  ztSqliteRegister(db);
  ztSqliteAddEventBase(db, eb, "");
  sqlite3* plain = nullptr;
  sqlite3_open_v2(plainDb.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr);

  // 1000 events from the middle of the log.
  ZTEventMerge middle(eb, {}, (eb.startTime() + eb.endTime()) / 2);
  ZTCtxIter p;
  double a = 0, b = 0;
  for (int i = 0; i < 1000 && middle.next(&p); ++i) (i == 0 ? a : b) = (*p).timeStamp();
  char range[128];
  std::snprintf(range, sizeof range, " WHERE time BETWEEN %.17g AND %.17g", a, b);

  std::vector<double> walk, text, count, group, ranged, rangeCount, pCount, pGroup, pRange, zEvents, zCount,
      zGroup;
  long long rows = 0, rangeRows = 0;
  for (int r = 0; r < rounds; ++r) {
    t = now();
    long long n = 0;
    {
      ZTEventMerge all(eb);
      while (all.next(&p)) n += (*p).type() != 0xFFFF;
    }
    walk.push_back(now() - t);
    t = now();
    {
      ZTEventMerge all(eb);
      while (all.next(&p)) n += eb.eventAsString(*p)[0] != 0;
    }
    text.push_back(now() - t);
    count.push_back(query(db, "SELECT count(*) FROM events", &rows));
    group.push_back(query(db, "SELECT context, count(*) FROM events GROUP BY context", &rows));
    ranged.push_back(query(db, std::string("SELECT * FROM events") + range, &rangeRows));
    rangeCount.push_back(query(db, std::string("SELECT count(*) FROM events") + range, &rows));
    pCount.push_back(query(plain, "SELECT count(*) FROM events", &rows));
    pGroup.push_back(query(plain, "SELECT context, count(*) FROM events GROUP BY context", &rows));
    pRange.push_back(query(plain, std::string("SELECT * FROM events") + range, &rows));
    zEvents.push_back(process({zt, "events", "-q", log}, dir));
    zCount.push_back(process({zt, "sql", "-q", log, "SELECT count(*) FROM events"}, dir));
    zGroup.push_back(
        process({zt, "sql", "-q", log, "SELECT context, count(*) FROM events GROUP BY context"}, dir));
    std::printf(
        "round %d: walk %.3f text %.3f count %.3f group %.3f range %.6f | plain count %.3f group %.3f range "
        "%.6f | zt events %.3f, zt sql count %.3f, group %.3f (%lld)\n",
        r, walk.back(), text.back(), count.back(), group.back(), ranged.back(), pCount.back(), pGroup.back(),
        pRange.back(), zEvents.back(), zCount.back(), zGroup.back(), n);
  }
  std::printf("\nmedians of %d rounds; the range holds %lld events\n", rounds, rangeRows);
  std::printf("in one process, after the load:\n");
  std::printf("  walk, no text             %8.3f s\n", median(walk));
  std::printf("  walk with the event text  %8.3f s\n", median(text));
  std::printf("  count(*)                  %8.3f s  (%.2f x the walk)\n", median(count),
              median(count) / median(walk));
  std::printf("  GROUP BY context          %8.3f s  (%.2f x the walk)\n", median(group),
              median(group) / median(walk));
  std::printf("  1000-event time range     %8.3f ms (count(*) of it: %.3f ms)\n", median(ranged) * 1e3,
              median(rangeCount) * 1e3);
  std::printf("  plain table count(*)      %8.3f s  (module / plain %.2f)\n", median(pCount),
              median(count) / median(pCount));
  std::printf("  plain table GROUP BY      %8.3f s  (module / plain %.2f)\n", median(pGroup),
              median(group) / median(pGroup));
  std::printf("  plain table time range    %8.3f ms (module / plain %.2f)\n", median(pRange) * 1e3,
              median(ranged) / median(pRange));
  std::printf("as processes, each with its load:\n");
  std::printf("  zt events into a FIFO     %8.3f s\n", median(zEvents));
  std::printf("  zt sql count(*)           %8.3f s  (%.2f x zt events)\n", median(zCount),
              median(zCount) / median(zEvents));
  std::printf("  zt sql GROUP BY context   %8.3f s  (%.2f x zt events)\n", median(zGroup),
              median(zGroup) / median(zEvents));
  sqlite3_close(db);
  sqlite3_close(plain);
  std::remove(log.c_str());
  std::remove(plainDb.c_str());
  return 0;
}
