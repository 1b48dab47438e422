// The Perfetto trace protobuf: a Trace message written as a stream of
// TracePackets (each its field 1), with the published field numbers of the
// few messages a timeline needs (TracePacket, TrackDescriptor,
// ProcessDescriptor, ThreadDescriptor, TrackEvent, InternedData). Written
// with protozero into a buffer that goes to the output file every megabyte.
//
// Layout of the stream:
//   1. a first packet that clears the incremental state of the one trusted
//      packet sequence (id 1): every packet after it is on that sequence;
//   2. a descriptor per track before its first event: a process per log
//      (uuid = pid), a thread or plain track per context and its states
//      (uuid = tid), a counter track per series (uuids after those);
//   3. track events: slice begin/end pairs, instants, counter values; each
//      name and argument name is interned on first use, in the packet that
//      first uses it. Timestamps in nanoseconds on the default clock.
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <protozero/pbf_writer.hpp>
#include <unordered_map>

#include "common.h"
#include "output_file.h"
#include "trace_writer.h"

namespace zt {

namespace {

// Field numbers of the published schema.
namespace packet {
constexpr protozero::pbf_tag_type kTimestamp = 8, kSequenceId = 10, kTrackEvent = 11, kInternedData = 12,
                                  kSequenceFlags = 13, kTrackDescriptor = 60, kFirstOnSequence = 87;
constexpr uint32_t kStateCleared = 1, kNeedsState = 2;
}  // namespace packet
namespace descriptor {
constexpr protozero::pbf_tag_type kUuid = 1, kName = 2, kProcess = 3, kThread = 4, kParent = 5, kCounter = 8;
constexpr protozero::pbf_tag_type kPid = 1, kProcessName = 6;                 // ProcessDescriptor
constexpr protozero::pbf_tag_type kThreadPid = 1, kTid = 2, kThreadName = 5;  // ThreadDescriptor
}  // namespace descriptor
namespace event {
constexpr protozero::pbf_tag_type kAnnotations = 4, kType = 9, kNameIid = 10, kTrackUuid = 11,
                                  kDoubleValue = 44;
constexpr int32_t kSliceBegin = 1, kSliceEnd = 2, kInstant = 3, kCounter = 4;
}  // namespace event
namespace interned {
constexpr protozero::pbf_tag_type kEventNames = 2, kAnnotationNames = 3, kIid = 1, kName = 2;
}  // namespace interned
namespace annotation {
constexpr protozero::pbf_tag_type kNameIid = 1, kUint = 3, kString = 6;
}  // namespace annotation

constexpr uint32_t kSequence = 1;
constexpr std::size_t kDrainBytes = 1 << 20;
constexpr uint64_t kFirstCounterUuid = uint64_t(1) << 32;

class Perfetto : public TraceWriter {
 public:
  explicit Perfetto(OutputFile& out) : out_(out), trace_(buffer_) { buffer_.reserve(kDrainBytes + 4096); }

  void begin() override {
    protozero::pbf_writer p(trace_, 1);
    p.add_uint32(packet::kSequenceId, kSequence);
    p.add_uint32(packet::kSequenceFlags, packet::kStateCleared);
    p.add_bool(packet::kFirstOnSequence, true);
  }

  void process(int pid, const std::string& name, int) override {
    {
      protozero::pbf_writer p(trace_, 1);
      p.add_uint32(packet::kSequenceId, kSequence);
      protozero::pbf_writer d(p, packet::kTrackDescriptor);
      d.add_uint64(descriptor::kUuid, static_cast<uint64_t>(pid));
      protozero::pbf_writer process(d, descriptor::kProcess);
      process.add_int32(descriptor::kPid, pid);
      process.add_string(descriptor::kProcessName, name);
    }
    drainSometimes();
  }

  void track(int pid, int tid, const std::string& name, int, bool thread) override {
    {
      protozero::pbf_writer p(trace_, 1);
      p.add_uint32(packet::kSequenceId, kSequence);
      protozero::pbf_writer d(p, packet::kTrackDescriptor);
      d.add_uint64(descriptor::kUuid, static_cast<uint64_t>(tid));
      if (thread) {
        protozero::pbf_writer t(d, descriptor::kThread);
        t.add_int32(descriptor::kThreadPid, pid);
        t.add_int64(descriptor::kTid, tid);
        t.add_string(descriptor::kThreadName, name);
      } else {
        d.add_string(descriptor::kName, name);
        d.add_uint64(descriptor::kParent, static_cast<uint64_t>(pid));
      }
    }
    drainSometimes();
  }

  void slice(int, int tid, const std::string& name, double from, double to) override {
    const uint64_t iid = eventName(name);
    {
      protozero::pbf_writer p(trace_, 1);
      eventPacketHead(p, from);
      internedAdd(p);
      protozero::pbf_writer e(p, packet::kTrackEvent);
      e.add_enum(event::kType, event::kSliceBegin);
      e.add_uint64(event::kTrackUuid, static_cast<uint64_t>(tid));
      e.add_uint64(event::kNameIid, iid);
    }
    {
      protozero::pbf_writer p(trace_, 1);
      eventPacketHead(p, to);
      protozero::pbf_writer e(p, packet::kTrackEvent);
      e.add_enum(event::kType, event::kSliceEnd);
      e.add_uint64(event::kTrackUuid, static_cast<uint64_t>(tid));
    }
    drainSometimes();
  }

  void instant(int, int tid, const std::string& name, double t, const std::vector<TraceArg>& args) override {
    const uint64_t iid = eventName(name);
    argIids_.clear();
    for (const TraceArg& a : args) argIids_.push_back(annotationName(*a.name));
    {
      protozero::pbf_writer p(trace_, 1);
      eventPacketHead(p, t);
      internedAdd(p);
      protozero::pbf_writer e(p, packet::kTrackEvent);
      e.add_enum(event::kType, event::kInstant);
      e.add_uint64(event::kTrackUuid, static_cast<uint64_t>(tid));
      e.add_uint64(event::kNameIid, iid);
      for (std::size_t i = 0; i < args.size(); ++i) {
        protozero::pbf_writer a(e, event::kAnnotations);
        a.add_uint64(annotation::kNameIid, argIids_[i]);
        if (args[i].isText)
          a.add_string(annotation::kString, args[i].text);
        else
          a.add_uint64(annotation::kUint, args[i].number);
      }
    }
    drainSometimes();
  }

  void counter(int pid, const std::string& name, const std::string&, double t, double value) override {
    uint64_t& uuid = counters_[{pid, name}];
    if (uuid == 0) {
      uuid = nextCounterUuid_++;
      protozero::pbf_writer p(trace_, 1);
      p.add_uint32(packet::kSequenceId, kSequence);
      protozero::pbf_writer d(p, packet::kTrackDescriptor);
      d.add_uint64(descriptor::kUuid, uuid);
      d.add_string(descriptor::kName, name);
      d.add_uint64(descriptor::kParent, static_cast<uint64_t>(pid));
      d.add_message(descriptor::kCounter, "", 0);  // an empty CounterDescriptor
    }
    {
      protozero::pbf_writer p(trace_, 1);
      eventPacketHead(p, t);
      protozero::pbf_writer e(p, packet::kTrackEvent);
      e.add_enum(event::kType, event::kCounter);
      e.add_uint64(event::kTrackUuid, uuid);
      e.add_double(event::kDoubleValue, value);
    }
    drainSometimes();
  }

  void end() override {
    out_.write(buffer_);
    buffer_.clear();
  }

 private:
  static uint64_t nanoseconds(double seconds) {
    const double ns = std::round(seconds * 1e9);
    if (!(ns >= 0) || ns >= 1.8e19)
      throw Failure{
          "", fmt::format("a time of {} s cannot be written in this format (nanoseconds from 0)", seconds)};
    return static_cast<uint64_t>(ns);
  }

  void eventPacketHead(protozero::pbf_writer& p, double t) {
    p.add_uint64(packet::kTimestamp, nanoseconds(t));
    p.add_uint32(packet::kSequenceId, kSequence);
    p.add_uint32(packet::kSequenceFlags, packet::kNeedsState);
  }

  // The interned id of a name, noting a new one for the next packet.
  uint64_t eventName(const std::string& name) {
    auto found = eventNames_.find(name);
    if (found != eventNames_.end()) return found->second;
    const uint64_t iid = eventNames_.size() + 1;
    eventNames_.emplace(name, iid);
    newEventNames_.push_back(&eventNames_.find(name)->first);
    return iid;
  }
  uint64_t annotationName(const std::string& name) {
    auto found = annotationNames_.find(name);
    if (found != annotationNames_.end()) return found->second;
    const uint64_t iid = annotationNames_.size() + 1;
    annotationNames_.emplace(name, iid);
    newAnnotationNames_.push_back(&annotationNames_.find(name)->first);
    return iid;
  }
  // The names interned since the last packet, into this one.
  void internedAdd(protozero::pbf_writer& p) {
    if (newEventNames_.empty() && newAnnotationNames_.empty()) return;
    protozero::pbf_writer data(p, packet::kInternedData);
    for (const std::string* name : newEventNames_) {
      protozero::pbf_writer n(data, interned::kEventNames);
      n.add_uint64(interned::kIid, eventNames_.at(*name));
      n.add_string(interned::kName, *name);
    }
    for (const std::string* name : newAnnotationNames_) {
      protozero::pbf_writer n(data, interned::kAnnotationNames);
      n.add_uint64(interned::kIid, annotationNames_.at(*name));
      n.add_string(interned::kName, *name);
    }
    newEventNames_.clear();
    newAnnotationNames_.clear();
  }

  void drainSometimes() {
    if (buffer_.size() < kDrainBytes) return;
    out_.write(buffer_);
    buffer_.clear();
  }

  OutputFile& out_;
  std::string buffer_;
  protozero::pbf_writer trace_;
  std::unordered_map<std::string, uint64_t> eventNames_;
  std::unordered_map<std::string, uint64_t> annotationNames_;
  std::vector<const std::string*> newEventNames_;
  std::vector<const std::string*> newAnnotationNames_;
  std::vector<uint64_t> argIids_;
  std::map<std::pair<int, std::string>, uint64_t> counters_;
  uint64_t nextCounterUuid_ = kFirstCounterUuid;
};

}  // namespace

std::unique_ptr<TraceWriter> perfettoWriter(OutputFile& out) { return std::make_unique<Perfetto>(out); }

}  // namespace zt
