// SQL over event bases: a SQLite module of eponymous virtual tables (logs,
// contexts, events, runs, states, and the analyses: instances, irqs,
// wakeups, waits, holds, inversions, values) and the functions zt_open, zt_close,
// zt_open_handle and zt_visited, registered on one connection. The tables
// read the event bases in place, through the paged store: a query never
// copies the events into SQLite. docs/sql.md lists the tables, their
// columns and which constraints the store answers itself.
//
// The connection owns the logs that zt_open opened and closes them when it
// closes. Event bases of the host (ztSqliteAddEventBase, zt_open_handle)
// stay the host's: the connection keeps only their handle and looks them up
// again at every query, so one destroyed meanwhile is an SQL error, and
// while a query reads one it holds it (ZTEventBase::Hold).
#ifndef DAZAZI_ZT_SQLITE_H
#define DAZAZI_ZT_SQLITE_H

#include <string>
#include <vector>

#include "dazazi/export.h"

struct sqlite3;
class ZTEventBase;

// Registers the tables and functions on db: SQLITE_OK, or a SQLite error
// code with the reason in *error (when error is not null).
DAZAZI_EXPORT int ztSqliteRegister(sqlite3* db, std::string* error = nullptr);

// Offers the host's loaded event base to the tables of db (registered
// before) under name: its log id (1, 2, ...), or -1 with the reason in
// *error.
DAZAZI_EXPORT int ztSqliteAddEventBase(sqlite3* db, const ZTEventBase& eventBase, const std::string& name,
                                       std::string* error = nullptr);

// Writes the tables of the logs (each loaded in turn) as plain tables into
// a new SQLite database at outPath: every table of the module, with indexes on the events' time and (context,
// time). The database is made beside outPath under another name and renamed into place when whole, so outPath
// is either left as it was or replaced by a whole database. Throws zt_error (code 2) with the file and the
// reason.
DAZAZI_EXPORT void ztSqliteExport(const std::vector<std::string>& logFiles, const std::string& outPath);

// The CREATE statements that describe the tables (one a line), for
// "zt sql --schema" and the documentation.
DAZAZI_EXPORT std::string ztSqliteSchema();

#endif
