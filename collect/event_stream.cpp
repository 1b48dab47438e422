// File and socket streams. Neither throws: a read reports everything by its
// result (> 0 bytes, 0 nothing now, -1 end / failure / closed).
#include "dazazi/event_stream.h"

#include <climits>

#include "platform/platform.h"
#include "platform/socket.h"

namespace {
// A read result is an int: never ask for more than one can count.
std::size_t readableCount(unsigned int n) { return n > INT_MAX ? INT_MAX : n; }
}  // namespace

EventStream::EventStream(int fd) : fd_(fd) {}
EventStream::EventStream(const EventStream& other) : smart_base(other), fd_(other.fd_) {}
EventStream& EventStream::operator=(const EventStream& other) {
  fd_ = other.fd_;
  return *this;
}
EventStream::~EventStream() = default;

// --- FileStream -----------------------------------------------------------

FileStream::FileStream(int fd, const std::string& name) : EventStream(fd), fileName_(name), isOpen_(1) {}

FileStream::~FileStream() { FileStream::_close(); }

int FileStream::_read(void* buf, unsigned int n) {
  if (!isOpen_) return -1;
  int64_t r = platform::readSome(fd(), buf, readableCount(n));
  if (r == 0) return -1;  // end of file
  return static_cast<int>(r);
}

void FileStream::_close() {
  if (!isOpen_) return;
  platform::closeFd(fd());
  setFd(-1);
  isOpen_ = 0;
}

void FileStream::handleException() {}

int FileStream::nBytesAvail(int n) const { return isOpen_ ? n : 0; }

// --- SocketStream -----------------------------------------------------------

SocketStream::SocketStream(int socket, int captureFd)
    : EventStream(socket), endOfData_(0), closed_(0), captureFd_(captureFd), captureFailed_(0) {}

// The socket is the caller's; only the capture file is the stream's own.
SocketStream::~SocketStream() {
  SocketStream::_close();
  if (captureFd_ > 0) platform::closeFd(captureFd_);
}

int SocketStream::bytesWaiting() const {
  int queued = platform::socketBytesQueued(fd());
  return queued > 0 ? queued : 0;
}

int SocketStream::_read(void* buf, unsigned int n) {
  if (closed_) return -1;
  // A receive of 0 bytes would tell nothing (it returns 0 even with data
  // queued), so a request for nothing delivers nothing.
  if (n == 0) return 0;
  // Never more than is queued. With nothing queued yet, still ask (without
  // blocking): that tells a closed peer (0) from no data yet (would block),
  // and bytes arriving just after the query are not taken for a close.
  std::size_t count = readableCount(n);
  unsigned waiting = static_cast<unsigned>(bytesWaiting());
  if (waiting > 0 && waiting < count) count = waiting;

  bool wouldBlock = false;
  int64_t r = platform::socketReceive(fd(), buf, count, false, &wouldBlock);
  if (r > 0) {
    // A failed capture write loses the copy, never the delivered bytes; the
    // copy then has a hole, so nothing more is added to it.
    if (captureFd_ > 0 && !captureFailed_ &&
        !platform::writeAll(captureFd_, buf, static_cast<std::size_t>(r)))
      captureFailed_ = 1;
    return static_cast<int>(r);
  }
  if (r == 0) {
    endOfData_ = 1;
    return 0;
  }
  if (wouldBlock) return 0;
  endOfData_ = 1;
  _close();
  return -1;
}

void SocketStream::_close() { closed_ = 1; }

void SocketStream::handleException() {
  unsigned char scratch;
  platform::socketReceive(fd(), &scratch, 1, true, nullptr);
  _close();
}

int SocketStream::nBytesAvail(int n) const { return endOfData_ ? n : bytesWaiting(); }
