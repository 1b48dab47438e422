// The module as a SQLite loadable extension, ROOT/lib/dazazi/libdazazi_sqlite.so:
//   sqlite3 shell:  .load ROOT/lib/dazazi/libdazazi_sqlite
//   Python:         conn.enable_load_extension(True); conn.load_extension(path)
//   Tcl:            db enable_load_extension 1; db eval {SELECT load_extension($path)}
// Its entry point is sqlite3_dazazisqlite_init, the name SQLite derives from
// the file's name, so no entry point need be given. The module calls SQLite
// through the system's libsqlite3, which libdazazi links: a host whose
// SQLite is another copy (linked in statically) is refused, since a
// connection of one copy cannot be used by the other.
#include <sqlite3.h>

#include <string>

#include "dazazi/zt_sqlite.h"

namespace {
// The entry of the libsqlite3 that libdazazi calls (taken before the
// extension header turns the names into calls through the host's table).
const auto systemCreateModule = &sqlite3_create_module_v2;
}  // namespace

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_dazazisqlite_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  if (api->create_module_v2 != systemCreateModule) {
    *error =
        api->mprintf("%s", "dazazi: the host's SQLite is not the system's libsqlite3 that libdazazi uses");
    return SQLITE_ERROR;
  }
  std::string why;
  const int rc = ztSqliteRegister(db, &why);
  if (rc != SQLITE_OK) *error = api->mprintf("%s", why.c_str());
  return rc;
}
