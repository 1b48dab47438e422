// The Perfetto trace protobuf: a Trace message written as a stream of
// TracePackets (each its field 1), with the published field numbers of the
// few messages a timeline needs (TracePacket, TrackDescriptor,
// ProcessDescriptor, ThreadDescriptor, TrackEvent, InternedData). Written
// with protozero's writer into a buffer that goes to the output file every
// megabyte.
//
// Layout of the stream:
//   1. a first packet that clears the incremental state of the one trusted
//      packet sequence (id 1): every packet after it is on that sequence;
//   2. a descriptor per track before its first event: a process per log
//      (uuid = pid), a thread or plain track per context and its states
//      (uuid = tid), a counter track per series (uuids after those);
//   3. track events: slice begin/end pairs, instants, counter values; each
//      name and argument name is interned once, in the first track event
//      packet after it was taken in (at or before its first use).
//      Timestamps in nanoseconds on the default clock.
// A track event's packet and the track event in it are opened with their
// lengths worked out beforehand (the sizes of their fields), so that
// protozero writes them in one go rather than reserving room for each
// length and moving the message after it; a packet that interns names,
// and an instant's annotations, find their lengths as they are written.
// The writers of the track events (slice, instant, counter) are flattened:
// protozero's small steps (a tag, a varint, a submessage opened and
// closed), calls of their own otherwise, are compiled into them.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <protozero/basic_pbf_writer.hpp>
#include <protozero/varint.hpp>
#include <stdexcept>
#include <vector>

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

// The bytes of a field: its tag, then a varint value, or a length and as
// many bytes, or 8 bytes of a double.
std::size_t tagBytes(protozero::pbf_tag_type tag) { return protozero::length_of_varint(uint64_t(tag) << 3); }
std::size_t varintBytes(protozero::pbf_tag_type tag, uint64_t value) {
  return tagBytes(tag) + protozero::length_of_varint(value);
}
std::size_t lengthBytes(protozero::pbf_tag_type tag, std::size_t length) {
  return tagBytes(tag) + protozero::length_of_varint(length) + length;
}
std::size_t doubleBytes(protozero::pbf_tag_type tag) { return tagBytes(tag) + sizeof(double); }

// The bytes of packets not yet written out: a plain growing array, so that
// protozero's byte-at-a-time appends stay a store and an increment.
struct PacketBuffer {
  std::vector<char> bytes = std::vector<char>(kDrainBytes + (64 << 10));
  std::size_t size = 0;

  void grow(std::size_t n) {
    if (size + n > bytes.size()) bytes.resize(std::max(bytes.size() * 2, size + n));
  }
  void push_back(char c) {
    if (size == bytes.size()) grow(1);
    bytes[size++] = c;
  }
};

}  // namespace
}  // namespace zt

template <>
struct protozero::buffer_customization<zt::PacketBuffer> {
  static std::size_t size(const zt::PacketBuffer* b) noexcept { return b->size; }
  static void append(zt::PacketBuffer* b, const char* data, std::size_t n) {
    b->grow(n);
    std::copy_n(data, n, b->bytes.data() + b->size);
    b->size += n;
  }
  static void append_zeros(zt::PacketBuffer* b, std::size_t n) {
    b->grow(n);
    std::fill_n(b->bytes.data() + b->size, n, '\0');
    b->size += n;
  }
  static void resize(zt::PacketBuffer* b, std::size_t n) {
    b->grow(n > b->size ? n - b->size : 0);
    b->size = n;
  }
  static void reserve_additional(zt::PacketBuffer* b, std::size_t n) { b->grow(n); }
  static void erase_range(zt::PacketBuffer* b, std::size_t from, std::size_t to) {
    std::copy(b->bytes.data() + to, b->bytes.data() + b->size, b->bytes.data() + from);
    b->size -= to - from;
  }
  static char* at_pos(zt::PacketBuffer* b, std::size_t pos) { return b->bytes.data() + pos; }
  static void push_back(zt::PacketBuffer* b, char c) { b->push_back(c); }
};

namespace zt {
namespace {

using Writer = protozero::basic_pbf_writer<PacketBuffer>;

class Perfetto : public TraceWriter {
 public:
  explicit Perfetto(OutputFile& out) : out_(out), trace_(buffer_) {}

  void begin() override {
    Writer p(trace_, 1);
    p.add_uint32(packet::kSequenceId, kSequence);
    p.add_uint32(packet::kSequenceFlags, packet::kStateCleared);
    p.add_bool(packet::kFirstOnSequence, true);
  }

  void process(int pid, const std::string& name, int) override {
    {
      Writer p(trace_, 1);
      p.add_uint32(packet::kSequenceId, kSequence);
      Writer d(p, packet::kTrackDescriptor);
      d.add_uint64(descriptor::kUuid, static_cast<uint64_t>(pid));
      Writer process(d, descriptor::kProcess);
      process.add_int32(descriptor::kPid, pid);
      process.add_string(descriptor::kProcessName, name);
    }
    drainSometimes();
  }

  void track(int pid, int tid, const std::string& name, int, bool thread) override {
    {
      Writer p(trace_, 1);
      p.add_uint32(packet::kSequenceId, kSequence);
      Writer d(p, packet::kTrackDescriptor);
      d.add_uint64(descriptor::kUuid, static_cast<uint64_t>(tid));
      if (thread) {
        Writer t(d, descriptor::kThread);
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

  int counterTrack(int pid, const std::string& name, const std::string&) override {
    const uint64_t uuid = kFirstCounterUuid + counters_.size();
    counters_.push_back(uuid);
    {
      Writer p(trace_, 1);
      p.add_uint32(packet::kSequenceId, kSequence);
      Writer d(p, packet::kTrackDescriptor);
      d.add_uint64(descriptor::kUuid, uuid);
      d.add_string(descriptor::kName, name);
      d.add_uint64(descriptor::kParent, static_cast<uint64_t>(pid));
      d.add_message(descriptor::kCounter, "", 0);  // an empty CounterDescriptor
    }
    drainSometimes();
    return static_cast<int>(counters_.size() - 1);
  }

  // Names are interned at once: the next track event packet carries them,
  // which comes before the first that uses them.
  NameId eventName(const std::string& name) override {
    newEventNames_.push_back(name);
    return ++eventNames_;
  }
  NameId argName(const std::string& name) override {
    newArgNames_.push_back(name);
    return ++argNames_;
  }

  [[gnu::flatten]] void slice(int, int tid, NameId name, double from, double to) override {
    const uint64_t track = static_cast<uint64_t>(tid);
    eventPacket(from,
                varintBytes(event::kType, event::kSliceBegin) + varintBytes(event::kTrackUuid, track) +
                    varintBytes(event::kNameIid, name),
                [&](Writer& e) {
                  e.add_enum(event::kType, event::kSliceBegin);
                  e.add_uint64(event::kTrackUuid, track);
                  e.add_uint64(event::kNameIid, name);
                });
    eventPacket(to, varintBytes(event::kType, event::kSliceEnd) + varintBytes(event::kTrackUuid, track),
                [&](Writer& e) {
                  e.add_enum(event::kType, event::kSliceEnd);
                  e.add_uint64(event::kTrackUuid, track);
                });
    drainSometimes();
  }

  [[gnu::flatten]] void instant(int, int tid, NameId name, double t, const TraceArg* args,
                                std::size_t count) override {
    const uint64_t track = static_cast<uint64_t>(tid);
    std::size_t bytes = varintBytes(event::kType, event::kInstant) + varintBytes(event::kTrackUuid, track) +
                        varintBytes(event::kNameIid, name);
    std::size_t annotationBytes[kMaxTraceArgs];
    if (count > kMaxTraceArgs) throw std::logic_error("perfetto: an instant of too many arguments");
    for (std::size_t i = 0; i < count; ++i) {
      const TraceArg& a = args[i];
      annotationBytes[i] =
          varintBytes(annotation::kNameIid, a.name) +
          (a.isText ? lengthBytes(annotation::kString, a.length) : varintBytes(annotation::kUint, a.number));
      bytes += lengthBytes(event::kAnnotations, annotationBytes[i]);
    }
    eventPacket(t, bytes, [&](Writer& e) {
      e.add_enum(event::kType, event::kInstant);
      e.add_uint64(event::kTrackUuid, track);
      e.add_uint64(event::kNameIid, name);
      for (std::size_t i = 0; i < count; ++i) {
        // Of its known length, so that it is not moved once written: with
        // a parent of its own at the buffer's end (as the packet's), for a
        // parent stays marked open once a child of known length closes.
        Writer end(buffer_);
        Writer a(end, event::kAnnotations, annotationBytes[i]);
        a.add_uint64(annotation::kNameIid, args[i].name);
        if (args[i].isText)
          a.add_string(annotation::kString, args[i].text, args[i].length);
        else
          a.add_uint64(annotation::kUint, args[i].number);
      }
    });
    drainSometimes();
  }

  [[gnu::flatten]] void counter(int, int counter, double t, double value) override {
    const uint64_t track = counters_[static_cast<std::size_t>(counter)];
    eventPacket(t,
                varintBytes(event::kType, event::kCounter) + varintBytes(event::kTrackUuid, track) +
                    doubleBytes(event::kDoubleValue),
                [&](Writer& e) {
                  e.add_enum(event::kType, event::kCounter);
                  e.add_uint64(event::kTrackUuid, track);
                  e.add_double(event::kDoubleValue, value);
                });
    drainSometimes();
  }

  void end() override {
    out_.write(buffer_.bytes.data(), buffer_.size);
    buffer_.size = 0;
  }

 private:
  // The format's timestamps are unsigned nanoseconds: a log time before 0
  // (or past 584 years) has none.
  uint64_t nanoseconds(double seconds) const {
    const double ns = std::round(seconds * 1e9);
    if (!(ns >= 0) || ns >= 1.8e19) noTime(seconds);
    return static_cast<uint64_t>(ns);
  }
  [[noreturn, gnu::noinline, gnu::cold]] void noTime(double seconds) const {
    throw Failure{out_.path(),
                  fmt::format("a time of {} s cannot be written as perfetto (nanoseconds from 0)", seconds)};
  }

  // A track event's packet at t: its head, with the names interned since
  // the last one, and the track event of eventBytes that body writes.
  template <typename Body>
  void eventPacket(double t, std::size_t eventBytes, const Body& body) {
    const uint64_t ns = nanoseconds(t);
    const bool interning = !newEventNames_.empty() || !newArgNames_.empty();
    const std::size_t packetBytes = interning ? 0
                                              : varintBytes(packet::kTimestamp, ns) +
                                                    varintBytes(packet::kSequenceId, kSequence) +
                                                    varintBytes(packet::kSequenceFlags, packet::kNeedsState) +
                                                    lengthBytes(packet::kTrackEvent, eventBytes);
    const std::size_t start = buffer_.size;
    bool wrong = false;
    {
      // A parent stays marked as having a child open once a child of known
      // length closes (protozero checks that in a debug build): the packet
      // gets a parent of its own, at the buffer's end as the trace's is.
      Writer trace(buffer_);
      Writer p(trace, 1, packetBytes);
      p.add_uint64(packet::kTimestamp, ns);
      p.add_uint32(packet::kSequenceId, kSequence);
      p.add_uint32(packet::kSequenceFlags, packet::kNeedsState);
      if (interning) internedData(p);
      Writer e(p, packet::kTrackEvent, eventBytes);
      const std::size_t eventStart = buffer_.size;
      body(e);
      wrong = buffer_.size - eventStart != eventBytes;
    }
    // A length worked out wrong would make the rest of the trace unreadable.
    if (wrong || (!interning && buffer_.size - start != lengthBytes(1, packetBytes)))
      throw std::logic_error("perfetto: a packet's length was worked out wrong");
  }

  // The names interned since the last track event packet.
  void internedData(Writer& p) {
    Writer data(p, packet::kInternedData);
    NameId iid = eventNames_ - static_cast<NameId>(newEventNames_.size());
    for (const std::string& name : newEventNames_) {
      Writer n(data, interned::kEventNames);
      n.add_uint64(interned::kIid, ++iid);
      n.add_string(interned::kName, name);
    }
    iid = argNames_ - static_cast<NameId>(newArgNames_.size());
    for (const std::string& name : newArgNames_) {
      Writer n(data, interned::kAnnotationNames);
      n.add_uint64(interned::kIid, ++iid);
      n.add_string(interned::kName, name);
    }
    newEventNames_.clear();
    newArgNames_.clear();
  }

  void drainSometimes() {
    if (buffer_.size < kDrainBytes) return;
    out_.write(buffer_.bytes.data(), buffer_.size);
    buffer_.size = 0;
  }

  OutputFile& out_;
  PacketBuffer buffer_;
  Writer trace_;
  NameId eventNames_ = 0;  // the last iid given
  NameId argNames_ = 0;
  std::vector<std::string> newEventNames_;  // interned since the last event packet
  std::vector<std::string> newArgNames_;
  std::vector<uint64_t> counters_;  // uuids by counter number
};

}  // namespace

std::unique_ptr<TraceWriter> perfettoWriter(OutputFile& out) { return std::make_unique<Perfetto>(out); }

}  // namespace zt
