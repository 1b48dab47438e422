// libFuzzer target: the public load paths. Input byte 0 (see fuzz_util.h)
// also chooses, by bit 2, the path: a file loaded by ZTEventBase::load
// through a FileStream, or a live collection through a SocketStream over a
// socketpair (readEventData until -1, then endCollection). Then the report
// is read, every context read through the public handles and a cursor
// stepped both ways. In one run of eight (chosen by the input's middle byte
// and its size) the raw log is saved too (saveAs): its megabyte copy
// buffer, fresh memory for the sanitizer at every call, costs more than
// the rest of a run of a small log.
//
// One ZTEventBase serves many runs, so the dictionary is not sourced every
// run; its interpreter is shared by all. Each run starts by deleting the
// contexts the run before made, so that the cursor and the read-back see
// this run's contexts only, as in a base of its own. The base is made anew
// after 1024 runs or 16 MiB of logs (its page file and the capture files of
// live collections grow until then). The log file is one scratch file,
// rewritten in place through a descriptor kept open.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "fuzz_util.h"

namespace {

// Every event of every context is read; its text is made as
// fuzz::textWanted says.
void readBack(ZTEventBase& eb) {
  for (unsigned i = 0; i < eb.size(); ++i) {
    ZTContext context = eb[i];
    const unsigned n = context.size();
    unsigned k = 0;
    for (ZTCtxIter it = context.begin(); it != context.end(); ++it, ++k) {
      const ZTEvent e = *it;
      if (fuzz::textWanted(*eb.core(), e.type(), k, n)) (void)eb.eventAsString(e);
    }
    (void)context.findEventByTime(0.001);
  }
  ZTCoords cursor(&eb, eb.startTime(), ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  for (int i = 0; i < 50 && cursor.next(); ++i) (void)*cursor;
  for (int i = 0; i < 50 && cursor++; ++i) (void)cursor.contextName();
  for (int i = 0; i < 50 && cursor--; ++i) (void)*cursor;
}

int liveCollection(ZTEventBase& eb, const std::vector<uint8_t>& log) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
  if (log.size() > 64 * 1024) {  // the default buffers hold a small log
    int bufferSize = 4 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  }
  fcntl(pair[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  while (written < log.size()) {
    const ssize_t w = write(pair[1], log.data() + written, log.size() - written);
    if (w <= 0) break;  // the rest does not fit: the peer closes early
    written += static_cast<size_t>(w);
  }
  close(pair[1]);
  try {
    eb.beginCollection(pair[0]);
    for (int calls = 0; calls < 1000000 && eb.readEventData(pair[0]) >= 0; ++calls) {
    }
  } catch (const zt_error&) {
  }
  try {
    eb.endCollection(pair[0]);
  } catch (const zt_error&) {
  }
  close(pair[0]);
  return 0;
}

// The scratch log file, kept open and rewritten for each run.
bool writeLog(const std::string& path, const std::vector<uint8_t>& log) {
  static const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(log.size())) != 0) return false;
  size_t done = 0;
  while (done < log.size()) {
    const ssize_t w = pwrite(fd, log.data() + done, log.size() - done, static_cast<off_t>(done));
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<ZTEventBase> eb;
  static unsigned runs = 0;
  static size_t bytes = 0;
  static const std::string logPath = fuzz::scratch("load.log");
  static const std::string savePath = fuzz::scratch("saved.log");
  if (size == 0) return 0;
  const std::vector<uint8_t> log = fuzz::logOf(data, size);
  try {
    if (!eb || runs == 1024 || bytes > (16u << 20)) {
      eb.reset();
      eb.reset(new ZTEventBase(fuzz::sharedInterp()));
      runs = 0;
      bytes = 0;
    }
    ++runs;
    bytes += log.size();
    CEventBase& core = *eb->core();
    while (core.size() > 0) core.contextDelete(&*core.begin());
    if (data[0] & 4) {
      liveCollection(*eb, log);
    } else {
      if (!writeLog(logPath, log)) std::abort();
      try {
        eb->load(logPath.c_str());
      } catch (const zt_error&) {
      }
    }
    (void)eb->loadReport();
    try {
      if (((data[size / 2] ^ size) & 7) == 0) eb->saveAs(savePath.c_str());
    } catch (const zt_error&) {
    }
    readBack(*eb);
  } catch (const zt_error&) {
  }
  return 0;
}
