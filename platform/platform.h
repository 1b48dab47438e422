// The thin layer between the library and the operating system. This header
// has files, temporary names and the process clock; sockets are in
// platform/socket.h and dynamic loading in platform/dynload.h. The rest of
// the library calls these and nothing of <unistd.h>, <dlfcn.h> or
// <sys/socket.h> itself.
#ifndef DAZAZI_PLATFORM_H
#define DAZAZI_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// --- files -----------------------------------------------------------------

// The directory for temporary files: $TMP, else $TEMP, else $TMPDIR, else /tmp.
std::string tempDirectory();
// Creates a new file "<dir>/<prefix>XXXXXX" exclusively with mode 0600 and
// returns its descriptor (and name), or -1.
int createTempFile(const std::string& dir, const char* prefix, std::string* name);
// Opens name for reading and writing, truncated, created 0600 if missing,
// without following a symbolic link. -1 on failure.
int openTruncated(const std::string& name);
int openReadOnly(const std::string& name);
// Opens a regular file for reading without ever blocking in the open (a
// FIFO with no writer would): -1 on failure, with *notRegular set when name
// is a FIFO, device, directory or socket.
int openRegularReadOnly(const std::string& name, bool* notRegular);
int closeFd(int fd);
// The system's reason for the failure of the last call of this layer
// (strerror of errno), to follow the library's own message.
std::string lastErrorReason();
bool removeFile(const std::string& name);
// True when name is a directory (following symbolic links).
bool isDirectory(const std::string& name);
// Size of the named file, or -1 when it cannot be examined.
int64_t fileSize(const std::string& name);
// Size of the open file, or -1.
int64_t fdSize(int fd);
// Reads up to n bytes from fd's position; 0 at end of file, -1 on failure.
int64_t readSome(int fd, void* buf, std::size_t n);
// Writes all n bytes at the position; false on failure.
bool writeAll(int fd, const void* buf, std::size_t n);
// Reads exactly n bytes at offset; returns the bytes read (short at end of
// file) or -1 on failure.
int64_t readAt(int fd, void* buf, std::size_t n, uint64_t offset);
// Writes exactly n bytes at offset; false on failure.
bool writeAt(int fd, const void* buf, std::size_t n, uint64_t offset);
// Device and inode of a named file; false when it cannot be examined.
bool fileIdentity(const std::string& name, uint64_t* dev, uint64_t* ino);
// Creates a new file exclusively in the directory of path, named after it,
// with the mode a plain new file gets (0666 less the umask). Returns its
// descriptor and name, or -1.
int createBeside(const std::string& path, std::string* name);
// Device and inode of an open file; false when it cannot be examined.
bool fdIdentity(int fd, uint64_t* dev, uint64_t* ino);
// Processor time of the process in clock ticks: cheap, never decreasing.
long processClock();
// The processors this process may run on (its affinity mask), at least 1.
int processorsAvailable();
// Renames within one file system, replacing the destination.
bool renameFile(const std::string& from, const std::string& to);

}  // namespace platform

#endif
