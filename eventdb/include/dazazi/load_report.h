// ZTLoadReport: what one collection (a file load or a live collection) read
// and what became of it, so that a caller can tell an empty or cut-off log
// from a whole one. The library's own results stay as they are (a file that
// is not an event log loads no events and no error; a log cut inside a
// record keeps what came before it); this report says which happened.
#ifndef DAZAZI_LOAD_REPORT_H
#define DAZAZI_LOAD_REPORT_H

#include <cstdint>
#include <vector>

struct ZTLoadReport {
  int64_t bytes = 0;          // bytes read from the file or the socket
  int64_t records = 0;        // whole records decoded and handed to the plug-in
  int eventLog = 0;           // 1 when the data began as an event log does
  int cutOff = 0;             // 1 when the data ended inside a record
  int64_t wholeBytes = 0;     // byte offset where the last whole record ends
  int logEnd = 0;             // 1 when the last whole record was logEnd (type 70)
  int64_t kernelErrors = -1;  // the plug-in's count of records that made no
                              // sense to the kernel; -1 when it keeps none
  // The record that was cut off (cutOff 1): its byte offset is wholeBytes,
  // its length as far as its fields declare it is cutLength, and
  // cutLengthKnown is 0 when a length field of it was never read (cutLength
  // is then what the fields read so far need at least).
  int64_t cutLength = 0;
  int cutLengthKnown = 0;
  // 1 when a write to the live collection's capture file failed: the
  // decoded events are whole, but the capture file has a hole.
  int captureFailed = 0;
  // Events that the plug-in (or a computed context) added earlier than
  // their context's last, or at a time that is no number: stored as given,
  // but every search by time relies on the order, so in such a context a
  // search may miss (a log whose clock went back, or a hostile one).
  int64_t outOfOrder = 0;

  struct Field {
    const char* name;
    int64_t value;
  };
  // The report's fields by name, in a fixed order: the Tcl "report" dict
  // is made from this list, so a field added here reaches scripts too.
  std::vector<Field> fields() const {
    return {{"bytes", bytes},
            {"records", records},
            {"eventLog", eventLog},
            {"cutOff", cutOff},
            {"wholeBytes", wholeBytes},
            {"logEnd", logEnd},
            {"kernelErrors", kernelErrors},
            {"captureFailed", captureFailed},
            {"outOfOrder", outOfOrder}};
  }
};

#endif
