/*
 * Reads a CTF trace with the babeltrace2 library and writes the parts the import needs as wire
 * messages to a file descriptor. readTrace() drives a Reader, whose run() builds a graph of a file
 * source, a muxer that merges the streams by time and a sink that calls back into consume(). The
 * beginning of a packet tells which CPU its events belong to, and events outside the kernel domain
 * are dropped. The first kernel event of a class makes mappingOf() send a class message, so a
 * class is always described before an event uses its id. Messages gather in one buffer, which is
 * flushed as it fills, and the stream closes with an end or a failure message.
 */
#include "ctf_reader.h"

#include <babeltrace2/babeltrace.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "import_error.h"
#include "reader_wire.h"

namespace ztimport {

namespace {

namespace fs = std::filesystem;

// Messages gathered before a write: often enough that a reader that then
// hangs or crashes loses little, seldom enough to cost nothing.
constexpr size_t kFlushBytes = 16384;

// The payload fields each kind reads, in order; the older LTTng names map
// like the current ones.
struct KindFields {
  // Compared with the whole event name, not as a prefix.
  const char* event;
  Kind kind;
  // The order is a contract with the import, which picks fields by position: prev_tid must stay
  // second to arrive as n[1]. A row may hold at most eight.
  std::vector<const char*> fields;  // "$NAME": a string
};

// Searched before the syscall prefixes are tried, so that the two futex names become futex events
// and not plain syscall entries.
const KindFields kKinds[] = {
    {"sched_switch",
     Kind::kSchedSwitch,
     {"$prev_comm", "prev_tid", "prev_prio", "prev_state", "$next_comm", "next_tid", "next_prio"}},
    {"sched_waking", Kind::kWakeUp, {"tid", "target_cpu"}},
    {"sched_wakeup", Kind::kWakeUp, {"tid", "target_cpu"}},
    {"sched_migrate_task", Kind::kMigrate, {"tid", "orig_cpu", "dest_cpu"}},
    {"irq_handler_entry", Kind::kIrqEntry, {"irq", "$name"}},
    {"irq_handler_exit", Kind::kIrqExit, {}},
    {"irq_softirq_entry", Kind::kSoftirqEntry, {"vec"}},
    {"softirq_entry", Kind::kSoftirqEntry, {"vec"}},
    {"irq_softirq_exit", Kind::kSoftirqExit, {}},
    {"softirq_exit", Kind::kSoftirqExit, {}},
    {"sched_process_fork", Kind::kFork, {"$child_comm", "child_tid"}},
    {"sched_process_exit", Kind::kExit, {"tid"}},
    {"syscall_entry_futex", Kind::kFutex, {"uaddr", "op"}},
    {"sys_futex", Kind::kFutex, {"uaddr", "op"}},
    {"timer_hrtimer_start", Kind::kHrtimerStart, {"hrtimer", "expires"}},
    {"hrtimer_start", Kind::kHrtimerStart, {"hrtimer", "expires"}},
    {"timer_hrtimer_cancel", Kind::kHrtimerCancel, {"hrtimer"}},
    {"hrtimer_cancel", Kind::kHrtimerCancel, {"hrtimer"}},
    {"timer_hrtimer_expire_entry", Kind::kHrtimerExpire, {"hrtimer"}},
    {"hrtimer_expire_entry", Kind::kHrtimerExpire, {"hrtimer"}},
};

// Tried only for names the table does not have. What follows the prefix is the syscall's name.
const char* const kSyscallEntryPrefixes[] = {"syscall_entry_", "sys_"};
const char kSyscallExitPrefix[] = "syscall_exit_";
// Matched whole, as this name does not say which call it ends.
const char kOldSyscallExit[] = "exit_syscall";

// Where a wanted field sits in the payload. It is looked up by name once per class, so that each
// event can fetch it by index.
struct Field {
  uint64_t index = 0;
  bool isString = false;
  bool isSigned = false;
};

// How events of one class are sent. An ignored class has no fields, so its events carry only the
// id, the CPU and the time.
struct Mapping {
  uint32_t id = 0;
  Kind kind = Kind::kIgnored;
  std::vector<Field> fields;
};

// The member of a structure field class called name: its index and whether
// it is an integer (signed or not) or a string, as wanted.
bool findMember(const bt_field_class* structure, const char* name, bool wantString, Field* out) {
  // The structure is null for an event class without a payload, which then counts as not having
  // the member.
  if (!structure || bt_field_class_get_type(structure) != BT_FIELD_CLASS_TYPE_STRUCTURE) return false;
  uint64_t n = bt_field_class_structure_get_member_count(structure);
  for (uint64_t i = 0; i < n; ++i) {
    const bt_field_class_structure_member* member =
        bt_field_class_structure_borrow_member_by_index_const(structure, i);
    if (std::strcmp(bt_field_class_structure_member_get_name(member), name) != 0) continue;
    bt_field_class_type type =
        bt_field_class_get_type(bt_field_class_structure_member_borrow_field_class_const(member));
    // Filled in before the type is checked, so out means something only when the result is true.
    out->index = i;
    out->isString = wantString;
    if (wantString) return type == BT_FIELD_CLASS_TYPE_STRING;
    // These tests accept enumerations too, which babeltrace2 treats as kinds of integer. The sign
    // is kept because signed and unsigned values have separate accessors.
    out->isSigned = bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_SIGNED_INTEGER);
    return bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_INTEGER);
  }
  return false;
}

// A string shorter than the prefix compares unequal, so "sys" does not start with "sys_".
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The event class's mapping, and its message to the import.
Mapping mappingOf(const bt_event_class* eventClass, uint32_t id, WireWriter& out) {
  Mapping m;
  m.id = id;
  const char* given = bt_event_class_get_name(eventClass);
  std::string name = given ? given : "(unnamed event)";
  std::string syscall;
  const bt_field_class* payload = bt_event_class_borrow_payload_field_class_const(eventClass);
  bool known = false;
  for (const KindFields& k : kKinds) {
    if (name != k.event) continue;
    known = true;
    for (const char* f : k.fields) {
      Field field;
      bool isString = f[0] == '$';
      if (!findMember(payload, isString ? f + 1 : f, isString, &field)) {
        // The longer name makes the import count such events apart from the ones it could map.
        // known stays true, which keeps a sys_futex without its fields from being taken for a
        // syscall entry below.
        name += " (without the expected fields)";
        m.fields.clear();
        break;
      }
      m.fields.push_back(field);
    }
    // After a missing field the list is empty and the kind stays ignored. Rows that want no
    // fields, such as irq_handler_exit, match with 0 == 0.
    if (m.fields.size() == k.fields.size()) m.kind = k.kind;
    break;
  }
  if (!known) {
    for (const char* prefix : kSyscallEntryPrefixes) {
      // The length test refuses a bare prefix, which would leave the syscall without a name. From
      // "syscall_entry_openat" the rest is "openat".
      if (startsWith(name, prefix) && name.size() > std::strlen(prefix)) {
        m.kind = Kind::kSyscallEntry;
        syscall = name.substr(std::strlen(prefix));
        break;
      }
    }
    if (m.kind == Kind::kIgnored && (startsWith(name, kSyscallExitPrefix) || name == kOldSyscallExit)) {
      m.kind = Kind::kSyscallExit;
      Field ret;
      // Optional: without an integer called ret the event is still sent as a syscall exit, with no
      // field.
      if (findMember(payload, "ret", false, &ret)) m.fields.push_back(ret);
    }
  }
  // The order of these parts must match defineClass() on the import's side, which reads id, kind,
  // field count, one string flag per field, name and syscall.
  out.begin(Wire::kClass);
  out.put(id);
  out.put(static_cast<uint8_t>(m.kind));
  out.put(static_cast<uint8_t>(m.fields.size()));
  for (const Field& f : m.fields) out.put(static_cast<uint8_t>(f.isString));
  out.putText(name);
  out.putText(syscall);
  out.end();
  return m;
}

// Nanoseconds of the snapshot since the epoch of its clock (the clock's own
// count, without the clock class's offset), the domain of hrtimer expiries;
// INT64_MAX when that does not fit.
int64_t clockNs(const bt_clock_snapshot* snapshot) {
  uint64_t cycles = bt_clock_snapshot_get_value(snapshot);
  uint64_t frequency = bt_clock_class_get_frequency(bt_clock_snapshot_borrow_clock_class_const(snapshot));
  // The product needs 128 bits, because cycles times 10^9 passes 64 bits after about 18 billion
  // cycles. At 2.4 GHz, 2400000 cycles give 1000000 ns. A frequency of 0 is treated as
  // nanoseconds, which also avoids a division by zero.
  unsigned __int128 ns = frequency == 1000000000 || frequency == 0
                             ? static_cast<unsigned __int128>(cycles)
                             : static_cast<unsigned __int128>(cycles) * 1000000000u / frequency;
  return ns > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ns);
}

// The text of the error the library holds for this thread, its most
// specific cause first and the others after it, as one line; the error is
// released.
std::string takeLibraryError() {
  // Taking the error moves its ownership here and clears it from the thread, so it has to be
  // released below, after the last message has been copied.
  const bt_error* error = bt_current_thread_take_error();
  if (!error) return "unknown error";
  std::string text;
  uint64_t n = bt_error_get_cause_count(error);
  // At most three causes are joined, as "first: second: third", which keeps the line readable.
  for (uint64_t i = 0; i < n && i < 3; ++i) {
    const char* message = bt_error_cause_get_message(bt_error_borrow_cause_by_index(error, i));
    if (!message || !*message) continue;
    if (!text.empty()) text += ": ";
    text += message;
  }
  bt_error_release(error);
  if (text.empty()) text = "unknown error";
  // A cause may span several lines, but the text is used as a single one.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Holds the output buffer and what must be remembered between messages to place an event on its
// CPU. The graph calls back into this object, so it must stay alive and in place while run() is
// working.
class Reader {
 public:
  // The extra 4096 bytes leave room to overrun the flush limit, which is checked only after a
  // whole batch of messages.
  Reader(std::string traceDir, int fd) : traceDir_(std::move(traceDir)), fd_(fd) {
    out_.bytes().reserve(kFlushBytes + 4096);
  }

  // Throws ImportError when the trace cannot be read at all.
  void run();
  // Writes what is gathered; false when the pipe is gone.
  bool flush();
  void fail(const std::string& path, const std::string& what);
  void finish();

 private:
  // The sink has nothing to set up: its state is the Reader, handed over as user data.
  static bt_graph_simple_sink_component_initialize_func_status sinkInit(bt_message_iterator*, void*) {
    return BT_GRAPH_SIMPLE_SINK_COMPONENT_INITIALIZE_FUNC_STATUS_OK;
  }
  static bt_graph_simple_sink_component_consume_func_status sinkConsume(bt_message_iterator* iterator,
                                                                        void* self);
  bt_graph_simple_sink_component_consume_func_status consume(bt_message_iterator* iterator);
  void message(const bt_message* msg);
  void packetBeginning(const bt_packet* packet);
  void event(const bt_message* msg);
  void discardedEvents(const bt_message* msg);
  int64_t nsOf(const bt_clock_snapshot* snapshot);

  // Marks a packet or stream whose events are to be dropped. packetBeginning() refuses a cpu_id
  // this large, so it cannot be mistaken for a CPU.
  static constexpr uint32_t kNotKernel = UINT32_MAX;

  std::string traceDir_;
  int fd_;
  WireWriter out_;
  // Once set it stays set, and later calls of flush() write nothing.
  bool pipeGone_ = false;
  // The number of entries is the next class id, so entries are not removed.
  std::unordered_map<const bt_event_class*, Mapping> mappings_;
  std::unordered_map<const bt_packet*, uint32_t> packets_;  // packets begun and not ended: their CPU
  std::unordered_map<const bt_stream*, uint32_t> streams_;  // the CPU of a stream's latest packet
  // Remembers the last lookup, since neighbouring events tend to share a packet. It has to be
  // forgotten when that packet ends.
  const bt_packet* lastPacket_ = nullptr;
  uint32_t lastCpu_ = kNotKernel;
  const bt_event_class* lastClass_ = nullptr;
  const Mapping* lastMapping_ = nullptr;
  std::string failure_;  // what stopped the sink
};

// Repeats until all is written, since a pipe may take only a part: if 10000 of 16384 bytes go out,
// the next write starts at byte 10000. An interrupted call is simply repeated, and any other
// failure marks the pipe as gone.
bool Reader::flush() {
  std::string& bytes = out_.bytes();
  size_t done = 0;
  while (done < bytes.size() && !pipeGone_) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pipeGone_ = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Emptied on failure too, as nobody is left to read the rest. The capacity is kept for the next
  // batch.
  bytes.clear();
  return !pipeGone_;
}

// Added behind whatever is still in the buffer, so the import receives the earlier events before
// the reason for stopping.
void Reader::fail(const std::string& path, const std::string& what) {
  out_.begin(Wire::kFailure);
  out_.putText(path);
  out_.putText(what);
  out_.end();
  flush();
}

// Tells the import that the trace was read to its end, as opposed to a reader that just went
// silent.
void Reader::finish() {
  out_.begin(Wire::kEnd);
  out_.end();
  flush();
}

// The library takes a plain function, so this static one turns the user data given in run() back
// into the object.
bt_graph_simple_sink_component_consume_func_status Reader::sinkConsume(bt_message_iterator* iterator,
                                                                       void* self) {
  return static_cast<Reader*>(self)->consume(iterator);
}

// Handles one batch of messages. The statuses of the iterator are passed on to the graph: the end
// stops the run normally, and "again" makes run() try once more.
bt_graph_simple_sink_component_consume_func_status Reader::consume(bt_message_iterator* iterator) {
  bt_message_array_const msgs;
  uint64_t count = 0;
  switch (bt_message_iterator_next(iterator, &msgs, &count)) {
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_OK:
      break;
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_END:
      return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_END;
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_AGAIN:
      return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_AGAIN;
    case BT_MESSAGE_ITERATOR_NEXT_STATUS_MEMORY_ERROR:
      return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_MEMORY_ERROR;
    default:
      return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_ERROR;
  }
  // No exception may cross the library; every message is put back whatever happens.
  bool failed = false;
  // The references in the array belong to this function. After a failure the remaining messages
  // are no longer handled, only released.
  for (uint64_t i = 0; i < count; ++i) {
    if (!failed) {
      try {
        message(msgs[i]);
      } catch (const ImportError& e) {
        failed = true;
        failure_ = e.what();
      } catch (const std::bad_alloc&) {
        failed = true;
        failure_ = "out of memory";
      }
    }
    bt_message_put_ref(msgs[i]);
  }
  // Flushing between batches means each write starts and ends at a message boundary of the buffer.
  // What a failed batch leaves below the limit is sent later by readTrace().
  if (out_.bytes().size() >= kFlushBytes && !flush())
    return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_ERROR;
  return failed ? BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_ERROR
                : BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_OK;
}

void Reader::message(const bt_message* msg) {
  switch (bt_message_get_type(msg)) {
    case BT_MESSAGE_TYPE_EVENT:
      event(msg);
      break;
    case BT_MESSAGE_TYPE_PACKET_BEGINNING:
      packetBeginning(bt_message_packet_beginning_borrow_packet_const(msg));
      break;
    case BT_MESSAGE_TYPE_PACKET_END: {
      const bt_packet* packet = bt_message_packet_end_borrow_packet_const(msg);
      packets_.erase(packet);
      // The library may use the same address for a later packet, and a stale pointer would then
      // give that packet's events the wrong CPU.
      if (packet == lastPacket_) lastPacket_ = nullptr;
      break;
    }
    case BT_MESSAGE_TYPE_STREAM_END:
      // Dropped for the same reason: a stream's address means nothing once the stream has ended.
      streams_.erase(bt_message_stream_end_borrow_stream_const(msg));
      break;
    case BT_MESSAGE_TYPE_DISCARDED_EVENTS:
      discardedEvents(msg);
      break;
    // Other messages, such as a stream's beginning, carry nothing the import uses.
    default:
      break;
  }
}

// Records the CPU of a packet before its events arrive. A stream whose trace is not marked as
// "kernel" in its environment, such as a user-space one, is recorded as not kernel.
void Reader::packetBeginning(const bt_packet* packet) {
  const bt_stream* stream = bt_packet_borrow_stream_const(packet);
  const bt_value* domain =
      bt_trace_borrow_environment_entry_value_by_name_const(bt_stream_borrow_trace_const(stream), "domain");
  uint32_t cpu = kNotKernel;
  if (domain && bt_value_is_string(domain) && std::strcmp(bt_value_string_get(domain), "kernel") == 0) {
    const bt_field* context = bt_packet_borrow_context_field_const(packet);
    const bt_field* cpuId = nullptr;
    if (context && bt_field_get_class_type(context) == BT_FIELD_CLASS_TYPE_STRUCTURE)
      cpuId = bt_field_structure_borrow_member_field_by_name_const(context, "cpu_id");
    // Without a CPU the events could go into no log, so reading ends here instead of guessing one.
    if (!cpuId ||
        !bt_field_class_type_is(bt_field_get_class_type(cpuId), BT_FIELD_CLASS_TYPE_UNSIGNED_INTEGER))
      throw ImportError(traceDir_, "a kernel stream's packet has no cpu_id in its context");
    uint64_t n = bt_field_integer_unsigned_get_value(cpuId);
    // Also keeps the marker value itself from coming in as a CPU number.
    if (n >= kNotKernel) throw ImportError(traceDir_, "a packet's cpu_id is out of range");
    cpu = static_cast<uint32_t>(n);
  }
  packets_[packet] = cpu;
  // Outlives the packet, because a note of discarded events names only its stream and can come
  // between two packets.
  streams_[stream] = cpu;
}

// This time includes the clock class's offset and so is comparable between streams, unlike the raw
// count of clockNs(). Both failures end the reading.
int64_t Reader::nsOf(const bt_clock_snapshot* snapshot) {
  if (!snapshot) throw ImportError(traceDir_, "an event has no time");
  int64_t ns;
  if (bt_clock_snapshot_get_ns_from_origin(snapshot, &ns) != BT_CLOCK_SNAPSHOT_GET_NS_FROM_ORIGIN_STATUS_OK)
    throw ImportError(traceDir_, "an event's time does not fit 64 bits of nanoseconds");
  return ns;
}

// Sends one event. It relies on the packet's beginning having been seen; an event of an unknown
// packet is dropped like one outside the kernel.
void Reader::event(const bt_message* msg) {
  const bt_event* ev = bt_message_event_borrow_event_const(msg);
  const bt_packet* packet = bt_event_borrow_packet_const(ev);
  if (packet != lastPacket_) {
    auto it = packets_.find(packet);
    lastPacket_ = packet;
    lastCpu_ = it == packets_.end() ? kNotKernel : it->second;
  }
  // Tested before the class is looked up, so classes used only outside the kernel get no id and no
  // class message.
  if (lastCpu_ == kNotKernel) return;
  const bt_event_class* eventClass = bt_event_borrow_class_const(ev);
  if (eventClass != lastClass_) {
    auto it = mappings_.find(eventClass);
    // The id is the number of classes known so far, 0 for the first. mappingOf() writes the class
    // message into the buffer here, ahead of the event message begun below.
    if (it == mappings_.end())
      it = mappings_.emplace(eventClass, mappingOf(eventClass, static_cast<uint32_t>(mappings_.size()), out_))
               .first;
    lastClass_ = eventClass;
    lastMapping_ = &it->second;  // elements of an unordered_map stay where they are
  }
  const Mapping& m = *lastMapping_;
  const bt_clock_snapshot* snapshot = bt_message_event_borrow_default_clock_snapshot_const(msg);
  const int64_t ns = nsOf(snapshot);  // before the message begins: it may throw
  out_.begin(Wire::kEvent);
  out_.put(m.id);
  out_.put(lastCpu_);
  out_.put(ns);
  // The import reads this extra value for the same kind only, so the two conditions have to change
  // together. It allows an expiry, counted by the clock itself, to be turned into a delay.
  if (m.kind == Kind::kHrtimerStart) out_.put(clockNs(snapshot));
  const bt_field* payload = bt_event_borrow_payload_field_const(ev);
  for (const Field& f : m.fields) {
    // The index was found in the event's class and holds for all its events. The payload is not
    // touched when the class has no fields to send.
    const bt_field* field = bt_field_structure_borrow_member_field_by_index_const(payload, f.index);
    if (f.isString)
      out_.putText(bt_field_string_get_value(field), bt_field_string_get_length(field));
    else
      out_.put(f.isSigned ? bt_field_integer_signed_get_value(field)
                          : static_cast<int64_t>(bt_field_integer_unsigned_get_value(field)));
  }
  out_.end();
}

// Sends a note that a stream lost events, under the CPU of the stream's latest packet. A stream
// with no packet so far has no known CPU, and its note is dropped.
void Reader::discardedEvents(const bt_message* msg) {
  const bt_stream* stream = bt_message_discarded_events_borrow_stream_const(msg);
  auto it = streams_.find(stream);
  if (it == streams_.end() || it->second == kNotKernel) return;
  const bt_clock_snapshot* snapshot = nullptr;
  // The library allows the snapshot to be borrowed only if the stream class declares one, hence
  // the question first. The end of the gap is used as the note's time.
  if (bt_stream_class_discarded_events_have_default_clock_snapshots(bt_stream_borrow_class_const(stream)))
    snapshot = bt_message_discarded_events_borrow_end_default_clock_snapshot_const(msg);
  if (!snapshot) throw ImportError(traceDir_, "a note of discarded events has no time");
  uint64_t count = 0;
  // The library may know that events were lost but not how many; the note is then sent with a
  // count of 0.
  if (bt_message_discarded_events_get_count(msg, &count) != BT_PROPERTY_AVAILABILITY_AVAILABLE) count = 0;
  const int64_t ns = nsOf(snapshot);
  out_.begin(Wire::kDiscarded);
  out_.put(it->second);
  out_.put(ns);
  out_.put(count);
  out_.end();
}

// Owns a library object and puts its reference back.
template <typename T, void (*Put)(const T*)>
struct Ref {
  // A reference already owned by whoever fills it in, or null for nothing to release. A copy would
  // put the same reference back twice.
  const T* p = nullptr;
  ~Ref() {
    if (p) Put(p);
  }
};

// Finds the plug-ins, builds the graph, connects source to muxer to sink and runs it to the end.
// Returning without an exception means that the trace was read through or that the pipe is gone.
void Reader::run() {
  const bt_plugin* ctf = nullptr;
  const bt_plugin* utils = nullptr;
  // Plug-ins from BABELTRACE_PLUGIN_PATH and the system's directory; one
  // that fails to load is not ours to worry about.
  if (bt_plugin_find("ctf", BT_TRUE, BT_FALSE, BT_TRUE, BT_TRUE, BT_FALSE, &ctf) !=
          BT_PLUGIN_FIND_STATUS_OK ||
      bt_plugin_find("utils", BT_TRUE, BT_FALSE, BT_TRUE, BT_TRUE, BT_FALSE, &utils) !=
          BT_PLUGIN_FIND_STATUS_OK) {
    // When only the second search fails, the first plug-in is already held and has to be released
    // here; putting back null does nothing.
    bt_plugin_put_ref(ctf);
    bt_current_thread_clear_error();
    throw ImportError(traceDir_, "cannot find babeltrace2's ctf and utils plug-ins");
  }
  // Declared before the graph, so they are released after it.
  Ref<bt_plugin, bt_plugin_put_ref> ctfRef{ctf}, utilsRef{utils};
  const bt_component_class_source* fsClass = bt_plugin_borrow_source_component_class_by_name_const(ctf, "fs");
  const bt_component_class_filter* muxerClass =
      bt_plugin_borrow_filter_component_class_by_name_const(utils, "muxer");
  if (!fsClass || !muxerClass)
    throw ImportError(traceDir_, "babeltrace2 has no source.ctf.fs or filter.utils.muxer");

  std::unique_ptr<bt_graph, void (*)(bt_graph*)> graph(bt_graph_create(0),
                                                       [](bt_graph* g) { bt_graph_put_ref(g); });
  std::unique_ptr<bt_value, void (*)(bt_value*)> params(bt_value_map_create(),
                                                        [](bt_value* v) { bt_value_put_ref(v); });
  // Borrowed from params, which owns the array, so it is not put back separately.
  bt_value* inputs = nullptr;
  if (!graph || !params || bt_value_map_insert_empty_array_entry(params.get(), "inputs", &inputs) != 0 ||
      bt_value_array_append_string_element(inputs, traceDir_.c_str()) != 0)
    throw ImportError(traceDir_, "out of memory");

  const bt_component_source* source = nullptr;
  if (bt_graph_add_source_component(graph.get(), fsClass, "source", params.get(), BT_LOGGING_LEVEL_NONE,
                                    &source) != BT_GRAPH_ADD_COMPONENT_STATUS_OK) {
    std::string why = takeLibraryError();
    // This relies on the wording of the library's message. With other words the error would still
    // be reported, through the general line below.
    if (why.find("is not a CTF trace") != std::string::npos) {
      // An LTTng session's directory holds the kernel trace in kernel/.
      std::error_code ec;
      if (fs::exists(fs::path(traceDir_) / "kernel" / "metadata", ec))
        throw ImportError(traceDir_, "not a CTF trace (no metadata file in it); the kernel trace is in " +
                                         (fs::path(traceDir_) / "kernel").string());
      throw ImportError(traceDir_, "not a CTF trace (no metadata file in it)");
    }
    throw ImportError(traceDir_, "cannot read the trace: " + why);
  }
  const bt_component_filter* muxer = nullptr;
  const bt_component_sink* sink = nullptr;
  // The sink receives this as its user data, which sinkConsume() casts back.
  if (bt_graph_add_filter_component(graph.get(), muxerClass, "muxer", nullptr, BT_LOGGING_LEVEL_NONE,
                                    &muxer) != BT_GRAPH_ADD_COMPONENT_STATUS_OK ||
      bt_graph_add_simple_sink_component(graph.get(), "sink", sinkInit, sinkConsume, nullptr, this, &sink) !=
          BT_GRAPH_ADD_COMPONENT_STATUS_OK)
    throw ImportError(traceDir_, "cannot build the graph: " + takeLibraryError());

  // The muxer opens a new input port each time one is connected.
  uint64_t streams = bt_component_source_get_output_port_count(source);
  // The ports must be connected in rising order, as the muxer's port i exists only once the one
  // before it is in use.
  for (uint64_t i = 0; i < streams; ++i) {
    if (bt_graph_connect_ports(graph.get(), bt_component_source_borrow_output_port_by_index_const(source, i),
                               bt_component_filter_borrow_input_port_by_index_const(muxer, i),
                               nullptr) != BT_GRAPH_CONNECT_PORTS_STATUS_OK)
      throw ImportError(traceDir_, "cannot build the graph: " + takeLibraryError());
  }
  if (bt_graph_connect_ports(graph.get(), bt_component_filter_borrow_output_port_by_name_const(muxer, "out"),
                             bt_component_sink_borrow_input_port_by_name_const(sink, "in"),
                             nullptr) != BT_GRAPH_CONNECT_PORTS_STATUS_OK)
    throw ImportError(traceDir_, "cannot build the graph: " + takeLibraryError());

  bt_graph_run_status status;
  // "Again" means that no message was ready yet, not an error, so the run is resumed until it ends
  // or fails.
  do {
    status = bt_graph_run(graph.get());
  } while (status == BT_GRAPH_RUN_STATUS_AGAIN);
  if (status != BT_GRAPH_RUN_STATUS_OK) {
    // Asked first, because a lost pipe also makes the sink return an error. There is nobody to
    // report to, and the library's error is cleared so that it does not linger on the thread.
    if (pipeGone_) {
      bt_current_thread_clear_error();
      return;
    }
    // An exception caught in consume() reaches the library as a bare error status, so the real
    // reason is taken from failure_.
    if (!failure_.empty()) {
      bt_current_thread_clear_error();
      throw ImportError(traceDir_, failure_);
    }
    throw ImportError(traceDir_, "cannot read the trace: " + takeLibraryError());
  }
}

}  // namespace

// Returns 0 after a normal end and 1 after a failure, which is also sent as the last message.
// ImportError and bad_alloc are both turned into such a message here.
int readTrace(const std::string& traceDir, int fd) {
  Reader reader(traceDir, fd);
  try {
    reader.run();
    reader.finish();
    return 0;
  } catch (const ImportError& e) {
    // Sends the events gathered so far before the failure message is built. After running out of
    // memory this also empties the buffer, so the short message fits in the space already held.
    reader.flush();
    reader.fail(e.path(), e.what());
  } catch (const std::bad_alloc&) {
    reader.flush();
    reader.fail(traceDir, "out of memory");
  }
  return 1;
}

// Asks the library at run time, so the text names the version actually loaded.
std::string readerVersion() {
  return "babeltrace2 " + std::to_string(bt_version_get_major()) + "." +
         std::to_string(bt_version_get_minor()) + "." + std::to_string(bt_version_get_patch());
}

}  // namespace ztimport
