// The registration of the top-level Tcl commands, which every core event
// base made on an interpreter asks for. The core does not know the Tcl
// layer: that layer installs its registration here when the library is
// loaded (tcl/tcl_package.cpp). Without it (a test of the layers below) an
// event base registers no commands.
#ifndef DAZAZI_EVENTDB_COMMANDS_HOOK_H
#define DAZAZI_EVENTDB_COMMANDS_HOOK_H

struct Tcl_Interp;

// 0 when the commands are in the interpreter, 1 when one cannot be made.
typedef int CommandsAddHook(Tcl_Interp* interp);
void commandsAddHookSet(CommandsAddHook* hook);

#endif
