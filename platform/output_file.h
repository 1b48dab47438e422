// The one rule for every file the system writes (a saved log, a recording,
// a dump, an export): the path names a regular file or nothing. A symbolic
// link stands for what it points to: its target is written, the link stays.
// A directory, device, FIFO or socket is refused and left untouched; no
// writer opens it, so none blocks on a FIFO or writes to a device.
// These calls use nothing else of the library, so the command line tools
// build this file into themselves and follow the same rule.
#ifndef DAZAZI_PLATFORM_OUTPUT_FILE_H
#define DAZAZI_PLATFORM_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace platform {

// The file that path stands for (symbolic links followed, a relative link
// text read from the link's directory): path itself when it names nothing or
// a regular file, the final target of a link. Empty when the rule refuses
// path, with the reason in *why ("is a directory", "is a FIFO", "is a
// device", "is a socket", "has too many levels of symbolic links" or the
// system's reason for a path that cannot be examined).
std::string outputTarget(const std::string& path, std::string* why);

// Opens the output file path for writing, emptied (or created with the mode
// a plain new file gets), by the rule above: -1 with the reason in *why.
int outputOpen(const std::string& path, std::string* why);
// The same as a stream for writing text; null with the reason in *why.
std::FILE* outputStream(const std::string& path, std::string* why);

// For a file written whole and then put in place: creates a new file
// exclusively beside target (an outputTarget), "TARGET.<owner tag>.<n>.part"
// (platform/owner_tag.h), with the permissions of the file it will replace
// (or those of a plain new file); its descriptor and name, or -1 with the
// reason in *why. Such files of processes that have ended are removed first.
int outputCreateBeside(const std::string& target, std::string* name, std::string* why);
// Renames the complete file tmp over target, unless target has become
// something the rule refuses meanwhile: false with the reason in *why (tmp
// is then left for the caller to remove).
bool outputReplace(const std::string& tmp, const std::string& target, std::string* why);

}  // namespace platform

#endif
