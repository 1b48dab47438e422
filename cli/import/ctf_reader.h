// The reading half of the import, run in a child process: one babeltrace2
// graph,
//
//   source.ctf.fs (one output port per stream) --> filter.utils.muxer --> sink
//
// whose sink, ours, takes the muxer's messages in time order and writes
// what the import needs of them to a pipe (reader_wire.h): each event class
// once, with what it becomes, then for each event of a kernel stream its
// CPU (the packet context's cpu_id), its time and the fields its kind
// reads. Streams of traces that are not of the kernel domain are read and
// skipped. Nothing here writes a file.
#ifndef ZT_IMPORT_CTF_READER_H
#define ZT_IMPORT_CTF_READER_H

#include <string>

namespace ztimport {

// Reads the trace under traceDir and writes the messages to fd; ends with
// an end or a failure message. Returns the child's exit status.
int readTrace(const std::string& traceDir, int fd);

// "babeltrace2 MAJOR.MINOR.PATCH" of the library linked in.
std::string readerVersion();

}  // namespace ztimport

#endif
