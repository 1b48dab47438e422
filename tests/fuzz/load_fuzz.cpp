// libFuzzer target: the public load paths. Input byte 0 (see fuzz_util.h)
// also chooses, by bit 2, the path: a file loaded by ZTEventBase::load
// through a FileStream, or a live collection through a SocketStream over a
// socketpair (readEventData until -1, then endCollection). Then the raw log
// is saved (saveAs), the report read, every context read through the
// public handles and a cursor stepped both ways.
//
// One ZTEventBase serves 64 runs, so the dictionary is not sourced every
// run; its interpreter is shared by all.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "dazazi/context.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "fuzz_util.h"

namespace {

void readBack(ZTEventBase& eb, int from) {
  for (unsigned i = 0; i < eb.size(); ++i) {
    ZTContext context = eb[i];
    if (context.core()->processorNumber() < from) continue;
    unsigned n = 0;
    for (ZTCtxIter it = context.begin(); it != context.end() && n < 2000; ++it, ++n)
      (void)eb.eventAsString(*it);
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
  int bufferSize = 4 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<ZTEventBase> eb;
  static int runs = 0;
  static const std::string logPath = fuzz::scratch("load.log");
  static const std::string savePath = fuzz::scratch("saved.log");
  if (size == 0) return 0;
  const std::vector<uint8_t> log = fuzz::logOf(data, size);
  try {
    if (!eb || runs % 64 == 0) {
      eb.reset();
      eb.reset(new ZTEventBase(fuzz::sharedInterp()));
    }
    ++runs;
    const int from = eb->collectionCount();
    if (data[0] & 4) {
      liveCollection(*eb, log);
    } else {
      if (!fuzz::writeFile(logPath, log.data(), log.size())) std::abort();
      try {
        eb->load(logPath.c_str());
      } catch (const zt_error&) {
      }
    }
    (void)eb->loadReport();
    try {
      eb->saveAs(savePath.c_str());
    } catch (const zt_error&) {
    }
    readBack(*eb, from);
  } catch (const zt_error&) {
  }
  return 0;
}
