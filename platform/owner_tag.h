// Temporary files named after the process that owns them, so that one left
// behind by a process that died (SIGKILL, a power cut) is known and can be
// removed by the next one that works in the same directory. The tag is
// "<pid>-<start>", start being the process's start time in clock ticks
// since boot: a pid alone may have been taken by another process since.
// Like platform/output_file.h this uses nothing else of the library, and
// the command line tools build it into themselves.
#ifndef DAZAZI_PLATFORM_OWNER_TAG_H
#define DAZAZI_PLATFORM_OWNER_TAG_H

#include <string>

namespace platform {

// This process's tag.
const std::string& ownerTag();
// True when the process a tag names has ended (or the tag names none).
bool ownerGone(const std::string& tag);
// Removes the entries of dir named prefix, a tag, then "." or "-" and
// anything ending in suffix, whose owner has ended (a directory with
// everything in it); entries of running processes, and names without a
// tag, stay. Returns how many went.
int staleRemove(const std::string& dir, const std::string& prefix, const std::string& suffix = "");

}  // namespace platform

#endif
