// TraceWriter: what zt export hands a trace format, in the terms the common
// trace UIs share: a process per log, tracks (a thread per task, one per
// interrupt level, one of states per task) inside it, slices and instants
// on a track, counter series of a process. Times are in seconds, as the
// log has them; each format converts them at full precision. Calls come in
// this order: begin; then per log its process and its tracks before their
// slices, instants and counter series and values (in any order); end. A
// track's slices come in time order and never overlap. The output goes to
// an OutputFile that the writer does not own.
#ifndef ZT_TRACE_WRITER_H
#define ZT_TRACE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class OutputFile;

// A name the writer has taken in (an event's, a slice's, an argument's),
// so that each is written or interned once and an event names it by number.
typedef uint32_t NameId;

// One named value of an instant: a number or a text (valid UTF-8, living
// until the call returns).
struct TraceArg {
  NameId name;
  bool isText;
  uint64_t number;
  const char* text;
  std::size_t length;
  // The text needs no escaping in JSON, and text[-1] and text[length] are
  // double quotes: a JSON string as it stands.
  bool quoted;
};

// The most arguments an instant has.
constexpr std::size_t kMaxTraceArgs = 16;

class TraceWriter {
 public:
  virtual ~TraceWriter() = default;

  virtual void begin() = 0;
  // A log: pid is its number (from 1), sortIndex its place.
  virtual void process(int pid, const std::string& name, int sortIndex) = 0;
  // A track of the process: tid is unique in the whole trace; a thread
  // (a task, the idle loop) or a plain track (an interrupt level, states).
  virtual void track(int pid, int tid, const std::string& name, int sortIndex, bool thread) = 0;
  // A counter series of the process, named (its value named series, as in
  // {"load": 42.0}): its number for counter().
  virtual int counterTrack(int pid, const std::string& name, const std::string& series) = 0;
  virtual NameId eventName(const std::string& name) = 0;
  virtual NameId argName(const std::string& name) = 0;

  virtual void slice(int pid, int tid, NameId name, double from, double to) = 0;
  // count is at most kMaxTraceArgs.
  virtual void instant(int pid, int tid, NameId name, double t, const TraceArg* args, std::size_t count) = 0;
  virtual void counter(int pid, int counter, double t, double value) = 0;
  virtual void end() = 0;
};

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, so that every reader takes it.
std::string utf8Valid(const std::string& text);
// The same for n bytes at text: text itself when it is valid (the common
// case, no copy), else the mended text in *scratch.
const char* utf8Valid(const char* text, std::size_t n, std::string* scratch, std::size_t* length);

std::unique_ptr<TraceWriter> chromeJsonWriter(OutputFile& out);  // chrome_json.cpp
std::unique_ptr<TraceWriter> perfettoWriter(OutputFile& out);    // perfetto.cpp

}  // namespace zt

#endif
