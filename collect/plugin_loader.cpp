#include "collect/plugin_loader.h"

#include <tcl.h>

#include <string>

#include "base/zt_throw.h"
#include "dazazi/event_base.h"
#include "platform/dynload.h"

namespace {

const char kPluginFile[] = "kernos.so";
const char kInitName[] = "ztParserInit";
const char kKernelErrorsName[] = "ztParserKernelErrors";
const char kKernelNumbersName[] = "ztParserKernelNumbers";

// "kernos.so" beside this library; empty when the library's own place
// cannot be told (the plug-in is then not loaded at all).
std::string pluginPath() {
  std::string dir = platform::directoryOfObjectAt(reinterpret_cast<const void*>(&pluginPath));
  if (dir.empty()) return std::string();
  if (dir.back() != '/') dir += '/';
  return dir + kPluginFile;
}

}  // namespace

smart_ptr<CParser> parserPluginStart(CEventBase* eventBase, FILE* dumpFile,
                                     ztParserKernelErrorsProc** kernelErrors,
                                     ztParserKernelNumbersProc** kernelNumbers) {
  const int verbosity = eventBase ? eventBase->getVerbosity() : 0;
  const std::string path = pluginPath();
  void* library = path.empty() ? nullptr : platform::loadLibrary(path);
  if (!library) {
    const std::string where = path.empty() ? std::string(kPluginFile) : path;
    const std::string reason =
        path.empty() ? std::string("the directory of libdazazi.so is not known") : platform::lastLoadError();
    if (verbosity > 0)
      std::fprintf(stderr, "dazazi: cannot load the parser plug-in %s: %s\n", where.c_str(), reason.c_str());
    // The system's message first; the plug-in's path and the loader's reason follow.
    // (The loader's text usually begins with the path already.)
    const std::string detail = reason.compare(0, where.size(), where) == 0 ? reason : where + ": " + reason;
    throw zt_error("FAILED : ERROR loading DLL! (" + detail + ")", 5, 0);
  }
  // Entry points are taken only as functions of the plug-in itself: a data
  // symbol under the name would be jumped into.
  auto* init = reinterpret_cast<ztParserInitProc*>(platform::findOwnFunction(library, kInitName));
  if (!init) throw zt_error("Unable to find parser-init function", 5, 0);

  smart_ptr<CParser> parser(init(eventBase, dumpFile));
  if (!parser) {
    // The plug-in leaves its reason in the interpreter result.
    Tcl_Interp* interp = eventBase ? eventBase->tclInterp() : nullptr;
    const char* reason = interp ? Tcl_GetStringResult(interp) : nullptr;
    throw zt_error(reason && *reason ? reason : "The parser plug-in could not be started", 5, 0);
  }
  if (kernelErrors)
    *kernelErrors =
        reinterpret_cast<ztParserKernelErrorsProc*>(platform::findOwnFunction(library, kKernelErrorsName));
  if (kernelNumbers)
    *kernelNumbers =
        reinterpret_cast<ztParserKernelNumbersProc*>(platform::findOwnFunction(library, kKernelNumbersName));
  return parser;
}
