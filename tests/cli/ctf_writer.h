// A writer of small CTF 1.8 traces for tests: LTTng-like kernel events with
// the payloads the import reads, one stream file per CPU, packets with a
// cpu_id and an events_discarded count in their context. Only what the
// tests need: little-endian, byte-aligned integers, one clock of 1 GHz.
#ifndef DAZAZI_TESTS_CTF_WRITER_H
#define DAZAZI_TESTS_CTF_WRITER_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "test_util.h"

namespace ctftest {

// The event classes of the trace, by id. A payload is a list of fields:
// "u32 NAME", "i32 NAME", "u64 NAME", "i64 NAME" or "string NAME".
struct EventClass {
  uint32_t id;
  const char* name;
  std::vector<const char*> fields;
};

inline const std::vector<EventClass>& eventClasses() {
  static const std::vector<EventClass> classes = {
      {0,
       "sched_switch",
       {"string prev_comm", "i32 prev_tid", "i32 prev_prio", "i64 prev_state", "string next_comm",
        "i32 next_tid", "i32 next_prio"}},
      {1, "irq_handler_entry", {"i32 irq", "string name"}},
      {2, "irq_handler_exit", {"i32 irq", "i32 ret"}},
      {3, "syscall_entry_futex", {"u64 uaddr", "i32 op"}},
      {4, "syscall_exit_getpid", {"u32 unused"}},  // an exit without ret
      {5, "sched_waking", {"string comm", "i32 tid", "i32 target_cpu"}},
      {6, "timer_hrtimer_start", {"u64 hrtimer", "i64 expires"}},
      {7, "kmem_kfree", {"u64 ptr"}},
      {8, "sched_process_exit", {"u32 pid"}},  // without the tid the import reads
      {9, "syscall_exit_read", {"i64 ret"}},
      {10, "irq_softirq_entry", {"u32 vec"}},
      {11, "irq_softirq_exit", {"u32 vec"}},
      {12, "sched_process_fork", {"string child_comm", "i32 child_tid"}},
      {13, "syscall_entry_openat", {"i32 dfd"}},
      {14, "sched_migrate_task", {"string comm", "i32 tid", "i32 prio", "i32 orig_cpu", "i32 dest_cpu"}},
      // The names of older LTTng versions.
      {15, "sched_wakeup", {"string comm", "i32 tid", "i32 prio", "i32 target_cpu"}},
      {16, "softirq_entry", {"u32 vec"}},
      {17, "softirq_exit", {"u32 vec"}},
      {18, "hrtimer_start", {"u64 hrtimer", "u64 function", "i64 expires", "i64 softexpires"}},
      {19, "hrtimer_cancel", {"u64 hrtimer"}},
      {20, "hrtimer_expire_entry", {"u64 hrtimer", "i64 now"}},
      {21, "sys_futex", {"u64 uaddr", "i32 op"}},
      {22, "sys_read", {"u32 fd"}},
      {23, "exit_syscall", {"i64 ret"}},
      {24, "irq_softirq_raise", {"u32 vec"}},
  };
  return classes;
}

// One field value: a number or a text, in the order of the class's fields.
struct Value {
  template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
  Value(T n) : number(static_cast<int64_t>(n)) {}  // NOLINT: values are written as literals
  Value(const char* s) : text(s), isText(true) {}  // NOLINT
  int64_t number = 0;
  std::string text;
  bool isText = false;
};

struct Event {
  uint64_t clock;  // the clock's value, ns
  uint32_t id;
  std::vector<Value> values;
};

struct Packet {
  uint64_t discardedSoFar = 0;  // events_discarded: the stream's count up to this packet
  std::vector<Event> events;
};

class TraceWriter {
 public:
  // kernel: the trace's environment says domain "kernel".
  explicit TraceWriter(bool kernel = true) : kernel_(kernel) {}

  void add(uint32_t cpu, Packet packet) { streams_[cpu].push_back(std::move(packet)); }

  // Writes DIR/metadata and DIR/stream_N.
  void write(const std::string& dir) const {
    testutil::writeFile(dir + "/metadata", metadata());
    for (const auto& stream : streams_) {
      std::string bytes;
      for (const Packet& p : stream.second) packet(stream.first, p, bytes);
      testutil::writeFile(dir + "/stream_" + std::to_string(stream.first), bytes);
    }
  }

  static constexpr uint64_t kClockOffset = 1000000000000;  // ns from the epoch at clock value 0

 private:
  static void put(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  }

  std::string metadata() const {
    std::string m =
        "/* CTF 1.8 */\n"
        "typealias integer { size = 32; align = 8; signed = false; } := u32;\n"
        "typealias integer { size = 64; align = 8; signed = false; } := u64;\n"
        "typealias integer { size = 32; align = 8; signed = true; } := i32;\n"
        "typealias integer { size = 64; align = 8; signed = true; } := i64;\n"
        "trace { major = 1; minor = 8; byte_order = le;\n"
        "  packet.header := struct { u32 magic; u32 stream_id; }; };\n";
    if (kernel_) m += "env { domain = \"kernel\"; tracer_name = \"lttng-modules\"; };\n";
    m += "clock { name = \"monotonic\"; freq = 1000000000; offset = " + std::to_string(kClockOffset) +
         "; };\n"
         "typealias integer { size = 64; align = 8; signed = false; map = clock.monotonic.value; } := clk;\n"
         "stream { id = 0;\n"
         "  packet.context := struct { clk timestamp_begin; clk timestamp_end; u64 content_size;\n"
         "    u64 packet_size; u64 events_discarded; u32 cpu_id; };\n"
         "  event.header := struct { u32 id; clk timestamp; }; };\n";
    for (const EventClass& c : eventClasses()) {
      m += "event { name = \"" + std::string(c.name) + "\"; id = " + std::to_string(c.id) +
           "; stream_id = 0; fields := struct { ";
      for (const char* f : c.fields) m += std::string(f) + "; ";
      m += "}; };\n";
    }
    return m;
  }

  static void packet(uint32_t cpu, const Packet& p, std::string& out) {
    std::string body;
    for (const Event& e : p.events) {
      put(body, e.id, 4);
      put(body, e.clock, 8);
      const EventClass& c = eventClasses()[e.id];
      for (size_t i = 0; i < c.fields.size(); ++i) {
        const Value& v = e.values.at(i);
        if (std::strncmp(c.fields[i], "string", 6) == 0) {
          body += v.text;
          body.push_back('\0');
        } else {
          put(body, static_cast<uint64_t>(v.number), c.fields[i][1] == '6' ? 8 : 4);
        }
      }
    }
    const size_t head = 8 + 5 * 8 + 4;
    size_t content = head + body.size();
    size_t size = (content + 4095) / 4096 * 4096;
    put(out, 0xC1FC1FC1, 4);
    put(out, 0, 4);
    put(out, p.events.empty() ? 0 : p.events.front().clock, 8);
    put(out, p.events.empty() ? 0 : p.events.back().clock, 8);
    put(out, content * 8, 8);
    put(out, size * 8, 8);
    put(out, p.discardedSoFar, 8);
    put(out, cpu, 4);
    out += body;
    out.append(size - content, '\0');
  }

  bool kernel_;
  std::map<uint32_t, std::vector<Packet>> streams_;
};

}  // namespace ctftest

#endif
