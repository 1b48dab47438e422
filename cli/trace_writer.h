// TraceWriter: what zt export hands a trace format, in the terms the common
// trace UIs share: a process per log, tracks (a thread per task, one per
// interrupt level, one of states per task) inside it, slices and instants
// on a track, counter series of a process. Times are in seconds, as the
// log has them; each format converts them at full precision. Calls come in
// this order: begin; per log its process, then its tracks; then slices,
// instants and counter values in any order (a counter series is named by
// its first value); end. A track's slices come in time order and never
// overlap. The output goes to an OutputFile that the writer does not own.
#ifndef ZT_TRACE_WRITER_H
#define ZT_TRACE_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class OutputFile;

// One named value of an instant: a number or a text.
struct TraceArg {
  const std::string* name;  // lives as long as the export
  bool isText;
  uint64_t number;
  std::string text;
};

class TraceWriter {
 public:
  virtual ~TraceWriter() = default;

  virtual void begin() = 0;
  // A log: pid is its number (from 1), sortIndex its place.
  virtual void process(int pid, const std::string& name, int sortIndex) = 0;
  // A track of the process: tid is unique in the whole trace; a thread
  // (a task, the idle loop) or a plain track (an interrupt level, states).
  virtual void track(int pid, int tid, const std::string& name, int sortIndex, bool thread) = 0;
  virtual void slice(int pid, int tid, const std::string& name, double from, double to) = 0;
  virtual void instant(int pid, int tid, const std::string& name, double t,
                       const std::vector<TraceArg>& args) = 0;
  // A value of the process's counter series name; series is the name of the
  // value in it (as {"load": 42.0}).
  virtual void counter(int pid, const std::string& name, const std::string& series, double t,
                       double value) = 0;
  virtual void end() = 0;
};

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, so that every reader takes it.
std::string utf8Valid(const std::string& text);

std::unique_ptr<TraceWriter> chromeJsonWriter(OutputFile& out);  // chrome_json.cpp
std::unique_ptr<TraceWriter> perfettoWriter(OutputFile& out);    // perfetto.cpp

}  // namespace zt

#endif
