/*
 * Builds one processor's log from a stream of trace events. Each event method packs its arguments
 * into the shared record_, and emit encodes that into buffer_, which spills to a body file once it
 * is large. The head lists tasks learned along the way, so finish can write it only after the last
 * event: it joins head, body file and remaining buffer in a second file, which commit renames to
 * the log's path. beginEvent comes before an event's own records, since these take their time from
 * ticks_.
 */
#include "cpu_log.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "import_error.h"

namespace ztimport {

namespace {

constexpr size_t kBufferBytes = 1 << 20;  // body bytes gathered before a write
// One tick is a nanosecond, so a 32-bit tick count wraps about every 4.29 seconds; see the
// rollovers in at().
constexpr uint32_t kTicksPerSec = 1000000000;
constexpr uint32_t kForkPriority = 120;

bool hostIsBigEndian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

uint32_t idleOr(uint32_t tid) { return tid == 0 ? kernos::kIdleTid : tid; }

// prio + 100 of the trace, within what a 32-bit priority can hold.
uint32_t priorityOf(int64_t prio) {
  // Clamped before adding, so the sum cannot overflow: 20 gives 120, -1 gives 99, and anything
  // above INT32_MAX - 100 gives INT32_MAX.
  int64_t p = prio > INT32_MAX - 100 ? INT32_MAX : prio < INT32_MIN ? INT32_MIN : prio + 100;
  return static_cast<uint32_t>(static_cast<int32_t>(p));
}

std::string taskName(const std::string& comm, uint32_t tid) { return comm + "-" + std::to_string(tid); }

// A new file beside path, created exclusively: "DIR/.NAME.SUFFIX-XXXXXXXX".
std::FILE* createBeside(const std::string& path, const char* suffix, std::string* name) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rng()));
    *name = dir + "." + base + "." + suffix + "-" + tag;
    if (std::FILE* f = std::fopen(name->c_str(), "w+bx")) return f;
    // Just a name already taken is worth another tag; other errors would recur.
    if (errno != EEXIST) break;
  }
  throw ImportError(path, std::string("cannot create a file beside it: ") + std::strerror(errno));
}

void removeQuietly(const std::string& path) {
  if (!path.empty()) std::remove(path.c_str());
}

}  // namespace

CpuLog::CpuLog(uint32_t cpu, std::string logPath)
    : cpu_(cpu), logPath_(std::move(logPath)), encoder_(hostIsBigEndian()) {
  // The slack lets the record that crosses the flush threshold fit without the buffer growing, if
  // it is at most 4096 bytes.
  buffer_.reserve(kBufferBytes + 4096);
}

// Drops whatever was not committed: both paths are empty after a successful finish and commit, and
// removeQuietly skips empty ones.
CpuLog::~CpuLog() {
  if (body_) std::fclose(body_);
  removeQuietly(bodyPath_);
  removeQuietly(finishedPath_);
}

void CpuLog::beginEvent(uint64_t ns) {
  ++events_;
  if (!started_) {
    started_ = true;
    // Kept for finish, which stamps the head's records with the time of the first event.
    firstTicks_ = static_cast<uint32_t>(ns);
  }
  at(ns);
}

// Time never runs backwards in the log: an earlier ns is raised to the last one. ticks_ is set
// before the loop, so a rollover carries the ticks after the wrap: going from 0x1FFFFFFF0 to
// 0x200000005 writes one rollover at tick 5.
void CpuLog::at(uint64_t ns) {
  if (ns < lastNs_) ns = lastNs_;
  lastNs_ = ns;
  ticks_ = static_cast<uint32_t>(ns);
  // The first event's wraps count from the trace's first event, which is
  // where wraps_ starts. Each rollover goes out as it is made.
  for (uint64_t wraps = ns >> 32; wraps_ < wraps; ++wraps_) put(kernos::kTickRollover);
}

void CpuLog::switchOut(uint32_t prevTid, const std::string& prevComm, int64_t prevPrio, int64_t prevState,
                       uint32_t nextTid, const std::string& nextComm, int64_t nextPrio) {
  if (!switched_) {
    switched_ = true;
    // finish names this task in the head's first switch, as it was running when the log began.
    firstPrevTid_ = prevTid;
  }
  noteSwitchTid(prevTid, prevComm, prevPrio);
  noteSwitchTid(nextTid, nextComm, nextPrio);
  // A task that has exited blocks for good at its last switch; that is no
  // pend (the plug-in would take it for one of a deleted task). The object
  // is the futex it waits on, when it made such a wait since it came in.
  if (prevState != 0 && prevTid != 0 && !exited_.count(prevTid))
    put(kernos::kTaskPend, 1, waiting_ ? waitAddress_ : 0);
  // Cleared at every switch, pend or not, so that the next task's pend does not get this one's
  // address.
  waiting_ = false;
}

// Writes the switch itself, after the pend that switchOut may have written. Idle is not noted, as
// contexts() already counts it.
void CpuLog::switchIn(uint32_t nextTid) {
  uint32_t to = idleOr(nextTid);
  if (to != kernos::kIdleTid) noteNamed(to);
  put(kernos::kCtxSwitch, 1, to);
}

void CpuLog::taskReady(uint32_t tid) {
  noteNamed(tid);
  put(kernos::kTaskReady, 1, tid);
}

void CpuLog::taskMigrate(uint32_t tid, uint32_t cpu) {
  noteNamed(tid);
  put(kernos::kTaskMigrate, 2, tid, cpu);
}

void CpuLog::intEnter(uint32_t level) {
  if (levels_.size() <= level) levels_.resize(level + 1, false);
  levels_[level] = true;
  put(static_cast<uint16_t>(kernos::kIntEnterFirst + level));
}

void CpuLog::intExit() { put(kernos::kIntExit); }

// The tid joins forkChildren_, which keeps it out of the head's task list, and leaves exited_, so
// a reused tid can pend again. emplace keeps an existing entry: a tid noted before its creation
// stays false, which contexts() relies on.
void CpuLog::taskCreate(uint32_t tid, const std::string& comm) {
  forkChildren_.insert(tid);
  exited_.erase(tid);
  named_.emplace(tid, true);
  ++creates_;
  putTask(kernos::kTaskCreate, tid, kForkPriority, taskName(comm, tid));
}

void CpuLog::taskDelete(uint32_t tid) {
  exited_.insert(tid);
  noteNamed(tid);
  put(kernos::kTaskDelete, 1, tid);
}

void CpuLog::semTake(uint32_t semId) {
  waiting_ = true;
  waitAddress_ = semId;
  put(kernos::kSemTake, 2, semId, kernos::kWaitForever);
}

void CpuLog::semGive(uint32_t semId) { put(kernos::kSemGive, 2, semId, 0); }

void CpuLog::userEvent(uint16_t type, uint32_t addr, const std::string& data) {
  putData(type, addr, static_cast<uint32_t>(data.size()), data);
}

void CpuLog::wdStart(uint32_t wdId, uint32_t delay) { put(kernos::kWdStart, 2, wdId, delay); }

void CpuLog::wdCancel(uint32_t wdId) { put(kernos::kWdCancel, 1, wdId); }

void CpuLog::wdExpire(uint32_t wdId) { put(kernos::kWdExpire, 1, wdId); }

void CpuLog::eventsLost(uint32_t count) { put(kernos::kEventsLost, 1, count); }

// The first name and priority seen for a tid stay; later ones are ignored.
void CpuLog::noteSwitchTid(uint32_t tid, const std::string& comm, int64_t prio) {
  if (tid == 0 || switchTids_.count(tid)) return;
  switchTids_.emplace(tid, Task{taskName(comm, tid), priorityOf(prio)});
}

void CpuLog::noteNamed(uint32_t tid) { named_.emplace(tid, false); }

uint64_t CpuLog::contexts() const {
  uint64_t n = 1 + creates_;  // idle, and a new context at every taskCreate
  for (const auto& entry : switchTids_)
    if (!forkChildren_.count(entry.first)) ++n;
  // Adds tids the log names without a switch entry, and those named before their own taskCreate. A
  // tid readied, then created, counts twice: once in creates_, once here.
  for (const auto& entry : named_)
    if (!entry.second && (!switchTids_.count(entry.first) || forkChildren_.count(entry.first))) ++n;
  for (bool entered : levels_) n += entered ? 1 : 0;
  return n;
}

void CpuLog::put(uint16_t type, uint8_t nArgs, uint32_t a0, uint32_t a1, uint32_t a2) {
  record_.type = type;
  record_.ticks = ticks_;
  record_.nArgs = nArgs;
  record_.args[0] = a0;
  record_.args[1] = a1;
  record_.args[2] = a2;
  record_.args[3] = 0;
  // record_ is reused, so bytes left by putData or putTask must go.
  record_.data.clear();
  emit();
}

void CpuLog::putData(uint16_t type, uint32_t a0, uint32_t a1, const std::string& data) {
  record_.type = type;
  record_.ticks = ticks_;
  record_.nArgs = 2;
  record_.args[0] = a0;
  record_.args[1] = a1;
  record_.data = data;
  emit();
}

void CpuLog::putTask(uint16_t type, uint32_t tid, uint32_t priority, const std::string& name) {
  // taskInfo and taskCreate carry tid, priority, nameLen, then the name.
  record_.type = type;
  record_.ticks = ticks_;
  record_.nArgs = 3;
  record_.args[0] = tid;
  record_.args[1] = priority;
  record_.args[2] = static_cast<uint32_t>(name.size());
  record_.data = name;
  emit();
}

void CpuLog::emit() {
  encoder_.append(record_, buffer_);
  ++records_;
  // While finish builds the head, nothing may spill, or the head would land in the body file
  // behind the events.
  if (buffer_.size() >= kBufferBytes && !heading_) flushBody();
}

void CpuLog::writeAll(std::FILE* f, const std::string& path, const char* data, size_t n) {
  if (n > 0 && std::fwrite(data, 1, n, f) != n)
    throw ImportError(path, std::string("cannot write: ") + std::strerror(errno));
}

void CpuLog::flushBody() {
  // Made at the first spill, so a short log needs no body file.
  if (!body_) body_ = createBeside(logPath_, "body", &bodyPath_);
  writeAll(body_, logPath_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void CpuLog::finish(bool logEnd) {
  // Without events no file is made, and commit then does nothing.
  if (!started_) return;
  if (logEnd)
    put(kernos::kLogEnd);
  else
    cutOff_ = true;
  std::string tail;  // the body's last bytes, or all of it when it never reached the body file
  // Empties buffer_ for the head while keeping the unspilled events, which go out last.
  tail.swap(buffer_);
  heading_ = true;

  // The head: logBegin, the tasks known when the log starts, the first switch.
  ticks_ = firstTicks_;
  put(kernos::kLogBegin, 4, 1, kTicksPerSec, cpu_);
  for (const auto& entry : switchTids_)
    if (!forkChildren_.count(entry.first))
      putTask(kernos::kTaskInfo, entry.first, entry.second.priority, entry.second.name);
  put(kernos::kTaskListEnd);
  put(kernos::kCtxSwitch, 1, switched_ ? idleOr(firstPrevTid_) : kernos::kIdleTid);

  std::FILE* out = createBeside(logPath_, "part", &finishedPath_);
  try {
    writeAll(out, logPath_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (body_) {
      // rewind would hide a failed flush, so the flush is checked first.
      if (std::fflush(body_) != 0)
        throw ImportError(logPath_, std::string("cannot write: ") + std::strerror(errno));
      std::rewind(body_);
      std::vector<char> chunk(kBufferBytes);
      size_t n;
      while ((n = std::fread(chunk.data(), 1, chunk.size(), body_)) > 0)
        writeAll(out, logPath_, chunk.data(), n);
      if (std::ferror(body_))
        throw ImportError(logPath_, std::string("cannot read back: ") + std::strerror(errno));
    }
    writeAll(out, logPath_, tail.data(), tail.size());
  } catch (...) {
    // The partial file stays under finishedPath_ for the destructor to remove.
    std::fclose(out);
    throw;
  }
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here.
  if (std::fclose(out) != 0)
    throw ImportError(logPath_, std::string("cannot write: ") + std::strerror(errno));
  if (body_) std::fclose(body_);
  body_ = nullptr;
  removeQuietly(bodyPath_);
  bodyPath_.clear();
}

// A failed rename keeps finishedPath_, so the destructor still removes the file; a second call
// after success returns at once.
void CpuLog::commit() {
  if (finishedPath_.empty()) return;
  if (std::rename(finishedPath_.c_str(), logPath_.c_str()) != 0)
    throw ImportError(logPath_, std::string("cannot rename into place: ") + std::strerror(errno));
  finishedPath_.clear();
}

}  // namespace ztimport
