// Files and time for the public event base object: the capture file of a
// live collection, the exclusive temporary beside a copy's destination, the
// identity of an open file, and a cheap process clock.
#ifndef DAZAZI_PLATFORM_API_FILES_H
#define DAZAZI_PLATFORM_API_FILES_H

#include <cstdint>
#include <string>

namespace platform {

// Opens an existing file for writing, truncated; never creates one and
// never follows a symbolic link. -1 on failure.
int openExistingForWrite(const std::string& name);
// Creates a new file exclusively in the directory of path, named after it,
// with the mode a plain new file gets (0666 less the umask). Returns its
// descriptor and name, or -1.
int createBeside(const std::string& path, std::string* name);
// Device and inode of an open file; false when it cannot be examined.
bool fdIdentity(int fd, uint64_t* dev, uint64_t* ino);
// Processor time of the process in clock ticks: cheap, never decreasing.
long processClock();

}  // namespace platform

#endif
