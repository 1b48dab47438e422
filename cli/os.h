// The few operating-system calls that zt makes itself (files, terminals,
// signals, sockets, clocks), kept in one place like the library's platform
// layer.
#ifndef ZT_OS_H
#define ZT_OS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zt::os {

bool isTerminal(int fd);

// Ctrl-C (SIGINT) and SIGTERM set a flag instead of ending the process, so
// that a load can be aborted through its own path and nothing is left
// behind; a closed pipe makes writes fail (EPIPE) and a file past the size
// limit (EFBIG) instead of killing it.
void signalsCatch();
bool interrupted();

// Why the named file cannot be loaded as a log ("no such file", "is a
// directory", ...), or empty when it is a readable regular file; its size
// in *bytes then.
std::string fileProblem(const std::string& path, int64_t* bytes);
bool exists(const std::string& path);
// Why a file cannot be written at path, or empty: the path must name a
// regular file or nothing (a symbolic link stands for its target; a
// directory, device, FIFO or socket is refused), in a writable directory.
std::string createProblem(const std::string& path);
bool removeFile(const std::string& path);
// Cuts the file to its first length bytes; false with errno set on failure.
bool truncateFile(const std::string& path, int64_t length);
// Forces the file's data to the disk and closes it; false with errno set
// (a write that failed late, as on a full disk, shows here).
bool syncAndClose(int fd);
void closeFile(int fd);
// The directory of the running program (without a trailing '/'), or empty.
std::string programDirectory();

// Writes all of buf to fd; false with errno set on failure.
bool writeAll(int fd, const char* buf, std::size_t n);
// The last failure as text (strerror of errno), and whether it was EPIPE.
std::string lastError();
bool lastErrorIsClosedPipe();

// A TCP connection to host:port (names and numeric addresses), or -1 with
// the reason in *error.
int connectTcp(const std::string& host, const std::string& port, std::string* error);
void closeSocket(int socket);
// 1 when fd is readable (or closed) within timeoutMs, 0 on timeout or a
// caught signal, -1 on failure.
int waitReadable(int fd, int timeoutMs);

// Seconds on a monotonic clock.
double now();

}  // namespace zt::os

#endif
