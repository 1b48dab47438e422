// The analysis library's part of the package Virev: its commands (ztTimeline,
// ztAnalyses) and the timelines of ztEventBaseOpen -timeline, handed to the
// package when the library is loaded (tcl/tcl_extension.h), and its entry
// point for Tcl's load, which registers them in the interpreter that loads
// it (the package loads libdazazi.so first, whose Dazazi_Init ran before
// this library was there).
#include <tcl.h>

#include <memory>
#include <string>

#include "dazazi/export.h"
#include "dazazi/zt_timeline.h"
#include "tcl/analysis_commands.h"
#include "tcl/tcl_extension.h"

namespace {

int commandsAdd(Tcl_Interp* interp) {
  if (!Tcl_CreateCommand(interp, "ztTimeline", ztTimeline, nullptr, nullptr)) return 1;
  if (!Tcl_CreateCommand(interp, "ztAnalyses", ztAnalyses, nullptr, nullptr)) return 1;
  return 0;
}

[[maybe_unused]] const bool installed = [] {
  ZTTclExtension extension;
  extension.commandsAdd = commandsAdd;
  extension.timelineNew = [](ZTEventBase* eventBase) { return new ZTTimeline(eventBase); };
  extension.timelineUpdate = [](ZTTimeline* timeline, bool complete) { timeline->update(complete); };
  extension.timelineDelete = [](ZTTimeline* timeline) { delete timeline; };
  extension.timelineCommand = [](Tcl_Interp* interp, const std::string& name, ZTEventBase* eventBase,
                                 ZTTimeline* timeline) {
    return ztTimelineCreate(interp, name, eventBase, std::unique_ptr<ZTTimeline>(timeline));
  };
  ztTclExtensionSet(extension);
  return true;
}();

}  // namespace

extern "C" DAZAZI_EXPORT int Dazazianalysis_Init(Tcl_Interp* interp) {
  return commandsAdd(interp) == 0 ? TCL_OK : TCL_ERROR;
}
