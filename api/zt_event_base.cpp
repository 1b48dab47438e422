// ZTEventBase: construction, the handle registry, loading, live collection
// and saving. The Tcl commands and event text are in
// tcl/event_base_command.cpp, computed contexts in
// analysis/computed_context.cpp.
//
// A load reads the file in pieces of about a hundredth of its size, so that
// progress comes in steps of about one per cent; each piece is decoded by
// repeated collectEvents calls of at most kChunk bytes, so memory use does
// not grow with the file. A load in steps (loadBegin, loadStep) runs the
// same parts, a step being pieces of 64 KiB for about the time asked. Sizes are 64-bit; the progress
// callback's int arguments are both shifted right alike when the file is too large for an int, so their ratio
// stays right.
#include "dazazi/zt_event_base.h"

#include <tcl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "api/zt_event_base_private.h"
#include "base/zt_throw.h"
#include "dazazi/disk_heap.h"
#include "dazazi/event_base.h"
#include "dazazi/event_stream.h"
#include "platform/dynload.h"
#include "platform/output_file.h"
#include "platform/owner_tag.h"
#include "platform/platform.h"

namespace {

constexpr unsigned kChunk = 256 * 1024;  // largest single collectEvents of a load
constexpr unsigned kLiveChunk = 4096;    // largest single read of a live collection
constexpr std::size_t kCopyBuffer = 1048576;

// Process-wide, shared by the event bases of every thread: each use holds
// the registry's lock. Never destroyed: an event base that a host keeps in
// a static object goes at exit, possibly after every static of the
// library, and still leaves the registry.
std::map<std::string, ZTEventBase*>& registry() {
  static auto* handles = new std::map<std::string, ZTEventBase*>;
  return *handles;
}
std::mutex& registryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::atomic<int> handleCounter{1};
std::atomic<bool> threadedLoads{true};  // ZTEventBase::setThreadedLoadDefault
TclLayerHooks tclHooks = {nullptr, nullptr, nullptr};

// The sockets that live collections read, and the event base that reads
// each: two readers of one socket would each get a part of the stream.
// Under the registry's lock.
std::map<int, const ZTEventBase*>& liveSockets() {
  static auto* sockets = new std::map<int, const ZTEventBase*>;
  return *sockets;
}

// Capture files (and page files) are named "_zt<pid>-<start>.XXXXXX" after
// the process that made them. One whose process has ended (killed before it
// could delete it) is removed by the next load or live collection that uses
// the same temporary directory.
void tempLeftoversRemove() { platform::staleRemove(platform::tempDirectory(), "_zt"); }

void throwIfGone(Tcl_Interp* interp) {
  if (!interp) ztThrow(5, 0, "No Tcl Interpreter");
}

// In the interpreter the object makes for itself, an unset ORRIN_BASE
// becomes the installation root that holds this libdazazi.so (the parent
// of its directory), so an installed root works without setting it. A
// host's own interpreter is left as the host set it up.
std::string libraryDirectory() {
  return platform::directoryOfObjectAt(reinterpret_cast<const void*>(&libraryDirectory));
}

void defaultInstallationRoot(Tcl_Interp* interp) {
  if (Tcl_GetVar2(interp, "env", "ORRIN_BASE", TCL_GLOBAL_ONLY)) return;
  const std::string lib = libraryDirectory();
  const std::size_t slash = lib.rfind('/');
  if (lib.empty() || slash == std::string::npos) return;
  const std::string root = slash == 0 ? "/" : lib.substr(0, slash);
  Tcl_SetVar2(interp, "env", "ORRIN_BASE", root.c_str(), TCL_GLOBAL_ONLY);
}

// The package's default ztExportExcel (lib/virev2.0/ztExportExcel.tcl), in
// the interpreter the object makes for itself; the host replaces it by
// defining its own procedure of that name in tclInterp().
void defaultExport(Tcl_Interp* interp) {
  const std::string lib = libraryDirectory();
  if (lib.empty()) return;
  const std::string script = lib + "/virev2.0/ztExportExcel.tcl";
  if (platform::fileSize(script) < 0) return;
  Tcl_Obj* words[2] = {Tcl_NewStringObj("source", -1), Tcl_NewStringObj(script.c_str(), -1)};
  Tcl_Obj* command = Tcl_NewListObj(2, words);
  Tcl_IncrRefCount(command);
  Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(command);
  Tcl_ResetResult(interp);
}

}  // namespace

// --- construction -------------------------------------------------------------

ZTEventBase::ZTEventBase(Tcl_Interp* interp)
    : collectionCount_(0),
      interp_(interp),
      ownsInterp_(0),
      interpGone_(0),
      tclOwned_(0),
      holds_(0),
      destroying_(0),
      destroyPending_(0),
      p_(new Private) {
  captureFileName_[0] = '\0';
  p_->threadedLoad = threadedLoads;
  if (!interp_) {
    interp_ = Tcl_CreateInterp();
    if (!interp_) ztThrow(5, 0, "Could not create CEventBase");
    ownsInterp_ = 1;
    defaultInstallationRoot(interp_);
  }
  try {
    core_.reset(new (std::nothrow) CEventBase(this, interp_));
  } catch (...) {
    if (ownsInterp_) Tcl_DeleteInterp(interp_);
    throw;
  }
  if (!core_) {
    if (ownsInterp_) Tcl_DeleteInterp(interp_);
    ztThrow(5, 0, "Could not create CEventBase");
  }
  Tcl_CallWhenDeleted(interp_, interpDeleted, this);
  if (ownsInterp_) defaultExport(interp_);

  char handle[32];
  std::snprintf(handle, sizeof handle, "zteb%d", handleCounter++);
  handle_ = handle;
  {
    std::lock_guard<std::mutex> guard(registryLock());
    registry()[handle_] = this;
  }
}

ZTEventBase::~ZTEventBase() {
  // Deleting the commands runs the script's delete traces, which must not
  // destroy the object a second time (see Hold).
  destroying_ = 1;
  if (tclHooks.eventBaseCommandsDelete) tclHooks.eventBaseCommandsDelete(this);
  if (!interpGone_) Tcl_DontCallWhenDeleted(interp_, interpDeleted, this);
  {
    std::lock_guard<std::mutex> guard(registryLock());
    for (const auto& live : p_->liveStreams) liveSockets().erase(live.first);
  }
  if (core_) {
    for (const std::string& name : p_->captureFiles) {
      if (!platform::removeFile(name)) std::perror("Error in ~ZTEventBase() : Can't unlink temp log file");
    }
    core_.reset();
  }
  {
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = registry().find(handle_);
    if (it != registry().end() && it->second == this) registry().erase(it);
  }
  if (ownsInterp_ && !interpGone_) Tcl_DeleteInterp(interp_);
}

// The interpreter is going: from now on nothing may touch it. Its commands
// have already been deleted (which dropped their records here). An object
// that belongs to Tcl has no owner left and goes with it.
void ZTEventBase::interpDeleted(void* clientData, Tcl_Interp*) {
  ZTEventBase* self = static_cast<ZTEventBase*>(clientData);
  self->interpGone_ = 1;
  if (self->core_) self->core_->interpDetach();
  if (!self->tclOwned_ || self->destroying_) return;
  if (self->holds_ > 0)
    self->destroyPending_ = 1;
  else
    delete self;
}

// --- handles ------------------------------------------------------------------

ZTEventBase* ZTEventBase::ptrFromHandle(const std::string& handle) {
  std::lock_guard<std::mutex> guard(registryLock());
  auto it = registry().find(handle);
  return it == registry().end() ? nullptr : it->second;
}

const char* ZTEventBase::handleFromPtr(const ZTEventBase* eventBase) {
  std::lock_guard<std::mutex> guard(registryLock());
  for (const auto& entry : registry()) {
    if (entry.second == eventBase) return entry.first.c_str();
  }
  return "<INVALID>";
}

void ZTEventBase::tclAdoptedDestroy() {
  std::vector<ZTEventBase*> adopted;
  {
    std::lock_guard<std::mutex> guard(registryLock());
    for (const auto& entry : registry())
      if (entry.second->tclOwned_) adopted.push_back(entry.second);
  }
  for (ZTEventBase* eventBase : adopted) delete eventBase;
}

Tcl_Interp* ZTEventBase::tclInterp() const { return interpGone_ ? nullptr : interp_; }

void ZTEventBase::setVerbosity(int verbosity) { core_->setVerbosity(verbosity); }

// --- loading ------------------------------------------------------------------

void ZTEventBase::setThreadedLoad(bool on) { p_->threadedLoad = on; }
bool ZTEventBase::threadedLoad() const { return p_->threadedLoad; }
void ZTEventBase::setThreadedLoadDefault(bool on) { threadedLoads = on; }
bool ZTEventBase::threadedLoadDefault() { return threadedLoads; }

int ZTEventBase::load(const char* fileName, ProgressProc progress, void* data, FILE* dump) {
  if (p_->loading.active) ztThrow(2, 0, "Load In Progress");
  Hold hold(this);
  tempLeftoversRemove();
  const std::string name = fileName ? fileName : "";
  return loadCounted(loadSingleFile(name, collectionCount_, progress, data, dump), name);
}

// After a load that returned result (and did not throw): the first
// collection's automatic command, and the count.
int ZTEventBase::loadCounted(int result, const std::string& fileName) {
  if (result == 0 && collectionCount_ == 0) {
    long number = platform::processClock();
    for (char c : fileName) number += static_cast<signed char>(c);
    result = automaticCommandCreate(number) == 0 ? 0 : -1;
  }
  ++collectionCount_;
  return result;
}

int ZTEventBase::loadSingleFile(const std::string& fileName, int processor, ProgressProc progress, void* data,
                                FILE* dump) {
  if (loadOpen(fileName, processor, dump) != 0) return -1;
  Private::Loading& loading = p_->loading;
  int shift = 0;
  while ((loading.fileSize >> shift) > INT_MAX) ++shift;
  const int64_t piece = loading.fileSize / 100 > 0 ? loading.fileSize / 100 : 1;
  try {
    while (!loading.atEnd) {
      if (loadAdvance(piece) == 0) break;
      if (progress) {
        int64_t done = loading.bytesRead >> shift;
        if (done > INT_MAX) done = INT_MAX;
        if (progress(data, static_cast<int>(done), static_cast<int>(loading.fileSize >> shift)) == 0)
          ztThrow(2, 0, "Aborted");
      }
    }
  } catch (...) {
    loadAbandon();
    throw;
  }
  loadFinish();
  return 0;
}

int ZTEventBase::loadOpen(const std::string& fileName, int processor, FILE* dump) {
  loadFailure_.clear();
  if (platform::fileSize(fileName) < 0) {
    loadFailure_ = platform::lastErrorReason();
    return -1;
  }
  throwIfGone(tclInterp());
  // The system's message first, then the file and the reason. A directory
  // opens, but is no log: it is refused here rather than loaded as nothing.
  if (platform::isDirectory(fileName))
    throw zt_error("Could not open file: " + fileName + ": Is a directory", 2, 0);
  // Nor is anything else but a regular file: a FIFO would block the open
  // for ever, a device or a socket never end.
  bool notRegular = false;
  const int fd = platform::openRegularReadOnly(fileName, &notRegular);
  if (fd < 0 && notRegular) throw zt_error("Could not open file: " + fileName + ": Not a regular file", 2, 0);
  if (fd < 0) throw zt_error("Could not open file: " + fileName + ": " + platform::lastErrorReason(), 2, 0);
  const int64_t fileSize = platform::fdSize(fd);
  if (fileSize < 0) {
    platform::closeFd(fd);
    throw zt_error("Could not open file: " + fileName + ": " + platform::lastErrorReason(), 2, 0);
  }
  smart_ptr<EventStream> stream(new FileStream(fd, fileName));
  if (core_->beginCollection(fd, stream, processor, dump) != 0)
    ztThrow(2, 0, "Could not initialise EventBase");
  Private::Loading& loading = p_->loading;
  loading = Private::Loading();
  loading.active = true;
  loading.fd = fd;
  loading.fileName = fileName;
  loading.fileSize = fileSize;
  // The page file's writer thread, for this load only (and only where a
  // second processor can run it): loadFinish and loadAbandon join it.
  if (p_->threadedLoad && platform::processorsAvailable() > 1) {
    core_->backgroundWritesSet(true);
    loading.writerThread = true;
  }
  return 0;
}

// Joins the load's writer thread, after the write in flight: a write that
// failed there is made again and throws its error, as it would have
// without the thread (the thread is gone all the same).
void ZTEventBase::loadWritesJoin() {
  Private::Loading& loading = p_->loading;
  if (!loading.writerThread) return;
  loading.writerThread = false;
  core_->backgroundWritesSet(false);
}

// Decodes up to bytes more of the file, in collectEvents calls of at most
// kChunk bytes: the bytes decoded; fewer once the file is all read.
int64_t ZTEventBase::loadAdvance(int64_t bytes) {
  Private::Loading& loading = p_->loading;
  int64_t done = 0;
  while (done < bytes && !loading.atEnd) {
    const int64_t want = bytes - done < kChunk ? bytes - done : kChunk;
    const int r = core_->collectEvents(loading.fd, static_cast<unsigned>(want));
    // A file stream never answers 0 for a read of one byte or more; if it
    // did, going on could not make progress.
    if (r <= 0) {
      loading.atEnd = true;
      break;
    }
    done += r;
  }
  loading.bytesRead += done;
  return done;
}

void ZTEventBase::loadFinish() {
  Private::Loading& loading = p_->loading;
  try {
    loadWritesJoin();
  } catch (...) {
    loadAbandon();
    throw;
  }
  const std::string fileName = loading.fileName;
  loading.active = false;
  endCollection(loading.fd);
  logFileName_ = fileName;
  const ZTLoadReport& report = core_->collectionReport();
  if (report.cutOff && core_->getVerbosity() > 0) {
    std::fprintf(stderr,
                 "dazazi: %s: cut off after byte %lld: the record at byte %lld declares %s%lld bytes, "
                 "the file holds %lld of them\n",
                 fileName.c_str(), static_cast<long long>(report.wholeBytes),
                 static_cast<long long>(report.wholeBytes), report.cutLengthKnown ? "" : "at least ",
                 static_cast<long long>(report.cutLength),
                 static_cast<long long>(report.bytes - report.wholeBytes));
  }
}

// A load that ends early (aborted, cancelled, or an error of the store or
// the plug-in) ends its collection at once, which closes the file, instead
// of keeping it open until the object goes.
void ZTEventBase::loadAbandon() {
  Private::Loading& loading = p_->loading;
  if (!loading.active) return;
  loading.active = false;
  try {
    loadWritesJoin();
  } catch (...) {  // the first error is the one that counts
  }
  try {
    core_->endCollection(loading.fd);
  } catch (...) {  // the first error is the one that counts
  }
}

int ZTEventBase::loadBegin(const char* fileName, FILE* dump) {
  if (p_->loading.active) ztThrow(2, 0, "Load In Progress");
  Hold hold(this);
  tempLeftoversRemove();
  const std::string name = fileName ? fileName : "";
  if (loadOpen(name, collectionCount_, dump) != 0) return loadCounted(-1, name);
  p_->loading.stepwise = true;
  return 0;
}

int ZTEventBase::loadStep(double seconds) {
  Private::Loading& loading = p_->loading;
  if (!loading.active || !loading.stepwise) ztThrow(2, 0, "No Load In Progress");
  constexpr int64_t kStepPiece = 64 * 1024;
  int result;
  {
    Hold hold(this);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    try {
      // The dictionary lives in the interpreter, which may have gone
      // between two steps.
      throwIfGone(tclInterp());
      do {
        loadAdvance(kStepPiece);
      } while (!loading.atEnd && std::chrono::steady_clock::now() < until);
    } catch (...) {
      loadAbandon();
      throw;
    }
    if (!loading.atEnd) return 1;
    const std::string name = loading.fileName;
    loadFinish();
    result = loadCounted(0, name);
  }
  return result;
}

void ZTEventBase::loadCancel() {
  if (p_->loading.stepwise) loadAbandon();
}

int ZTEventBase::loading() const { return p_->loading.active ? 1 : 0; }
int64_t ZTEventBase::loadBytesRead() const { return p_->loading.active ? p_->loading.bytesRead : 0; }
int64_t ZTEventBase::loadFileSize() const { return p_->loading.active ? p_->loading.fileSize : 0; }

void tclLayerHooksSet(const TclLayerHooks& hooks) { tclHooks = hooks; }
const TclLayerHooks& tclLayerHooks() { return tclHooks; }

const ZTLoadReport& ZTEventBase::loadReport() const { return core_->collectionReport(); }

int ZTEventBase::automaticCommandCreate(long number) {
  Tcl_Interp* interp = tclInterp();
  if (!interp) return 1;
  char base[40];
  std::snprintf(base, sizeof base, "__eb%d__", static_cast<int>(number));
  std::string name = base;
  Tcl_CmdInfo info;
  while (Tcl_GetCommandInfo(interp, name.c_str(), &info)) name += "_";
  return tclHooks.eventBaseCommand ? tclHooks.eventBaseCommand(this, interp, name) : 0;
}

// The host's procedure is told the command name as one list word, so no
// name can run anything else; its result and status do not matter, and the
// interpreter's result is left as it was.
void ZTEventBase::searchListUpdate() {
  Tcl_Interp* interp = tclInterp();
  if (!interp || Tcl_InterpDeleted(interp)) return;
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  const char* words[2] = {"searchListUpdate", commandName_.c_str()};
  char* script = Tcl_Merge(2, words);
  Tcl_EvalEx(interp, script, -1, 0);
  Tcl_Free(script);
  Tcl_RestoreInterpState(interp, saved);
}

// --- live collection ------------------------------------------------------------

void ZTEventBase::beginCollection(int socket) {
  throwIfGone(tclInterp());
  {
    std::lock_guard<std::mutex> guard(registryLock());
    auto reader = liveSockets().find(socket);
    if (reader != liveSockets().end() && reader->second != this)
      ztThrow(2, 0, "Collection In Progress: another event base collects from socket %d", socket);
  }
  // The capture file is created exclusively with mode 0600 and written
  // through the descriptor of that creation: its name is never opened
  // again, so nothing can slip another file in between. It keeps its name,
  // the recorded data, until this object deletes it.
  std::string name;
  const std::string dir = platform::tempDirectory();
  tempLeftoversRemove();
  const int fd = platform::createTempFile(dir, ("_zt" + platform::ownerTag() + ".").c_str(), &name);
  if (fd < 0) {
    const std::string reason = platform::lastErrorReason();
    throw zt_error("Could not open capture file: no temporary file can be made in " + dir + ": " + reason +
                       " (set TMP to a writable directory)",
                   2, 0);
  }
  smart_ptr<SocketStream> live(new SocketStream(socket, fd));
  smart_ptr<EventStream> stream(live.get());
  if (core_->beginCollection(socket, stream, collectionCount_, nullptr) != 0) {
    stream = smart_ptr<EventStream>();
    live = smart_ptr<SocketStream>();  // closes the capture file
    platform::removeFile(name);
    ztThrow(2, 0, "Could not initialise EventBase");
  }
  p_->liveStreams[socket] = live;
  p_->liveCaptures[socket] = name;
  {
    std::lock_guard<std::mutex> guard(registryLock());
    liveSockets()[socket] = this;
  }
  ++collectionCount_;
  logFileName_ = name;
  std::snprintf(captureFileName_, sizeof captureFileName_, "%s", name.c_str());
  p_->captureFiles.push_back(name);
}

// A socket stream answers 0 for ever once the peer has closed: the end is
// told by its end-of-data flag, so that a host which reads whenever the
// socket is readable (as it is at the end) learns that it is over.
int ZTEventBase::readEventData(int socket) {
  if (!core_->hasCollection(socket)) return -1;
  throwIfGone(tclInterp());
  Hold hold(this);
  int r;
  try {
    r = core_->collectEvents(socket, kLiveChunk);
  } catch (...) {
    captureCheck(socket);
    throw;
  }
  captureCheck(socket);
  if (r == 0) {
    auto it = p_->liveStreams.find(socket);
    if (it != p_->liveStreams.end() && it->second->endOfData()) return -1;
  }
  return r;
}

void ZTEventBase::endCollection(int socket) {
  if (!core_->hasCollection(socket)) return;
  Hold hold(this);
  const long now = platform::processClock();
  captureCheck(socket);
  const bool captureFailed = p_->incompleteCaptures.count(p_->liveCaptures[socket]) != 0;
  p_->liveStreams.erase(socket);
  p_->liveCaptures.erase(socket);
  {
    std::lock_guard<std::mutex> guard(registryLock());
    liveSockets().erase(socket);
  }
  try {
    core_->endCollection(socket);
  } catch (...) {
    if (captureFailed) core_->collectionReportCaptureFailed();
    throw;
  }
  if (captureFailed) core_->collectionReportCaptureFailed();
  automaticCommandCreate(now + socket);
  searchListUpdate();
}

// The first failed write to a capture file is told once, on stderr, and
// kept: the decoded event base is whole, but the raw copy is not.
void ZTEventBase::captureCheck(int socket) {
  auto it = p_->liveStreams.find(socket);
  if (it == p_->liveStreams.end() || !it->second->captureFailed()) return;
  const std::string& name = p_->liveCaptures[socket];
  if (!p_->incompleteCaptures.insert(name).second) return;
  std::fprintf(stderr,
               "dazazi: a write to the capture file %s failed; the capture file is incomplete "
               "and cannot be saved, the live event base is intact\n",
               name.c_str());
}

int ZTEventBase::collecting() const { return p_->liveStreams.empty() ? 0 : 1; }

int ZTEventBase::captureIncomplete() const { return p_->incompleteCaptures.empty() ? 0 : 1; }

// --- saving ---------------------------------------------------------------------

// The copy goes to an exclusive temporary beside the destination and is
// renamed over it when complete, so a failed copy leaves nothing under the
// destination's name. The destination is a regular file or nothing: a
// symbolic link has its target replaced (the link stays), and a directory,
// device, FIFO or socket is refused untouched. Saving onto the raw log
// itself changes nothing.
int ZTEventBase::saveAs(const char* path) {
  if (p_->incompleteCaptures.count(logFileName_))
    ztThrow(2, 0,
            "Could not save: a write to the capture file failed, so the raw log is incomplete "
            "(the live event base is intact)");
  const int src = logFileName_.empty() ? -1 : platform::openReadOnly(logFileName_);
  if (src < 0) ztThrow(2, 0, "Could not open src-file for copy");
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) platform::closeFd(fd);
    }
  } srcCloser{src};

  std::string why;
  const std::string dst = platform::outputTarget(path ? path : "", &why);
  if (dst.empty()) ztThrow(2, 0, "Could not open dst-file for copy: %s", why.c_str());
  uint64_t srcDev = 0, srcIno = 0, dstDev = 0, dstIno = 0;
  if (platform::fdIdentity(src, &srcDev, &srcIno) && platform::fileIdentity(dst, &dstDev, &dstIno) &&
      srcDev == dstDev && srcIno == dstIno)
    return 0;

  std::string tmp;
  const int out = platform::outputCreateBeside(dst, &tmp, &why);
  if (out < 0) ztThrow(2, 0, "Could not open dst-file for copy: %s", why.c_str());
  Closer outCloser{out};
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBuffer]);
  if (!buffer) {
    platform::removeFile(tmp);
    ztThrow(2, 0, "Could not allocate memory for copy");
  }
  for (;;) {
    const int64_t n = platform::readSome(src, buffer.get(), kCopyBuffer);
    if (n == 0) break;
    if (n < 0 || !platform::writeAll(out, buffer.get(), static_cast<std::size_t>(n))) {
      why = platform::lastErrorReason();
      platform::removeFile(tmp);
      ztThrow(2, 0, "Could not complete copy: %s", why.c_str());
    }
  }
  outCloser.fd = -1;
  if (platform::closeFd(out) != 0) {
    why = platform::lastErrorReason();
    platform::removeFile(tmp);
    ztThrow(2, 0, "Could not complete copy: %s", why.c_str());
  }
  if (!platform::outputReplace(tmp, dst, &why)) {
    platform::removeFile(tmp);
    ztThrow(2, 0, "Could not complete copy: %s", why.c_str());
  }
  return 0;
}

// --- reading --------------------------------------------------------------------

const char* ZTEventBase::name() const { return core_->name().c_str(); }
double ZTEventBase::startTime() const { return core_->startTime(); }
double ZTEventBase::endTime() const { return core_->endTime(); }
int ZTEventBase::numEvents() const { return core_->numEvents(); }
unsigned ZTEventBase::size() const { return core_->size(); }

ZTContext ZTEventBase::operator[](unsigned index) const { return ZTContext(&(*core_)[index]); }

ZTContext ZTEventBase::contextFromUniqueId(int uniqueId) const {
  return ZTContext(core_->contextFromUniqueId(uniqueId));
}

int ZTEventBase::objectIdParamNum(unsigned short type) const { return core_->objectIdParamNum(type); }

int ZTEventBase::thinMode() const { return core_->thinMode(); }
double ZTEventBase::secsPerTick() const { return core_->secsPerTick(); }
