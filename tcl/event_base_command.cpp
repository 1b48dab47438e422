// The Tcl commands of an event base and its text services.
//
// Every command made for an event base (its own, its contexts', those of
// automatic names, computed contexts', attached ones) goes through one
// record, a TclBinding, that the event base keeps:
//   1. The command's client data is the record; its procedure checks the
//      record and calls the real procedure with the real client data.
//   2. The command's delete procedure drops the record from the event base
//      and frees it, so a command deleted by Tcl (rename to "", replaced
//      by a command of the same name, its interpreter deleted) leaves no
//      stale token behind.
//   3. The event base deletes every command still recorded when it is
//      destroyed (and on "destroy"), so none can reach a destroyed object.
//   4. Tcl itself may drop a command of ours without its delete procedure:
//      a command made while another command of the same name is being
//      replaced (from that one's delete traces) is thrown away when the
//      replacement goes on. So a record's token is used only after Tcl,
//      asked by the command's full name (kept through renames by a trace),
//      still shows this record there; a record Tcl no longer shows is let
//      go without touching its token. Tcl is asked only while the
//      record's interpreter is known to be alive (it tells the library
//      when it goes).
// A context command also checks that its context is still in the event
// base (by unique id, which is never reused) before it runs.
#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "api/zt_event_base_private.h"
#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "tcl/sql_command.h"
#include "tcl/tcl_glue.h"

struct ZTEventBase::TclBinding {
  ZTEventBase* owner;  // null once the owner let go
  Tcl_Interp* interp;
  Tcl_Command token;
  TclProc* proc;
  void* clientData;
  const CContext* context;  // the context a context command serves, or null
  int contextId;
  std::string name;      // the name it was made under, for messages
  std::string fullName;  // where Tcl has it now (renames follow)
};

namespace {

// The text of one event, shared by the event bases of one thread (see
// eventAsString).
thread_local char sharedEventText[CEventBase::kMaxEventText + 1];

// The interpreters that hold commands of ours and are not yet deleted. A
// record whose command Tcl threw away may outlive its interpreter; this is
// how it knows. (Never destroyed: event bases may be destroyed at exit.)
std::mutex aliveMutex;
std::set<Tcl_Interp*>& aliveInterpreters() {
  static auto* alive = new std::set<Tcl_Interp*>;
  return *alive;
}
const char kAliveKey[] = "dazazi::commands";

void interpreterGone(void*, Tcl_Interp* interp) {
  std::lock_guard<std::mutex> lock(aliveMutex);
  aliveInterpreters().erase(interp);
}

void noteInterpreter(Tcl_Interp* interp) {
  if (Tcl_GetAssocData(interp, kAliveKey, nullptr)) return;
  Tcl_SetAssocData(interp, kAliveKey, interpreterGone, interp);
  std::lock_guard<std::mutex> lock(aliveMutex);
  aliveInterpreters().insert(interp);
}

bool interpreterAlive(Tcl_Interp* interp) {
  std::lock_guard<std::mutex> lock(aliveMutex);
  return aliveInterpreters().count(interp) != 0;
}

}  // namespace

// --- command records ----------------------------------------------------------

int ZTEventBase::tclBind(Tcl_Interp* interp, const std::string& name, TclProc* proc, void* clientData,
                         const CContext* context) {
  if (!interp || Tcl_InterpDeleted(interp)) return 1;
  // Replacing a command runs its delete traces first; a trace that makes a
  // command of the same name again (another load under that name) would
  // have it thrown away by Tcl without its delete procedure, leaving its
  // record with a stale token. Such a nested creation is refused.
  thread_local std::set<std::pair<Tcl_Interp*, std::string>> creating;  // per thread, like interpreters
  const auto key = std::make_pair(interp, name);
  if (!creating.insert(key).second) return 1;
  struct Done {
    std::set<std::pair<Tcl_Interp*, std::string>>& set;
    std::pair<Tcl_Interp*, std::string> key;
    ~Done() { set.erase(key); }
  } done{creating, key};
  TclBinding* binding = new TclBinding{
      this, interp, nullptr, proc, clientData, context, context ? context->uniqueId() : 0, name, {}};
  // A command of the same name is replaced; if it was one of ours, its
  // delete procedure drops its record before the new command exists.
  Tcl_Command token = Tcl_CreateCommand(interp, name.c_str(), tclBindingProc, binding, tclBindingDeleted);
  if (!token) {
    delete binding;
    return 1;
  }
  binding->token = token;
  noteInterpreter(interp);
  Tcl_Obj* fullName = Tcl_NewObj();
  Tcl_IncrRefCount(fullName);
  Tcl_GetCommandFullName(interp, token, fullName);
  binding->fullName = Tcl_GetString(fullName);
  Tcl_DecrRefCount(fullName);
  Tcl_TraceCommand(interp, binding->fullName.c_str(), TCL_TRACE_RENAME, tclBindingRenamed, binding);
  p_->tclBindings.push_back(binding);
  return 0;
}

void ZTEventBase::tclBindingRenamed(void* clientData, Tcl_Interp* interp, const char*, const char*, int) {
  TclBinding* binding = static_cast<TclBinding*>(clientData);
  Tcl_Obj* fullName = Tcl_NewObj();
  Tcl_IncrRefCount(fullName);
  Tcl_GetCommandFullName(interp, binding->token, fullName);
  binding->fullName = Tcl_GetString(fullName);
  Tcl_DecrRefCount(fullName);
}

bool ZTEventBase::tclBindingShown(const TclBinding* binding) {
  if (!interpreterAlive(binding->interp) || Tcl_InterpDeleted(binding->interp)) return false;
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(binding->interp, binding->fullName.c_str(), &info) &&
         info.proc == tclBindingProc && info.clientData == binding;
}

int ZTEventBase::tclBindingProc(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  TclBinding* binding = static_cast<TclBinding*>(clientData);
  ZTEventBase* owner = binding->owner;
  if (!owner)
    return tclglue::error(interp, std::string("event base of command ") + argv[0] + " no longer exists");
  if (binding->context && owner->core_->contextFromUniqueId(binding->contextId) != binding->context)
    return tclglue::error(interp, std::string("context of command ") + argv[0] + " no longer exists");
  // The procedure may delete the command and so this record: nothing of it
  // is used afterwards. An error of the store beneath (a page that cannot
  // be read) must not unwind through Tcl's own frames: it becomes the
  // command's error.
  try {
    return binding->proc(binding->clientData, interp, argc, argv);
  } catch (const zt_error& e) {
    return tclglue::error(interp, e);
  }
}

void ZTEventBase::tclBindingDeleted(void* clientData) {
  TclBinding* binding = static_cast<TclBinding*>(clientData);
  if (ZTEventBase* owner = binding->owner) {
    // From the back: tclCommandsDelete deletes the latest record first.
    std::vector<TclBinding*>& list = owner->p_->tclBindings;
    auto it = std::find(list.rbegin(), list.rend(), binding);
    if (it != list.rend()) list.erase(std::next(it).base());
  }
  delete binding;
}

// One command at a time, the latest first: a deletion runs Tcl's delete
// traces, which may delete further commands of ours, and each deletion
// drops its record through tclBindingDeleted, so the list stays true.
void ZTEventBase::tclCommandsDelete() {
  while (!p_->tclBindings.empty()) {
    TclBinding* binding = p_->tclBindings.back();
    if (!tclBindingShown(binding)) {
      // Thrown away by Tcl, or out of reach (hidden): its token may be
      // stale. The record stays with a command Tcl may still hold, refusing
      // it; a command that is gone leaves this small record behind.
      binding->owner = nullptr;
      p_->tclBindings.pop_back();
      continue;
    }
    Tcl_DeleteCommandFromToken(binding->interp, binding->token);
    if (!p_->tclBindings.empty() && p_->tclBindings.back() == binding) {
      // Tcl was already deleting it: its delete procedure frees the record.
      binding->owner = nullptr;
      p_->tclBindings.pop_back();
    }
  }
}

int ZTEventBase::tclCommandAttach(Tcl_Interp* interp, const std::string& name, TclProc* proc,
                                  void* clientData) {
  Hold hold(this);
  return tclBind(interp, name, proc, clientData, nullptr);
}

// --- the event base command -------------------------------------------------------

int ZTEventBase::tclCmdCreate(Tcl_Interp* interp, const std::string& name) {
  // A command replaced here may run the script's delete traces.
  Hold hold(this);
  if (tclBind(interp, name, tclCmdHandler, this, nullptr) != 0) {
    if (interp && !Tcl_InterpDeleted(interp)) tclglue::error(interp, "Error creating command " + name);
    return 1;
  }
  for (const CContext& context : *static_cast<const CEventBase*>(core_.get())) {
    const std::string contextCommand = name + "." + context.name();
    if (ZTContext(&context).tclCmdCreate(interp, contextCommand) != 0) {
      tclglue::error(interp, "Error creating context-command " + contextCommand);
      return 1;
    }
  }
  commandName_ = name;
  return 0;
}

int ZTEventBase::tclCmdHandler(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  enum { kNames, kHandle, kInterval, kDestroy, kReport, kSql, kCount };
  static const char* const words[kCount] = {"names", "handle", "interval", "destroy", "report", "sql"};
  ZTEventBase* self = static_cast<ZTEventBase*>(clientData);
  if (argc < 2) return tclglue::needsArg(interp);
  switch (tclglue::lookup(argv[1], words)) {
    case kNames: {  // eb names -> " name1 name2 ..."
      std::string text;
      for (const CContext& context : *static_cast<const CEventBase*>(self->core_.get())) {
        text += ' ';
        text += context.name();
      }
      return tclglue::ok(interp, text);
    }
    case kHandle: {  // eb handle -> "zteb<n>"
      const char* handle = handleFromPtr(self);
      if (std::strcmp(handle, "<INVALID>") == 0) return tclglue::error(interp, handle);
      return tclglue::ok(interp, handle);
    }
    case kInterval:  // eb interval -> "start end", six decimals or as many as the times need
      return tclglue::ok(interp,
                         tclglue::timeText(self->startTime()) + " " + tclglue::timeText(self->endTime()));
    case kDestroy:  // eb destroy: every command of the event base goes, then the object
      // A script run from inside a library call that still uses the object
      // (or from a delete trace of the destroy under way) cannot destroy it.
      if (self->inUse()) return tclglue::error(interp, "event base is in use and cannot be destroyed now");
      delete self;
      return tclglue::ok(interp);
    case kReport: {  // eb report -> dict of the load report
      Tcl_Obj* dict = Tcl_NewDictObj();
      for (const ZTLoadReport::Field& field : self->loadReport().fields())
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(field.name, -1), Tcl_NewWideIntObj(field.value));
      Tcl_SetObjResult(interp, dict);
      return TCL_OK;
    }
    case kSql:  // eb sql DB ?NAME? -> the log id in the sqlite3 connection DB
      return ztEventBaseSqlCommand(self, interp, argc, argv);
    default:
      return tclglue::unknown(interp, argv[1]);
  }
}

// --- text services ------------------------------------------------------------------

void ZTEventBase::printOn(std::ostream& out, int level) const {
  out << "ZTEventBase : " << name() << " with " << size() << " contexts, from " << startTime() << " to "
      << endTime() << std::endl;
  if (level <= 1) return;
  for (const CContext& context : *static_cast<const CEventBase*>(core_.get())) {
    out << "ZTContext : " << context.name() << " taskId:" << context.taskId()
        << " priority:" << context.priority() << " with " << context.size() << " events." << std::endl;
    if (level <= 2) continue;
    for (uint32_t i = 0; i < context.size(); ++i) {
      CEvent event;
      context.eventGet(i, &event);
      out << core_->eventAsString(event.type, event.timeStamp, event.state, event.params, nullptr, 1)
          << std::endl;
    }
  }
}

// The text is copied into the buffer shared by the event bases of the
// calling thread, so the pointer of an earlier call shows the latest text.
const char* ZTEventBase::eventAsString(const ZTEvent& event, const char* format) const {
  const std::string text =
      core_->eventAsString(event.type(), event.timeStamp(), event.state(), event.params(), format, 1);
  const std::size_t n = std::min(text.size(), sizeof sharedEventText - 1);
  std::memcpy(sharedEventText, text.data(), n);
  sharedEventText[n] = '\0';
  return sharedEventText;
}

const char* ZTEventBase::eventName(const ZTEvent& event) const {
  const EventFormat* format = core_->eventFormat(event.type());
  return format ? format->name.c_str() : "unknown";
}

const char* ZTEventBase::eventApplyTclCmd(const ZTCtxIter& position, const char* cmd) {
  Hold hold(this);
  const ZTEvent event = *position;
  const std::string text = eventAsString(event);
  Tcl_Interp* interp = tclInterp();
  if (!interp) return "";
  const char* words[3] = {cmd ? cmd : "", text.c_str(), position.context().name()};
  char* script = Tcl_Merge(3, words);
  Tcl_EvalEx(interp, script, -1, 0);
  Tcl_Free(script);
  return Tcl_GetStringResult(interp);
}
