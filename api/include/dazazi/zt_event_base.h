// ZTEventBase: the public object of one event database. It owns its core
// CEventBase (and through it the page file), fills it by loading a log file
// or by live collection from sockets, keeps the raw log (the loaded file or
// a capture file, deleted with the object) and is entered in a process-wide
// registry under the handle "zteb<n>" (numbers never reused).
// Every Tcl command made for the object or its contexts is recorded in it
// and deleted with it, so no command outlives the object. Non-copyable:
// a copy would own the core twice. Text returned by eventAsString lives in
// one buffer shared by all event bases of the calling thread, until that
// thread's next call.
// Defined by layer: api/zt_event_base.cpp (construction, handles, loading,
// live collection, saving), tcl/event_base_command.cpp (Tcl commands and
// event text), analysis/computed_context.cpp (computed contexts).
#ifndef DAZAZI_ZT_EVENT_BASE_H
#define DAZAZI_ZT_EVENT_BASE_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>

#include "dazazi/export.h"
#include "dazazi/load_report.h"
#include "dazazi/smart_ptr.h"
#include "dazazi/zt_handles.h"

struct Tcl_Interp;
struct Tcl_Command_;
class CEventBase;

class DAZAZI_EXPORT ZTEventBase final {
 public:
  // The type of a computed context's events, and the priority (after every
  // context of a log) and task id (the idle loop's) of a computed context.
  static constexpr uint16_t kComputedEventType = 72;
  static constexpr int kComputedPriority = 300;

  // One computed value (see computedContextAdd).
  struct event_value {
    double time;
    int value;
  };
  // Called after each piece of a load with the bytes read so far and the
  // file size (both scaled alike for files too large for an int); returns
  // nonzero to go on, 0 to abort.
  typedef int (*ProgressProc)(void* data, int bytesRead, int fileSize);
  // A Tcl command procedure of the string-based interface.
  typedef int TclProc(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

  // Without an interpreter the object makes one of its own, which it
  // deletes when it is destroyed. Throws the core's set-up errors (code 5).
  explicit ZTEventBase(Tcl_Interp* interp = nullptr);
  ~ZTEventBase();
  ZTEventBase(const ZTEventBase&) = delete;
  ZTEventBase& operator=(const ZTEventBase&) = delete;

  // --- handles ---
  // The object registered under exactly that handle, or null.
  static ZTEventBase* ptrFromHandle(const std::string& handle);
  // The object's handle, or "<INVALID>" when it is not registered.
  static const char* handleFromPtr(const ZTEventBase* eventBase);

  const char* tclCommandName() const { return commandName_.c_str(); }
  // The core's interpreter; null once that interpreter has been deleted.
  Tcl_Interp* tclInterp() const;
  void setVerbosity(int verbosity);
  CEventBase* core() const { return core_.get(); }

  // Keeps the object alive while a library call that may run host scripts
  // (searchListUpdate, ztExportExcel, the dictionary, traces) still uses
  // it: while any Hold exists, "destroy" is refused with an error, and an
  // object handed to Tcl whose interpreter is deleted meanwhile goes when
  // the last Hold ends. Holds nest.
  // (Inline: the analysis library holds event bases too.)
  class Hold {
   public:
    explicit Hold(ZTEventBase* eventBase) : eventBase_(eventBase) {
      if (eventBase_) ++eventBase_->holds_;
    }
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // Ends the hold early: false when that destroyed the object.
    bool release() {
      ZTEventBase* eventBase = eventBase_;
      eventBase_ = nullptr;
      if (!eventBase || --eventBase->holds_ > 0 || !eventBase->destroyPending_ || eventBase->destroying_)
        return true;
      delete eventBase;
      return false;
    }

   private:
    ZTEventBase* eventBase_;
  };
  // Nonzero while a Hold exists or the object is being destroyed.
  int inUse() const { return holds_ > 0 || destroying_ ? 1 : 0; }
  // Nonzero once the object is to go when its last Hold ends.
  int destroyPending() const { return destroyPending_; }

  // --- filling ---
  // Loads a log file: 0, or -1 when the file cannot be examined or when the
  // first load's automatic command cannot be made. A file that is not an
  // event log loads no events and no error. Throws "Could not open file",
  // "Could not initialise EventBase" and "Aborted" (code 2); an abort
  // leaves the file's collection open in the core.
  int load(const char* fileName, ProgressProc progress = nullptr, void* data = nullptr, FILE* dump = nullptr);
  // The same load in steps, for a host that runs it from its event loop
  // between its other work (load runs these very steps, calling its
  // progress callback after each hundredth of the file). loadBegin
  // examines and opens the file and begins its collection: 0, or -1 when
  // the file cannot be examined (counted as a collection, as load counts
  // it). It throws what load throws before the first byte is read, and
  // "Load In Progress" (code 2) while a load runs on the object. loadStep
  // decodes for about the given time (at least one piece of at most 64 KiB,
  // so 0 gives one piece): 1 while more of the file is left; once it is all
  // read, the load is complete and loadStep returns what load would (0, or
  // -1 when the first load's automatic command cannot be made). An error
  // of the collector or the plug-in ends the load (its file is closed) and
  // passes through, as from load; loadStep without a load throws "No Load
  // In Progress" (code 2). loadCancel ends a load as an abort does: the
  // file is closed, the events decoded so far stay, no collection is
  // counted and the object can load again. Destroying the object during a
  // load ends it the same way.
  int loadBegin(const char* fileName, FILE* dump = nullptr);
  int loadStep(double seconds = 0.02);
  void loadCancel();
  // 1 between loadBegin and the end of the load (also while load runs).
  int loading() const;
  // The bytes of the file decoded so far, and its size (0 without a load).
  int64_t loadBytesRead() const;
  int64_t loadFileSize() const;
  // Whether loads (by load or by steps) use a thread beside the caller's.
  // On (the default), the page file's writes go to a writer thread of the
  // page file's own while the load decodes, parses and stores on the
  // calling thread; the thread lives for the load only (from its first
  // full buffer, 128 KiB of pages, so a small log never starts it) and is
  // joined when the load ends, however it ends (completed, aborted,
  // cancelled, failed, or the object destroyed). A process that may run on one processor only
  // (its affinity) loads single-threaded whatever the setting: the thread
  // could only cost. Off (the single-threaded load), every write is made
  // on the calling thread. The event base, its report and the load's
  // errors are the same either way; a failed page-file write fails the
  // load with the same message, though with the thread it may come up to
  // one write-behind buffer (at most 1 MiB of pages) later in the log. An
  // event base takes the process-wide default (setThreadedLoadDefault, or
  // Tcl's "ztThreadedLoad") when it is made; a change applies to loads
  // begun after it. Live collection is always single-threaded.
  void setThreadedLoad(bool on);
  bool threadedLoad() const;
  static void setThreadedLoadDefault(bool on);
  static bool threadedLoadDefault();
  // Starts a live collection on a connected socket, which stays the
  // caller's. The raw bytes go to a new capture file (owner-only).
  void beginCollection(int socket);
  // Decodes what the socket has queued (at most 4096 bytes): the count, 0
  // when nothing could be read now, -1 once the peer has closed the
  // connection (or a receive failed) and everything is read, or with no
  // collection on that socket.
  int readEventData(int socket);
  void endCollection(int socket);
  // Copies the raw log to path; 0. Throws the copy errors (code 2). A failed
  // copy leaves nothing under path.
  int saveAs(const char* path);
  const char* logFileName() const { return logFileName_.c_str(); }
  const char* captureFileName() const { return captureFileName_; }
  // Nonzero once a write to one of the object's capture files failed: the
  // decoded event base is whole, but that raw copy has a hole, and saveAs
  // of it fails. The first failure of each capture file is also told once
  // on stderr.
  int captureIncomplete() const;
  int collectionCount() const { return collectionCount_; }
  // What the latest load (or ended live collection) read: bytes, records,
  // whether it was an event log at all, whether it was cut off inside a
  // record and where, whether it ended with logEnd, and the plug-in's count
  // of kernel errors (-1 when the plug-in keeps none). With verbosity 1 or
  // more a load cut off inside a record says so on the standard error
  // stream, with the record's byte offset and declared length.
  const ZTLoadReport& loadReport() const;
  // 1 while a live collection is running (begun and not ended).
  int collecting() const;
  // Why the latest load returned -1 because of its file (the system's
  // reason, such as "No such file or directory"); empty otherwise.
  const std::string& loadFailure() const { return loadFailure_; }

  // --- reading ---
  const char* name() const;
  double startTime() const;
  double endTime() const;
  int numEvents() const;
  int operator!() const { return numEvents() == 0 ? 1 : 0; }
  unsigned size() const;
  ZTContext operator[](unsigned index) const;
  ZTEBIter begin() const { return ZTEBIter(*this, 0); }
  ZTEBIter end() const { return ZTEBIter(*this, size()); }
  ZTContext contextFromUniqueId(int uniqueId) const;
  int objectIdParamNum(unsigned short type) const;
  int thinMode() const;
  double secsPerTick() const;

  // --- Tcl commands and text ---
  // Creates the event base command name and one command per context named
  // name + "." + the context's name: 0, or 1 with the reason in the result.
  // The command's "destroy" deletes the object (which must come from new)
  // with every command it has.
  int tclCmdCreate(Tcl_Interp* interp, const std::string& name);
  // Creates a command that calls proc with clientData, recorded like the
  // object's own commands and deleted with the object: 0, or 1.
  int tclCommandAttach(Tcl_Interp* interp, const std::string& name, TclProc* proc, void* clientData);
  // Deletes every Tcl command made for the object and its contexts.
  void tclCommandsDelete();
  // Hands the object (made with new) to Tcl: it is then also destroyed when
  // its interpreter is deleted. ztEventBaseLoad does this; the command's
  // "destroy" deletes the object in any case.
  void tclAdopt() { tclOwned_ = 1; }
  // Destroys every object handed to Tcl; ztEventBaseLoad has it run when
  // the process exits through Tcl, so no page file is left behind.
  static void tclAdoptedDestroy();
  // Level 0, 1: one line; 2: a line per context; 3 and more: a line per event.
  void printOn(std::ostream& out, int level) const;
  // The event as text (null format: the default one) in the shared buffer.
  const char* eventAsString(const ZTEvent& event, const char* format = nullptr) const;
  // The type's name in this event base's dictionary, or "unknown".
  const char* eventName(const ZTEvent& event) const;
  // Evaluates the list {cmd eventText contextName}; the interpreter's result.
  const char* eventApplyTclCmd(const ZTCtxIter& position, const char* cmd);

  // --- computed contexts ---
  // The first context named exactly name, or no context.
  ZTContext ctxFromName(const std::string& name) const;
  // A new context of one kComputedEventType event per value (and a closing event with
  // the scale when both numbers are nonzero), with its Tcl command.
  ZTContext computedContextAdd(const std::string& name, event_value* values, unsigned count, int first,
                               int second);

 private:
  friend class ZTContext;
  struct TclBinding;
  struct Private;

  DAZAZI_LOCAL int loadSingleFile(const std::string& fileName, int processor, ProgressProc progress,
                                  void* data, FILE* dump);
  // The parts of every load: open the file and begin its collection (0, or
  // -1 when it cannot be examined), decode up to a number of bytes (those
  // decoded), end the collection once all is read, end it early, and the
  // object's part after a load (its automatic command and count).
  DAZAZI_LOCAL int loadOpen(const std::string& fileName, int processor, FILE* dump);
  DAZAZI_LOCAL int64_t loadAdvance(int64_t bytes);
  DAZAZI_LOCAL void loadFinish();
  DAZAZI_LOCAL void loadAbandon();
  DAZAZI_LOCAL void loadWritesJoin();
  DAZAZI_LOCAL int loadCounted(int result, const std::string& fileName);
  DAZAZI_LOCAL int automaticCommandCreate(long number);
  DAZAZI_LOCAL void searchListUpdate();
  DAZAZI_LOCAL void captureCheck(int socket);
  // Makes a recorded command; context is the context a context command
  // serves (null for others).
  DAZAZI_LOCAL int tclBind(Tcl_Interp* interp, const std::string& name, TclProc* proc, void* clientData,
                           const CContext* context);
  DAZAZI_LOCAL static int tclCmdHandler(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
  DAZAZI_LOCAL static int tclBindingProc(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
  DAZAZI_LOCAL static void tclBindingDeleted(void* clientData);
  DAZAZI_LOCAL static void tclBindingRenamed(void* clientData, Tcl_Interp* interp, const char* oldName,
                                             const char* newName, int flags);
  DAZAZI_LOCAL static bool tclBindingShown(const TclBinding* binding);
  DAZAZI_LOCAL static void interpDeleted(void* clientData, Tcl_Interp* interp);

  std::unique_ptr<CEventBase> core_;
  std::string commandName_;
  std::string logFileName_;
  char captureFileName_[256];
  int collectionCount_;
  std::string handle_;
  Tcl_Interp* interp_;
  int ownsInterp_;
  int interpGone_;
  int tclOwned_;
  int holds_;
  int destroying_;
  int destroyPending_;
  std::string loadFailure_;
  // The records of its Tcl commands and the state of its live collections
  // (api/zt_event_base_private.h).
  std::unique_ptr<Private> p_;
};

#endif
