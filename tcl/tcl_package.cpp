// The package Virev 2.0: its entry point, the registration of the top-level
// commands, and ztEventBaseLoad, which reports a zt_error with the prefix of
// the step that failed, and the hooks through which the layers below call
// this one. (ztCoordsCreate is in tcl/zt_coords_create.cpp.)
#include "dazazi/tcl_package.h"

#include <tcl.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "api/zt_event_base_private.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "eventdb/commands_hook.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "tcl/tcl_commands.h"
#include "tcl/tcl_extension.h"
#include "tcl/tcl_glue.h"

int ztCommandsAdd(Tcl_Interp* interp) {
  if (!Tcl_CreateCommand(interp, "ztEventBaseLoad", ztEventBaseLoad, nullptr, nullptr)) return 1;
  if (!Tcl_CreateCommand(interp, "ztCoordsCreate", ztCoordsCreate, nullptr, nullptr)) return 1;
  // The commands a viewer needs beside them.
  static const struct {
    const char* name;
    Tcl_CmdProc* proc;
  } more[] = {{"ztEventBaseOpen", ztEventBaseOpen}, {"ztEventBaseCreate", ztEventBaseCreate},
              {"ztEventBaseSave", ztEventBaseSave}, {"ztCollection", ztCollection},
              {"ztAnalysisPack", ztAnalysisPack},   {"ztOutputPath", ztOutputPath},
              {"ztThreadedLoad", ztThreadedLoad}};
  for (const auto& command : more)
    if (!Tcl_CreateCommand(interp, command.name, command.proc, nullptr, nullptr)) return 1;
  // ztTimeline and ztAnalyses, when the analysis library is loaded.
  return tclExtensionCommandsAdd(interp);
}

// --- the analysis library's part ------------------------------------------------

namespace {

std::mutex& extensionLock() {
  static std::mutex lock;
  return lock;
}

ZTTclExtension& extensionSlot() {
  static ZTTclExtension extension;
  return extension;
}

ZTTclExtension extension() {
  std::lock_guard<std::mutex> guard(extensionLock());
  return extensionSlot();
}

}  // namespace

void ztTclExtensionSet(const ZTTclExtension& extension) {
  std::lock_guard<std::mutex> guard(extensionLock());
  extensionSlot() = extension;
}

bool tclExtensionLoaded() { return extension().commandsAdd != nullptr; }

int tclExtensionCommandsAdd(Tcl_Interp* interp) {
  const ZTTclExtension e = extension();
  return e.commandsAdd ? e.commandsAdd(interp) : 0;
}

void ZTTimelineDelete::operator()(ZTTimeline* timeline) const {
  if (timeline) extension().timelineDelete(timeline);
}

ZTTimelineOwner tclTimelineNew(ZTEventBase* eventBase) {
  const ZTTclExtension e = extension();
  if (!e.timelineNew) throw zt_error("timelines need the analysis library (libdazazi_analysis.so)", 2, 0);
  return ZTTimelineOwner(e.timelineNew(eventBase));
}

void tclTimelineUpdate(ZTTimeline* timeline, bool complete) {
  extension().timelineUpdate(timeline, complete);
}

int tclTimelineCommand(Tcl_Interp* interp, const std::string& name, ZTEventBase* eventBase,
                       ZTTimelineOwner timeline) {
  const ZTTclExtension e = extension();
  if (!e.timelineCommand)
    return tclglue::error(interp, "timelines need the analysis library (libdazazi_analysis.so)");
  return e.timelineCommand(interp, name, eventBase, timeline.release());
}

namespace {

// The layers below call the Tcl layer through these, without knowing it.
[[maybe_unused]] const bool hooksInstalled = [] {
  commandsAddHookSet(ztCommandsAdd);
  TclLayerHooks hooks;
  hooks.eventBaseCommand = [](ZTEventBase* eventBase, Tcl_Interp* interp, const std::string& name) {
    return eventBase->tclCmdCreate(interp, name);
  };
  hooks.eventBaseCommandsDelete = [](ZTEventBase* eventBase) { eventBase->tclCommandsDelete(); };
  hooks.contextCommand = [](const ZTContext& context, Tcl_Interp* interp, const std::string& name) {
    return context.tclCmdCreate(interp, name);
  };
  tclLayerHooksSet(hooks);
  return true;
}();

}  // namespace

extern "C" int Dazazi_Init(Tcl_Interp* interp) {
  int status = Tcl_PkgProvide(interp, "Virev", "2.0");
  if (status != TCL_OK) return status;
  return ztCommandsAdd(interp);
}

namespace {

// Event bases that a script never destroyed go when the process exits
// through Tcl (exit, or the end of a tclsh script), with their page files.
void destroyAtExit(void*) { ZTEventBase::tclAdoptedDestroy(); }

}  // namespace

void ztExitHandlerInstall() {
  static std::once_flag installed;
  std::call_once(installed, [] { Tcl_CreateExitHandler(destroyAtExit, nullptr); });
}

// ztEventBaseLoad filename handle ?-v[v]? ?-dump dumpfileName?
// Loads the file into a new event base, names its command (and those of its
// contexts) after handle and returns its registry handle "zteb<n>". On every
// failure the event base goes again, with all its commands.
int ztEventBaseLoad(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3 || argc > 6) {
    return tclglue::usage(interp,
                          "usage: ztEventBaseLoad filename handle ?-v[v]?"
                          "?-dump dumpfileName?");
  }
  ZTEventBase* eventBase = nullptr;
  try {
    eventBase = new (std::nothrow) ZTEventBase(interp);
    if (!eventBase) throw zt_error("Could not create CEventBase", 5, 0);
  } catch (const zt_error& e) {
    return tclglue::error(interp, e, "Exception whilst creating event base: ");
  }
  eventBase->tclAdopt();
  ztExitHandlerInstall();

  FILE* dump = nullptr;
  // Held until its commands exist, so that no script run meanwhile
  // (searchListUpdate, traces) can destroy it; should its interpreter be
  // deleted meanwhile, it goes when the hold ends.
  ZTEventBase::Hold hold(eventBase);
  // The dump stream is closed after the event base that may still hold it
  // in an unfinished collection.
  auto finish = [&](ZTEventBase* doomed) {
    if (doomed && hold.release()) delete doomed;
    if (dump) std::fclose(dump);
    dump = nullptr;
  };
  try {
    // A dump file that is the log itself (same file, by any name) would be
    // emptied before the log is read: refused before anything is opened.
    uint64_t logDev = 0, logIno = 0;
    if (platform::fileIdentity(argv[1], &logDev, &logIno)) {
      for (int i = 3; i + 1 < argc; ++i) {
        uint64_t dev = 0, ino = 0;
        if (std::strcmp(argv[i], "-dump") == 0 && platform::fileIdentity(argv[i + 1], &dev, &ino) &&
            dev == logDev && ino == logIno) {
          finish(eventBase);
          return tclglue::error(interp, std::string("Dump file is the event log itself: ") + argv[i + 1]);
        }
      }
    }
    int verbosity = 0;
    for (int i = 3; i < argc; ++i) {
      if (std::strncmp(argv[i], "-v", 2) == 0) {
        verbosity = static_cast<int>(std::strlen(argv[i])) - 1;
      } else if (std::strcmp(argv[i], "-dump") == 0 && i + 1 < argc) {
        if (dump) std::fclose(dump);
        // A regular file or nothing, as every file written: a device,
        // FIFO, socket or directory there is left alone.
        std::string reason;
        dump = platform::outputStream(argv[++i], &reason);
        if (!dump) {
          // The load goes on without a dump, as the option rules say; the
          // user learns why there is none.
          std::fprintf(stderr, "ztEventBaseLoad: cannot open the dump file %s: %s; loading without a dump\n",
                       argv[i], reason.c_str());
        }
      }
    }
    eventBase->setVerbosity(verbosity);
    if (eventBase->load(argv[1], nullptr, nullptr, dump) != 0) {
      // The system's message, then the reason when the file was the cause.
      const std::string reason = eventBase->loadFailure();
      finish(eventBase);
      return tclglue::error(interp, std::string("Error whilst loading event log: ") + argv[1] +
                                        (reason.empty() ? "" : ": " + reason));
    }
    finish(nullptr);
    if (eventBase->tclCmdCreate(interp, argv[2]) != 0) {
      finish(eventBase);
      return tclglue::error(interp, "Error creating Tcl commands");
    }
  } catch (const zt_error& e) {
    finish(eventBase);
    return tclglue::error(interp, e, "Exception whilst loading event log: ");
  }
  if (!hold.release()) return tclglue::error(interp, "Error creating Tcl commands");
  return tclglue::ok(interp, ZTEventBase::handleFromPtr(eventBase));
}
