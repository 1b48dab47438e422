// The commands that make event bases for a host application beside
// ztEventBaseLoad, and live collection from a Tcl channel:
//
//   ztEventBaseOpen filename name ?-progress script? ?-steps loadName? ?-timeline timelineName? ?-v[v]?
//       Loads like ztEventBaseLoad. After each piece of the file the script is
//       called with two more words, bytesRead and fileSize (scaled alike for
//       very large files); a result of false (or a break, or an error) aborts
//       the load: the event base goes again with its page file and the
//       command fails ("Aborted", or the script's error). With -timeline the
//       timeline command timelineName is made too, built while the file
//       loads (a name that is already a command is refused). Returns the
//       handle "zteb<n>".
//       With -steps the command only begins the load (the file is opened,
//       its failures to open reported as above) and makes the command
//       loadName, through which the script runs the load in slices from its
//       event loop, so that the application stays live meanwhile:
//         loadName step ?milliseconds?  decodes for about that long (20 ms
//             by default; 0: one piece of 64 KiB): 1 while more is to come;
//             0 once the load is complete, the commands name (and its
//             contexts') and timelineName made and loadName gone; an error
//             of the load or of making the commands destroys the event base
//             and loadName, with the message of a load that fails so
//         loadName progress  {bytesRead fileSize}
//         loadName cancel    ends the load: the event base goes with its
//             page file, and loadName with it (so does deleting loadName)
//   ztEventBaseCreate name
//       An empty event base with the command name, for a live collection.
//   ztEventBaseSave handle path
//       Writes the event base's raw log (the loaded file or the capture of a
//       collection) to path.
//   ztOutputPath path
//       The file that a write to path goes to: path itself when it names a
//       regular file or nothing, the target of a symbolic link. An error
//       when it names a directory, device, FIFO or socket, which no writer
//       of the package (saves, dumps, CSV exports) replaces or opens.
//   ztThreadedLoad ?boolean?
//       Whether the loads of event bases made from now on write their page
//       files on a writer thread (1, the default) or on the loading thread
//       alone (0); returns the setting, after setting it when given.
//   ztCollection begin handle channel   a live collection on the socket of a
//                                       Tcl channel (the channel stays the
//                                       caller's, and no Tcl read may touch it)
//   ztCollection read handle channel    decodes what has arrived: the byte
//                                       count, 0 for nothing now, -1 at the end
//   ztCollection end handle channel     ends the collection
#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dazazi/tcl_package.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "platform/output_file.h"
#include "tcl/tcl_commands.h"
#include "tcl/tcl_extension.h"
#include "tcl/tcl_glue.h"

namespace {

const char kOpenUsage[] =
    "usage: ztEventBaseOpen filename name ?-progress script? ?-steps loadName? ?-timeline timelineName? "
    "?-v[v]?";

struct Progress {
  Tcl_Interp* interp;
  Tcl_Obj* script;  // null: none
  ZTTimeline* timeline;
  int code = TCL_OK;  // of a script that failed
  Tcl_Obj* options = nullptr;
  Tcl_Obj* message = nullptr;
};

int progressCall(void* data, int bytesRead, int fileSize) {
  Progress& p = *static_cast<Progress*>(data);
  if (p.timeline) tclTimelineUpdate(p.timeline, false);
  if (!p.script) return 1;
  Tcl_Obj* call = Tcl_DuplicateObj(p.script);
  Tcl_IncrRefCount(call);
  Tcl_ListObjAppendElement(nullptr, call, Tcl_NewIntObj(bytesRead));
  Tcl_ListObjAppendElement(nullptr, call, Tcl_NewIntObj(fileSize));
  const int code = Tcl_EvalObjEx(p.interp, call, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(call);
  if (code == TCL_BREAK) return 0;
  if (code == TCL_ERROR) {
    p.code = code;
    p.options = Tcl_GetReturnOptions(p.interp, code);
    Tcl_IncrRefCount(p.options);
    p.message = Tcl_GetObjResult(p.interp);
    Tcl_IncrRefCount(p.message);
    return 0;
  }
  int goOn = 1;
  if (code == TCL_OK && Tcl_GetBooleanFromObj(nullptr, Tcl_GetObjResult(p.interp), &goOn) != TCL_OK) goOn = 1;
  Tcl_ResetResult(p.interp);
  return goOn;
}

ZTEventBase* newEventBase(Tcl_Interp* interp) {
  ZTEventBase* eventBase = new (std::nothrow) ZTEventBase(interp);
  if (!eventBase) throw zt_error("Could not create CEventBase", 5, 0);
  eventBase->tclAdopt();
  ztExitHandlerInstall();
  return eventBase;
}

int channelSocket(Tcl_Interp* interp, const char* name, int* socket) {
  int mode = 0;
  Tcl_Channel channel = Tcl_GetChannel(interp, name, &mode);
  if (!channel) return TCL_ERROR;
  ClientData handle = nullptr;
  if (!(mode & TCL_READABLE) || Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) != TCL_OK)
    return tclglue::errorf(interp, "channel \"%s\" has no readable descriptor", name);
  *socket = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  return TCL_OK;
}

// A load in steps and its command. The event base is known by its handle
// as well, so that an object destroyed meanwhile (its interpreter going)
// is never touched again.
struct StepLoad {
  Tcl_Interp* interp = nullptr;
  ZTEventBase* eventBase = nullptr;
  std::string handle;
  std::string fileName;
  std::string name;
  std::string timelineName;
  ZTTimelineOwner timeline;
  Tcl_Command command = nullptr;

  bool alive() const { return eventBase && ZTEventBase::ptrFromHandle(handle) == eventBase; }
  // The event base goes (with the timeline that reads it).
  void drop() {
    timeline.reset();
    if (alive()) delete eventBase;
    eventBase = nullptr;
  }
};

void stepLoadDeleted(void* clientData) {
  StepLoad* load = static_cast<StepLoad*>(clientData);
  load->drop();
  delete load;
}

// Ends the load's command (and with it the load, unless it is complete)
// and returns code, with the result as it was set.
int stepLoadEnd(StepLoad* load, int code) {
  Tcl_Interp* interp = load->interp;
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, code);
  Tcl_DeleteCommandFromToken(interp, load->command);
  return Tcl_RestoreInterpState(interp, saved);
}

int stepLoadCommand(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  enum { kStep, kProgress, kCancel, kCount };
  static const char* const words[kCount] = {"step", "progress", "cancel"};
  StepLoad* load = static_cast<StepLoad*>(clientData);
  if (argc < 2) return tclglue::needsArg(interp);
  const int which = tclglue::lookup(argv[1], words);
  if (which == kCount) return tclglue::unknown(interp, argv[1]);
  if (!load->alive()) {
    load->eventBase = nullptr;
    tclglue::error(interp, std::string("the event base of the load of ") + load->fileName + " is gone");
    return stepLoadEnd(load, TCL_ERROR);
  }
  ZTEventBase* eventBase = load->eventBase;
  switch (which) {
    case kProgress: {
      Tcl_Obj* pair[2] = {Tcl_NewWideIntObj(eventBase->loadBytesRead()),
                          Tcl_NewWideIntObj(eventBase->loadFileSize())};
      Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
      return TCL_OK;
    }
    case kCancel:
      tclglue::ok(interp);
      return stepLoadEnd(load, TCL_OK);
    default:
      break;
  }
  double milliseconds = 20;
  if (argc > 3 ||
      (argc == 3 && (Tcl_GetDouble(nullptr, argv[2], &milliseconds) != TCL_OK || !(milliseconds >= 0))))
    return tclglue::usage(interp, "usage: loadName step ?milliseconds?");
  int result;
  try {
    result = eventBase->loadStep(milliseconds / 1000.0);
    if (load->timeline) tclTimelineUpdate(load->timeline.get(), false);
  } catch (const zt_error& e) {
    tclglue::error(interp, e);
    return stepLoadEnd(load, TCL_ERROR);
  }
  if (result == 1) return tclglue::ok(interp, "1");
  if (result != 0) {
    tclglue::error(interp, "Error whilst loading event log: " + load->fileName);
    return stepLoadEnd(load, TCL_ERROR);
  }
  if (eventBase->tclCmdCreate(interp, load->name) != 0) {
    tclglue::error(interp, "Error creating Tcl commands");
    return stepLoadEnd(load, TCL_ERROR);
  }
  if (!load->timelineName.empty() &&
      tclTimelineCommand(interp, load->timelineName, eventBase, std::move(load->timeline)) != TCL_OK) {
    const std::string why = Tcl_GetStringResult(interp);
    tclglue::error(interp, why);
    return stepLoadEnd(load, TCL_ERROR);
  }
  // The event base is the script's now.
  load->eventBase = nullptr;
  tclglue::ok(interp, "0");
  return stepLoadEnd(load, TCL_OK);
}

// ztEventBaseOpen's -steps form: begins the load and makes its command.
int stepLoadBegin(Tcl_Interp* interp, const char* fileName, const char* name, const char* loadName,
                  const char* timelineName, int verbosity) {
  std::unique_ptr<StepLoad> load(new StepLoad);
  load->interp = interp;
  load->fileName = fileName;
  load->name = name;
  if (timelineName) load->timelineName = timelineName;
  try {
    load->eventBase = newEventBase(interp);
  } catch (const zt_error& e) {
    return tclglue::error(interp, e, "Exception whilst creating event base: ");
  }
  load->handle = ZTEventBase::handleFromPtr(load->eventBase);
  try {
    load->eventBase->setVerbosity(verbosity);
    if (timelineName) load->timeline = tclTimelineNew(load->eventBase);
    if (load->eventBase->loadBegin(fileName) != 0) {
      load->drop();
      return tclglue::error(interp, std::string("Error whilst loading event log: ") + fileName);
    }
  } catch (const zt_error& e) {
    load->drop();
    return tclglue::error(interp, e);
  }
  StepLoad* raw = load.release();
  raw->command = Tcl_CreateCommand(interp, loadName, stepLoadCommand, raw, stepLoadDeleted);
  return tclglue::ok(interp, raw->handle);
}

}  // namespace

int ztEventBaseOpen(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return tclglue::usage(interp, kOpenUsage);
  Progress progress{interp, nullptr, nullptr};
  const char* timelineName = nullptr;
  const char* loadName = nullptr;
  int verbosity = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "-steps") == 0 && i + 1 < argc) {
      loadName = argv[++i];
    } else if (std::strcmp(argv[i], "-progress") == 0 && i + 1 < argc) {
      if (progress.script) Tcl_DecrRefCount(progress.script);
      progress.script = Tcl_NewStringObj(argv[++i], -1);
      Tcl_IncrRefCount(progress.script);
    } else if (std::strcmp(argv[i], "-timeline") == 0 && i + 1 < argc) {
      timelineName = argv[++i];
    } else if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "-vv") == 0) {
      verbosity = static_cast<int>(std::strlen(argv[i])) - 1;
    } else {
      if (progress.script) Tcl_DecrRefCount(progress.script);
      return tclglue::usage(interp, kOpenUsage);
    }
  }
  struct Release {
    Progress& p;
    ~Release() {
      for (Tcl_Obj* o : {p.script, p.options, p.message})
        if (o) Tcl_DecrRefCount(o);
    }
  } release{progress};

  // A timeline name that is taken, or is the event base's own, is refused
  // before anything is loaded.
  Tcl_CmdInfo info;
  if (timelineName &&
      (Tcl_GetCommandInfo(interp, timelineName, &info) || std::strcmp(timelineName, argv[2]) == 0))
    return tclglue::error(interp, std::string("command \"") + timelineName + "\" already exists");
  if (timelineName && !tclExtensionLoaded())
    return tclglue::error(interp, "-timeline needs the analysis library (libdazazi_analysis.so)");
  if (loadName) {
    // A load in steps tells its progress through its own command.
    if (progress.script) return tclglue::usage(interp, kOpenUsage);
    if (Tcl_GetCommandInfo(interp, loadName, &info) || std::strcmp(loadName, argv[2]) == 0 ||
        (timelineName && std::strcmp(loadName, timelineName) == 0))
      return tclglue::error(interp, std::string("command \"") + loadName + "\" already exists");
    return stepLoadBegin(interp, argv[1], argv[2], loadName, timelineName, verbosity);
  }
  ZTEventBase* eventBase = nullptr;
  ZTTimelineOwner timeline;
  try {
    eventBase = newEventBase(interp);
    eventBase->setVerbosity(verbosity);
    if (timelineName) {
      timeline = tclTimelineNew(eventBase);
      progress.timeline = timeline.get();
    }
    if (eventBase->load(argv[1], progressCall, &progress) != 0) {
      delete eventBase;
      return tclglue::error(interp, std::string("Error whilst loading event log: ") + argv[1]);
    }
  } catch (const zt_error& e) {
    timeline.reset();
    delete eventBase;
    if (progress.code == TCL_ERROR) {
      // The script's own error, with its errorCode and errorInfo.
      Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
      Tcl_Obj* code = nullptr;
      Tcl_IncrRefCount(key);
      Tcl_DictObjGet(nullptr, progress.options, key, &code);
      Tcl_DecrRefCount(key);
      key = Tcl_NewStringObj("-errorinfo", -1);
      Tcl_Obj* info = nullptr;
      Tcl_IncrRefCount(key);
      Tcl_DictObjGet(nullptr, progress.options, key, &info);
      Tcl_DecrRefCount(key);
      Tcl_ResetResult(interp);
      if (info) Tcl_AddObjErrorInfo(interp, Tcl_GetString(info), -1);
      Tcl_SetObjErrorCode(interp, code ? Tcl_DuplicateObj(code) : Tcl_NewStringObj("NONE", -1));
      Tcl_SetObjResult(interp, Tcl_DuplicateObj(progress.message));
      return TCL_ERROR;
    }
    return tclglue::error(interp, e, eventBase ? "" : "Exception whilst creating event base: ");
  }
  if (eventBase->tclCmdCreate(interp, argv[2]) != 0) {
    timeline.reset();
    delete eventBase;
    return tclglue::error(interp, "Error creating Tcl commands");
  }
  if (timelineName && tclTimelineCommand(interp, timelineName, eventBase, std::move(timeline)) != TCL_OK) {
    const std::string why = Tcl_GetStringResult(interp);
    delete eventBase;
    return tclglue::error(interp, why);
  }
  return tclglue::ok(interp, ZTEventBase::handleFromPtr(eventBase));
}

int ztEventBaseCreate(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 2) return tclglue::usage(interp, "usage: ztEventBaseCreate name");
  ZTEventBase* eventBase = nullptr;
  try {
    eventBase = newEventBase(interp);
  } catch (const zt_error& e) {
    return tclglue::error(interp, e, "Exception whilst creating event base: ");
  }
  if (eventBase->tclCmdCreate(interp, argv[1]) != 0) {
    delete eventBase;
    return tclglue::error(interp, std::string("Error creating command ") + argv[1]);
  }
  return tclglue::ok(interp, ZTEventBase::handleFromPtr(eventBase));
}

int ztEventBaseSave(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return tclglue::usage(interp, "usage: ztEventBaseSave handle path");
  ZTEventBase* eventBase = ZTEventBase::ptrFromHandle(argv[1]);
  if (!eventBase) return tclglue::error(interp, "invalid event base handle");
  try {
    eventBase->saveAs(argv[2]);
  } catch (const zt_error& e) {
    return tclglue::error(interp, e);
  }
  return tclglue::ok(interp);
}

int ztOutputPath(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 2) return tclglue::usage(interp, "usage: ztOutputPath path");
  std::string why;
  const std::string target = platform::outputTarget(argv[1], &why);
  if (target.empty()) return tclglue::error(interp, std::string(argv[1]) + " " + why);
  return tclglue::ok(interp, target.c_str());
}

int ztThreadedLoad(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc > 2) return tclglue::usage(interp, "usage: ztThreadedLoad ?boolean?");
  if (argc == 2) {
    int on = 0;
    if (Tcl_GetBoolean(interp, argv[1], &on) != TCL_OK) return TCL_ERROR;
    ZTEventBase::setThreadedLoadDefault(on != 0);
  }
  return tclglue::okf(interp, "%d", ZTEventBase::threadedLoadDefault() ? 1 : 0);
}

int ztCollection(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  enum { kBegin, kRead, kEnd, kCount };
  static const char* const words[kCount] = {"begin", "read", "end"};
  if (argc != 4) return tclglue::usage(interp, "usage: ztCollection begin|read|end handle channel");
  const int which = tclglue::lookup(argv[1], words);
  if (which == kCount) return tclglue::unknown(interp, argv[1]);
  ZTEventBase* eventBase = ZTEventBase::ptrFromHandle(argv[2]);
  if (!eventBase) return tclglue::error(interp, "invalid event base handle");
  int socket = -1;
  if (channelSocket(interp, argv[3], &socket) != TCL_OK) return TCL_ERROR;
  try {
    switch (which) {
      case kBegin:
        eventBase->beginCollection(socket);
        return tclglue::ok(interp);
      case kRead:
        return tclglue::okf(interp, "%d", eventBase->readEventData(socket));
      default:
        eventBase->endCollection(socket);
        return tclglue::ok(interp);
    }
  } catch (const zt_error& e) {
    return tclglue::error(interp, e);
  }
}
