// The event base command's "sql" subcommand (tcl/sql_command.cpp).
#ifndef DAZAZI_TCL_SQL_COMMAND_H
#define DAZAZI_TCL_SQL_COMMAND_H

struct Tcl_Interp;
class ZTEventBase;

// eb sql DB ?NAME?: TCL_OK with the log id in the result, or TCL_ERROR.
int ztEventBaseSqlCommand(ZTEventBase* eventBase, Tcl_Interp* interp, int argc, const char* argv[]);

#endif
