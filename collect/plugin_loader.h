// Starts the parser plug-in of a collection. The plug-in library is
// "kernos.so" in the directory of the loaded libdazazi.so, and only there:
// never the current directory, never a search by bare name. It is loaded
// once per collection and never unloaded.
#ifndef DAZAZI_COLLECT_PLUGIN_LOADER_H
#define DAZAZI_COLLECT_PLUGIN_LOADER_H

#include <cstdio>

#include "dazazi/parser.h"

class CEventBase;

// The plug-in's new parser for one collection (not yet begun). Throws
// zt_error code 5: "FAILED : ERROR loading DLL!" when the library cannot be
// loaded, "Unable to find parser-init function" when it has no ztParserInit
// function of its own (a data symbol of that name does not count),
// and the plug-in's reason (the event base's interpreter result) when
// ztParserInit returns null. *kernelErrors and *kernelNumbers (if given)
// are set to the plug-in's optional ztParserKernelErrors and
// ztParserKernelNumbers, or null when it has none.
smart_ptr<CParser> parserPluginStart(CEventBase* eventBase, FILE* dumpFile,
                                     ztParserKernelErrorsProc** kernelErrors = nullptr,
                                     ztParserKernelNumbersProc** kernelNumbers = nullptr);

#endif
