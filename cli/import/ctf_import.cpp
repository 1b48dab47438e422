// The import runs one babeltrace2 graph:
//
//   source.ctf.fs (one output port per stream) --> filter.utils.muxer --> sink
//
// The sink is a simple sink of ours that takes the muxer's messages in time
// order. Packet beginnings tell which CPU (the packet context's cpu_id) the
// events of a packet belong to; each event class is looked at once, when it
// first shows up, and gets a mapping (what it becomes, where its fields are),
// so that an event costs a table look-up and the reads of the fields its
// records need. Streams of traces that are not of the kernel domain are read
// and skipped.
#include "ctf_import.h"

#include <babeltrace2/babeltrace.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

#include "cpu_log.h"

namespace ztimport {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxIrq = kernos::kIntEnterLast - kernos::kIntEnterFirst;
constexpr uint32_t kSoftirqLevelBase = 400;
constexpr uint16_t kSyscallEntryEvent = kernos::kUserFirst + 1;
constexpr uint16_t kSyscallExitEvent = kernos::kUserFirst + 2;

enum class Kind {
  kIgnored,
  kSchedSwitch,
  kSchedWaking,
  kIrqEntry,
  kIrqExit,
  kSoftirqEntry,
  kSoftirqExit,
  kFork,
  kExit,
  kFutex,
  kSyscallEntry,
  kSyscallExit,
  kHrtimerStart,
  kHrtimerCancel,
  kHrtimerExpire,
};

// The payload fields each kind reads, in the order of EventMapping::field.
struct KindFields {
  const char* event;  // the event name, or the prefix for syscalls
  Kind kind;
  std::vector<const char*> fields;
};

const KindFields kKinds[] = {
    {"sched_switch",
     Kind::kSchedSwitch,
     {"prev_comm", "prev_tid", "prev_prio", "prev_state", "next_comm", "next_tid", "next_prio"}},
    {"sched_waking", Kind::kSchedWaking, {"tid"}},
    {"irq_handler_entry", Kind::kIrqEntry, {"irq"}},
    {"irq_handler_exit", Kind::kIrqExit, {}},
    {"irq_softirq_entry", Kind::kSoftirqEntry, {"vec"}},
    {"irq_softirq_exit", Kind::kSoftirqExit, {}},
    {"sched_process_fork", Kind::kFork, {"child_comm", "child_tid"}},
    {"sched_process_exit", Kind::kExit, {"tid"}},
    {"syscall_entry_futex", Kind::kFutex, {"uaddr", "op"}},
    {"timer_hrtimer_start", Kind::kHrtimerStart, {"hrtimer", "expires"}},
    {"timer_hrtimer_cancel", Kind::kHrtimerCancel, {"hrtimer"}},
    {"timer_hrtimer_expire_entry", Kind::kHrtimerExpire, {"hrtimer"}},
};

const char kSyscallEntryPrefix[] = "syscall_entry_";
const char kSyscallExitPrefix[] = "syscall_exit_";

struct Field {
  uint64_t index = 0;
  bool isSigned = false;
};

struct EventMapping {
  Kind kind = Kind::kIgnored;
  std::string name;     // the event's name, as the summary shows ignored ones
  std::string syscall;  // X of syscall_entry_X
  Field field[7];
  bool hasRet = false;  // syscall_exit_X: field[0] is ret
};

// The member of a structure field class called name: its index and whether
// it is an integer (signed or not) or a string, as wanted.
bool findMember(const bt_field_class* structure, const char* name, bool wantString, Field* out) {
  if (!structure || bt_field_class_get_type(structure) != BT_FIELD_CLASS_TYPE_STRUCTURE) return false;
  uint64_t n = bt_field_class_structure_get_member_count(structure);
  for (uint64_t i = 0; i < n; ++i) {
    const bt_field_class_structure_member* member =
        bt_field_class_structure_borrow_member_by_index_const(structure, i);
    if (std::strcmp(bt_field_class_structure_member_get_name(member), name) != 0) continue;
    bt_field_class_type type =
        bt_field_class_get_type(bt_field_class_structure_member_borrow_field_class_const(member));
    out->index = i;
    if (wantString) return type == BT_FIELD_CLASS_TYPE_STRING;
    out->isSigned = bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_SIGNED_INTEGER);
    return bt_field_class_type_is(type, BT_FIELD_CLASS_TYPE_INTEGER);
  }
  return false;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

EventMapping mappingOf(const bt_event_class* eventClass) {
  EventMapping m;
  const char* name = bt_event_class_get_name(eventClass);
  m.name = name ? name : "(unnamed event)";
  const bt_field_class* payload = bt_event_class_borrow_payload_field_class_const(eventClass);
  for (const KindFields& k : kKinds) {
    if (m.name != k.event) continue;
    for (size_t i = 0; i < k.fields.size(); ++i) {
      bool isString = std::strstr(k.fields[i], "comm") != nullptr;
      if (!findMember(payload, k.fields[i], isString, &m.field[i])) {
        m.name += " (without the expected fields)";
        return m;
      }
    }
    m.kind = k.kind;
    return m;
  }
  if (startsWith(m.name, kSyscallEntryPrefix)) {
    m.kind = Kind::kSyscallEntry;
    m.syscall = m.name.substr(std::strlen(kSyscallEntryPrefix));
  } else if (startsWith(m.name, kSyscallExitPrefix)) {
    m.kind = Kind::kSyscallExit;
    m.hasRet = findMember(payload, "ret", false, &m.field[0]);
  }
  return m;
}

uint64_t intField(const bt_field* payload, const Field& f) {
  const bt_field* field = bt_field_structure_borrow_member_field_by_index_const(payload, f.index);
  return f.isSigned ? static_cast<uint64_t>(bt_field_integer_signed_get_value(field))
                    : bt_field_integer_unsigned_get_value(field);
}

std::string stringField(const bt_field* payload, const Field& f) {
  const bt_field* field = bt_field_structure_borrow_member_field_by_index_const(payload, f.index);
  return std::string(bt_field_string_get_value(field), bt_field_string_get_length(field));
}

// Nanoseconds of the snapshot since the epoch of its clock (the clock's own
// count, without the clock class's offset), the domain of hrtimer expiries.
int64_t clockNs(const bt_clock_snapshot* snapshot) {
  uint64_t cycles = bt_clock_snapshot_get_value(snapshot);
  uint64_t frequency = bt_clock_class_get_frequency(bt_clock_snapshot_borrow_clock_class_const(snapshot));
  if (frequency == 1000000000 || frequency == 0) return static_cast<int64_t>(cycles);
  return static_cast<int64_t>(cycles / frequency * 1000000000 + cycles % frequency * 1000000000 / frequency);
}

// The text of the error the library holds for this thread, taken from its
// root cause, as one line; the error is released.
std::string takeLibraryError() {
  const bt_error* error = bt_current_thread_take_error();
  if (!error) return "unknown error";
  std::string text = "unknown error";
  uint64_t n = bt_error_get_cause_count(error);
  if (n > 0) {
    const char* message = bt_error_cause_get_message(bt_error_borrow_cause_by_index(error, 0));
    if (message) text = message;
  }
  bt_error_release(error);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

struct CpuState {
  std::unique_ptr<CpuLog> log;
  std::vector<bool> irqs;  // entered interrupts, innermost last: whether each was logged
};

// The sink's side of the import: the mappings, the CPUs and their logs.
class Importer {
 public:
  Importer(std::string traceDir, std::string outDir, const ImportOptions& options)
      : traceDir_(std::move(traceDir)), outDir_(std::move(outDir)), options_(options) {}

  void run();
  ImportSummary finish();

 private:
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
  uint64_t nsOf(const bt_clock_snapshot* snapshot);
  CpuState* cpuOf(const bt_packet* packet);
  void ignore(CpuState& cpu, const std::string& name);
  void interruptEnter(CpuState& cpu, uint64_t level, const char* unmapped);
  void interruptExit(CpuState& cpu, const char* unmapped);

  std::string traceDir_;
  std::string outDir_;
  const ImportOptions& options_;
  bool stopped_ = false;
  uint64_t batches_ = 0;
  std::unordered_map<const bt_event_class*, EventMapping> mappings_;
  std::map<uint32_t, CpuState> cpus_;
  std::unordered_map<const bt_packet*, CpuState*> packets_;  // packets begun and not ended
  std::unordered_map<const bt_stream*, CpuState*> streams_;  // the CPU of a stream's latest packet
  const bt_packet* lastPacket_ = nullptr;
  CpuState* lastCpu_ = nullptr;
  std::map<std::string, uint64_t> ignored_;
  bool haveOrigin_ = false;
  int64_t originNs_ = 0;
  std::string failure_;  // what stopped the sink, with the path it is about
  std::string failurePath_;
};

bt_graph_simple_sink_component_consume_func_status Importer::sinkConsume(bt_message_iterator* iterator,
                                                                         void* self) {
  return static_cast<Importer*>(self)->consume(iterator);
}

bt_graph_simple_sink_component_consume_func_status Importer::consume(bt_message_iterator* iterator) {
  if (options_.stop && ++batches_ % 64 == 0 && options_.stop()) {
    stopped_ = true;
    return BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_ERROR;
  }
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
  for (uint64_t i = 0; i < count; ++i) {
    if (!failed) {
      try {
        message(msgs[i]);
      } catch (const ImportError& e) {
        failed = true;
        failure_ = e.what();
        failurePath_ = e.path();
      } catch (const std::exception& e) {
        failed = true;
        failure_ = e.what();
        failurePath_ = outDir_;
      }
    }
    bt_message_put_ref(msgs[i]);
  }
  return failed ? BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_ERROR
                : BT_GRAPH_SIMPLE_SINK_COMPONENT_CONSUME_FUNC_STATUS_OK;
}

void Importer::message(const bt_message* msg) {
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
      if (packet == lastPacket_) lastPacket_ = nullptr;
      break;
    }
    case BT_MESSAGE_TYPE_STREAM_END:
      streams_.erase(bt_message_stream_end_borrow_stream_const(msg));
      break;
    case BT_MESSAGE_TYPE_DISCARDED_EVENTS:
      discardedEvents(msg);
      break;
    default:
      break;
  }
}

void Importer::packetBeginning(const bt_packet* packet) {
  const bt_stream* stream = bt_packet_borrow_stream_const(packet);
  const bt_value* domain =
      bt_trace_borrow_environment_entry_value_by_name_const(bt_stream_borrow_trace_const(stream), "domain");
  CpuState* cpu = nullptr;
  if (domain && bt_value_is_string(domain) && std::strcmp(bt_value_string_get(domain), "kernel") == 0) {
    const bt_field* context = bt_packet_borrow_context_field_const(packet);
    const bt_field* cpuId = nullptr;
    if (context && bt_field_get_class_type(context) == BT_FIELD_CLASS_TYPE_STRUCTURE)
      cpuId = bt_field_structure_borrow_member_field_by_name_const(context, "cpu_id");
    if (!cpuId ||
        !bt_field_class_type_is(bt_field_get_class_type(cpuId), BT_FIELD_CLASS_TYPE_UNSIGNED_INTEGER))
      throw ImportError(traceDir_, "a kernel stream's packet has no cpu_id in its context");
    uint64_t n = bt_field_integer_unsigned_get_value(cpuId);
    if (n > UINT32_MAX) throw ImportError(traceDir_, "a packet's cpu_id is out of range");
    CpuState& state = cpus_[static_cast<uint32_t>(n)];
    if (!state.log) {
      std::string path = (fs::path(outDir_) / ("cpu" + std::to_string(n) + ".log")).string();
      state.log.reset(new CpuLog(static_cast<uint32_t>(n), path));
    }
    cpu = &state;
  }
  packets_[packet] = cpu;
  streams_[stream] = cpu;
}

CpuState* Importer::cpuOf(const bt_packet* packet) {
  if (packet == lastPacket_) return lastCpu_;
  auto it = packets_.find(packet);
  lastPacket_ = packet;
  lastCpu_ = it == packets_.end() ? nullptr : it->second;
  return lastCpu_;
}

uint64_t Importer::nsOf(const bt_clock_snapshot* snapshot) {
  if (!snapshot) throw ImportError(traceDir_, "an event has no time");
  int64_t ns;
  if (bt_clock_snapshot_get_ns_from_origin(snapshot, &ns) != BT_CLOCK_SNAPSHOT_GET_NS_FROM_ORIGIN_STATUS_OK)
    throw ImportError(traceDir_, "an event's time does not fit 64 bits of nanoseconds");
  if (!haveOrigin_) {
    haveOrigin_ = true;
    originNs_ = ns;
  }
  return ns > originNs_ ? static_cast<uint64_t>(ns - originNs_) : 0;
}

void Importer::ignore(CpuState& cpu, const std::string& name) {
  cpu.log->ignored();
  ++ignored_[name];
}

// Levels beyond the reference kernel's are left out, with their exits, which
// the nesting pairs with them.
void Importer::interruptEnter(CpuState& cpu, uint64_t level, const char* unmapped) {
  bool logged = level <= kMaxIrq;
  cpu.irqs.push_back(logged);
  if (logged)
    cpu.log->intEnter(static_cast<uint32_t>(level));
  else
    ignore(cpu, unmapped);
}

void Importer::interruptExit(CpuState& cpu, const char* unmapped) {
  bool logged = cpu.irqs.empty() || cpu.irqs.back();
  if (!cpu.irqs.empty()) cpu.irqs.pop_back();
  if (logged)
    cpu.log->intExit();
  else
    ignore(cpu, unmapped);
}

void Importer::event(const bt_message* msg) {
  const bt_event* ev = bt_message_event_borrow_event_const(msg);
  CpuState* cpu = cpuOf(bt_event_borrow_packet_const(ev));
  if (!cpu) return;  // not a kernel stream
  const bt_event_class* eventClass = bt_event_borrow_class_const(ev);
  auto it = mappings_.find(eventClass);
  if (it == mappings_.end()) it = mappings_.emplace(eventClass, mappingOf(eventClass)).first;
  const EventMapping& m = it->second;

  const bt_clock_snapshot* snapshot = bt_message_event_borrow_default_clock_snapshot_const(msg);
  CpuLog& log = *cpu->log;
  log.beginEvent(nsOf(snapshot));
  const bt_field* p = bt_event_borrow_payload_field_const(ev);
  const Field* f = m.field;
  auto u32 = [&](int i) { return static_cast<uint32_t>(intField(p, f[i])); };
  switch (m.kind) {
    case Kind::kIgnored:
      ignore(*cpu, m.name);
      break;
    case Kind::kSchedSwitch:
      log.schedSwitch(u32(1), stringField(p, f[0]), static_cast<int64_t>(intField(p, f[2])),
                      static_cast<int64_t>(intField(p, f[3])), u32(5), stringField(p, f[4]),
                      static_cast<int64_t>(intField(p, f[6])));
      break;
    case Kind::kSchedWaking:
      if (u32(0) != 0) log.taskReady(u32(0));
      break;
    case Kind::kIrqEntry:
      interruptEnter(*cpu, intField(p, f[0]), "irq_handler_entry (irq above 497)");
      break;
    case Kind::kIrqExit:
      interruptExit(*cpu, "irq_handler_exit (irq above 497)");
      break;
    case Kind::kSoftirqEntry:
      interruptEnter(*cpu, kSoftirqLevelBase + intField(p, f[0]), "irq_softirq_entry (vec above 97)");
      break;
    case Kind::kSoftirqExit:
      interruptExit(*cpu, "irq_softirq_exit (vec above 97)");
      break;
    case Kind::kFork:
      log.taskCreate(u32(1), stringField(p, f[0]));
      break;
    case Kind::kExit:
      log.taskDelete(u32(0));
      break;
    case Kind::kFutex:
      switch (intField(p, f[1]) & 0x7F) {
        case 0:
        case 9:
          log.semTake(u32(0));
          break;
        case 1:
        case 10:
          log.semGive(u32(0));
          break;
        default:
          break;
      }
      break;
    case Kind::kSyscallEntry:
      log.userEvent(kSyscallEntryEvent, 0, m.syscall);
      break;
    case Kind::kSyscallExit:
      log.userEvent(kSyscallExitEvent, m.hasRet ? u32(0) : 0, std::string());
      break;
    case Kind::kHrtimerStart: {
      int64_t delay = static_cast<int64_t>(intField(p, f[1])) - clockNs(snapshot);
      log.wdStart(u32(0), static_cast<uint32_t>(std::max<int64_t>(0, delay)));
      break;
    }
    case Kind::kHrtimerCancel:
      log.wdCancel(u32(0));
      break;
    case Kind::kHrtimerExpire:
      log.wdExpire(u32(0));
      break;
  }
}

void Importer::discardedEvents(const bt_message* msg) {
  const bt_stream* stream = bt_message_discarded_events_borrow_stream_const(msg);
  auto it = streams_.find(stream);
  if (it == streams_.end() || !it->second) return;
  CpuLog& log = *it->second->log;
  const bt_clock_snapshot* snapshot = nullptr;
  if (bt_stream_class_discarded_events_have_default_clock_snapshots(bt_stream_borrow_class_const(stream)))
    snapshot = bt_message_discarded_events_borrow_end_default_clock_snapshot_const(msg);
  if (!snapshot) throw ImportError(traceDir_, "a note of discarded events has no time");
  uint64_t count = 0;
  if (bt_message_discarded_events_get_count(msg, &count) != BT_PROPERTY_AVAILABILITY_AVAILABLE) count = 0;
  log.beginEvent(nsOf(snapshot));
  log.eventsLost(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
}

// Owns a library object and puts its reference back.
template <typename T, void (*Put)(const T*)>
struct Ref {
  const T* p = nullptr;
  ~Ref() {
    if (p) Put(p);
  }
};

void Importer::run() {
  const bt_plugin* ctf = nullptr;
  const bt_plugin* utils = nullptr;
  // Plug-ins from BABELTRACE_PLUGIN_PATH and the system's directory; one
  // that fails to load is not ours to worry about.
  if (bt_plugin_find("ctf", BT_TRUE, BT_FALSE, BT_TRUE, BT_TRUE, BT_FALSE, &ctf) !=
          BT_PLUGIN_FIND_STATUS_OK ||
      bt_plugin_find("utils", BT_TRUE, BT_FALSE, BT_TRUE, BT_TRUE, BT_FALSE, &utils) !=
          BT_PLUGIN_FIND_STATUS_OK) {
    bt_plugin_put_ref(ctf);
    bt_current_thread_clear_error();
    throw ImportError(traceDir_, "cannot find babeltrace2's ctf and utils plug-ins");
  }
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
  bt_value* inputs = nullptr;
  if (!graph || !params || bt_value_map_insert_empty_array_entry(params.get(), "inputs", &inputs) != 0 ||
      bt_value_array_append_string_element(inputs, traceDir_.c_str()) != 0)
    throw ImportError(traceDir_, "out of memory");

  const bt_component_source* source = nullptr;
  if (bt_graph_add_source_component(graph.get(), fsClass, "source", params.get(), BT_LOGGING_LEVEL_NONE,
                                    &source) != BT_GRAPH_ADD_COMPONENT_STATUS_OK) {
    std::string why = takeLibraryError();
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
  if (bt_graph_add_filter_component(graph.get(), muxerClass, "muxer", nullptr, BT_LOGGING_LEVEL_NONE,
                                    &muxer) != BT_GRAPH_ADD_COMPONENT_STATUS_OK ||
      bt_graph_add_simple_sink_component(graph.get(), "sink", sinkInit, sinkConsume, nullptr, this, &sink) !=
          BT_GRAPH_ADD_COMPONENT_STATUS_OK)
    throw ImportError(traceDir_, "cannot build the graph: " + takeLibraryError());

  // The muxer opens a new input port each time one is connected.
  uint64_t streams = bt_component_source_get_output_port_count(source);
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
  do {
    status = bt_graph_run(graph.get());
  } while (status == BT_GRAPH_RUN_STATUS_AGAIN);
  if (status != BT_GRAPH_RUN_STATUS_OK) {
    if (stopped_) {
      bt_current_thread_clear_error();
      throw ImportStopped();
    }
    if (!failure_.empty()) {
      bt_current_thread_clear_error();
      throw ImportError(failurePath_, failure_);
    }
    throw ImportError(traceDir_, "cannot read the trace: " + takeLibraryError());
  }
}

ImportSummary Importer::finish() {
  if (cpus_.empty() || !haveOrigin_) throw ImportError(traceDir_, "no kernel events in the trace");
  ImportSummary summary;
  for (auto& entry : cpus_) entry.second.log->finish();
  for (auto& entry : cpus_) {
    CpuLog& log = *entry.second.log;
    if (log.events() == 0) continue;
    log.commit();
    CpuSummary s;
    s.cpu = log.cpu();
    s.log = log.logPath();
    s.events = log.events();
    s.records = log.records();
    s.contexts = log.contexts();
    s.ignored = log.ignoredEvents();
    summary.cpus.push_back(s);
  }
  summary.unmapped.assign(ignored_.begin(), ignored_.end());
  std::stable_sort(summary.unmapped.begin(), summary.unmapped.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return summary;
}

}  // namespace

ImportSummary importCtfTrace(const std::string& traceDir, const std::string& outDir,
                             const ImportOptions& options) {
  std::error_code ec;
  if (!fs::exists(traceDir, ec)) throw ImportError(traceDir, "no such directory");
  if (!fs::is_directory(traceDir, ec)) throw ImportError(traceDir, "not a directory");
  if (fs::is_empty(traceDir, ec)) throw ImportError(traceDir, "empty directory, not a CTF trace");
  bool made = false;
  if (!fs::is_directory(outDir, ec)) {
    made = fs::create_directories(outDir, ec);
    if (!made) throw ImportError(outDir, "cannot make the directory: " + ec.message());
  }
  try {
    Importer importer(traceDir, outDir, options);
    importer.run();
    return importer.finish();
  } catch (...) {
    if (made) fs::remove(outDir, ec);  // only when nothing is left in it
    throw;
  }
}

}  // namespace ztimport
