// The commands of the package Virev that live in the analysis library
// (libdazazi_analysis.so: ztTimeline, ztAnalyses), which is linked against
// this one and not the other way round. When that library is loaded it
// hands the package its registration and its timelines
// (tcl/analysis_package.cpp); from then on ztCommandsAdd registers its
// commands too, in every interpreter (an event base's own as well), and
// ztEventBaseOpen -timeline builds a timeline while the file loads. Without
// it those commands are missing and -timeline is refused.
#ifndef DAZAZI_TCL_TCL_EXTENSION_H
#define DAZAZI_TCL_TCL_EXTENSION_H

#include <memory>
#include <string>

#include "dazazi/export.h"

struct Tcl_Interp;
class ZTEventBase;
class ZTTimeline;

struct ZTTclExtension {
  // Registers the library's commands: 0, or 1 when one cannot be made.
  int (*commandsAdd)(Tcl_Interp* interp) = nullptr;
  // A new timeline over the event base, and its update (ZTTimeline::update).
  ZTTimeline* (*timelineNew)(ZTEventBase* eventBase) = nullptr;
  void (*timelineUpdate)(ZTTimeline* timeline, bool complete) = nullptr;
  void (*timelineDelete)(ZTTimeline* timeline) = nullptr;
  // Makes the timeline command name with the timeline given (which it
  // takes, also on failure): TCL_OK with the name as result, or TCL_ERROR.
  int (*timelineCommand)(Tcl_Interp* interp, const std::string& name, ZTEventBase* eventBase,
                         ZTTimeline* timeline) = nullptr;
};

// Installs the analysis library's part of the package (once, when it is
// loaded).
DAZAZI_EXPORT void ztTclExtensionSet(const ZTTclExtension& extension);

// What the Tcl layer uses of it. A timeline owned through the extension.
struct ZTTimelineDelete {
  void operator()(ZTTimeline* timeline) const;
};
using ZTTimelineOwner = std::unique_ptr<ZTTimeline, ZTTimelineDelete>;

// Whether the analysis library is loaded.
bool tclExtensionLoaded();
// Its commands in interp: 0, or 1 when one cannot be made (0 when it is
// not loaded).
int tclExtensionCommandsAdd(Tcl_Interp* interp);
// A new timeline over the event base; throws zt_error when the analysis
// library is not loaded.
ZTTimelineOwner tclTimelineNew(ZTEventBase* eventBase);
void tclTimelineUpdate(ZTTimeline* timeline, bool complete);
// The timeline command name over the event base with timeline.
int tclTimelineCommand(Tcl_Interp* interp, const std::string& name, ZTEventBase* eventBase,
                       ZTTimelineOwner timeline);

#endif
