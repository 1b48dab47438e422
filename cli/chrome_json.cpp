// The Trace Event Format (JSON): {"traceEvents": [...], "displayTimeUnit":
// "ns"}, written event by event with RapidJSON's Writer straight into the
// output file, so that only the writer's small stack and the file's buffer
// are in memory however long the trace. Times in microseconds: the
// seconds of the log times 10^6, written with as many digits as the
// double needs to read back the same.
#include <rapidjson/writer.h>

#include "output_file.h"
#include "trace_writer.h"

namespace zt {

namespace {

class ChromeJson : public TraceWriter {
 public:
  explicit ChromeJson(OutputFile& out) : writer_(out) {}

  void begin() override {
    writer_.StartObject();
    writer_.Key("traceEvents");
    writer_.StartArray();
  }

  void process(int pid, const std::string& name, int sortIndex) override {
    metadata(pid, 0, "process_name", &name, sortIndex);
    metadata(pid, 0, "process_sort_index", nullptr, sortIndex);
  }

  void track(int pid, int tid, const std::string& name, int sortIndex, bool) override {
    metadata(pid, tid, "thread_name", &name, sortIndex);
    metadata(pid, tid, "thread_sort_index", nullptr, sortIndex);
  }

  void slice(int pid, int tid, const std::string& name, double from, double to) override {
    const double ts = from * 1e6;
    head(name, "X", pid, tid, ts);
    writer_.Key("dur");
    writer_.Double(to * 1e6 - ts);
    writer_.EndObject();
  }

  void instant(int pid, int tid, const std::string& name, double t,
               const std::vector<TraceArg>& args) override {
    head(name, "i", pid, tid, t * 1e6);
    writer_.Key("s");
    writer_.String("t");
    if (!args.empty()) {
      writer_.Key("args");
      writer_.StartObject();
      for (const TraceArg& a : args) {
        writer_.Key(a.name->data(), static_cast<rapidjson::SizeType>(a.name->size()));
        if (a.isText)
          writer_.String(a.text.data(), static_cast<rapidjson::SizeType>(a.text.size()));
        else
          writer_.Uint64(a.number);
      }
      writer_.EndObject();
    }
    writer_.EndObject();
  }

  void counter(int pid, const std::string& name, const std::string& series, double t, double value) override {
    head(name, "C", pid, 0, t * 1e6);
    writer_.Key("args");
    writer_.StartObject();
    writer_.Key(series.data(), static_cast<rapidjson::SizeType>(series.size()));
    writer_.Double(value);
    writer_.EndObject();
    writer_.EndObject();
  }

  void end() override {
    writer_.EndArray();
    writer_.Key("displayTimeUnit");
    writer_.String("ns");
    writer_.EndObject();
  }

 private:
  // Opens an event object with its common members.
  void head(const std::string& name, const char* phase, int pid, int tid, double ts) {
    writer_.StartObject();
    writer_.Key("name");
    writer_.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    writer_.Key("ph");
    writer_.String(phase);
    writer_.Key("ts");
    writer_.Double(ts);
    writer_.Key("pid");
    writer_.Int(pid);
    writer_.Key("tid");
    writer_.Int(tid);
  }

  // A metadata event: a name (text given) or a sort index.
  void metadata(int pid, int tid, const char* what, const std::string* text, int sortIndex) {
    writer_.StartObject();
    writer_.Key("name");
    writer_.String(what);
    writer_.Key("ph");
    writer_.String("M");
    writer_.Key("ts");
    writer_.Int(0);
    writer_.Key("pid");
    writer_.Int(pid);
    writer_.Key("tid");
    writer_.Int(tid);
    writer_.Key("args");
    writer_.StartObject();
    if (text) {
      writer_.Key("name");
      writer_.String(text->data(), static_cast<rapidjson::SizeType>(text->size()));
    } else {
      writer_.Key("sort_index");
      writer_.Int(sortIndex);
    }
    writer_.EndObject();
    writer_.EndObject();
  }

  rapidjson::Writer<OutputFile> writer_;
};

}  // namespace

std::unique_ptr<TraceWriter> chromeJsonWriter(OutputFile& out) { return std::make_unique<ChromeJson>(out); }

}  // namespace zt
