// Sockets, for the live event stream. The caller owns the socket: nothing
// here opens or closes one. A receive never blocks.
#ifndef DAZAZI_PLATFORM_SOCKET_H
#define DAZAZI_PLATFORM_SOCKET_H

#include <cstddef>
#include <cstdint>

namespace platform {

// The number of bytes queued for reading on the socket (FIONREAD), or -1
// when the query fails.
int socketBytesQueued(int socket);

// Receives up to n bytes (with urgent: one byte of out-of-band data) without
// blocking, whatever the socket's own mode. Returns the count received, 0
// when the peer has closed the connection, or -1 on failure; then
// *wouldBlock tells whether the receive only found nothing to read yet.
int64_t socketReceive(int socket, void* buf, std::size_t n, bool urgent, bool* wouldBlock);

}  // namespace platform

#endif
