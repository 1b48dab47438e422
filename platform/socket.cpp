/*
 * Wraps FIONREAD and recv so that a caller can poll a socket without changing its mode.
 */
#include "platform/socket.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

int socketBytesQueued(int socket) {
  int queued = 0;
  if (::ioctl(socket, FIONREAD, &queued) != 0) return -1;
  return queued;
}

int64_t socketReceive(int socket, void* buf, std::size_t n, bool urgent, bool* wouldBlock) {
  int flags = MSG_DONTWAIT | (urgent ? MSG_OOB : 0);
  for (;;) {
    ssize_t r = ::recv(socket, buf, n, flags);
    if (r < 0 && errno == EINTR) continue;
    // Set on every return, so success or a closed peer clears an earlier true.
    if (wouldBlock) *wouldBlock = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return r;
  }
}

}  // namespace platform
