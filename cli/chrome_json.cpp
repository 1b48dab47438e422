// The Trace Event Format (JSON): {"traceEvents": [...], "displayTimeUnit":
// "ns"}, written event by event with RapidJSON's Writer straight into the
// output file, so that only the writer's small stack and the file's buffer
// are in memory however long the trace. Times in microseconds: the
// shortest decimal text that reads back as the log's time in seconds, with
// its decimal point moved six places (0.067226771 s is 67226.771, where
// the double product 0.067226771 * 10^6 would print 67226.77100000001).
#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "trace_writer.h"

namespace zt {

namespace {

class ChromeJson : public TraceWriter {
 public:
  explicit ChromeJson(OutputFile& out) : out_(out), writer_(out) {}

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

  int counterTrack(int, const std::string& name, const std::string& series) override {
    counters_.push_back({quoted(name), quoted(series)});
    return static_cast<int>(counters_.size() - 1);
  }
  NameId eventName(const std::string& name) override {
    names_.push_back(quoted(name));
    return static_cast<NameId>(names_.size() - 1);
  }
  NameId argName(const std::string& name) override { return eventName(name); }

  void slice(int pid, int tid, NameId name, double from, double to) override {
    head(names_[name], "\"X\"", pid, tid, from);
    lit("\"dur\"");
    duration(from, to);
    writer_.EndObject();
  }

  void instant(int pid, int tid, NameId name, double t, const TraceArg* args, std::size_t count) override {
    head(names_[name], "\"i\"", pid, tid, t);
    lit("\"s\"");
    lit("\"t\"");
    if (count > 0) {
      lit("\"args\"");
      writer_.StartObject();
      for (std::size_t i = 0; i < count; ++i) {
        const TraceArg& a = args[i];
        raw(names_[a.name]);
        if (a.isText && a.quoted)
          raw(a.text - 1, a.length + 2);
        else if (a.isText)
          writer_.String(a.text, static_cast<rapidjson::SizeType>(a.length));
        else
          writer_.Uint64(a.number);
      }
      writer_.EndObject();
    }
    writer_.EndObject();
  }

  void counter(int pid, int counter, double t, double value) override {
    const Counter& c = counters_[static_cast<std::size_t>(counter)];
    head(c.name, "\"C\"", pid, 0, t);
    lit("\"args\"");
    writer_.StartObject();
    raw(c.series);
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
  // A time in seconds as microseconds (see above).
  void microseconds(double seconds) {
    Decimal d;
    if (!decimalOf(seconds, &d)) {
      writer_.Double(seconds * 1e6);
      return;
    }
    number(d);
  }

  // A duration to - from as the exact difference of the two times' texts.
  void duration(double from, double to) {
    Decimal a, b;
    if (!decimalOf(from, &a) || !decimalOf(to, &b)) {
      writer_.Double((to - from) * 1e6);
      return;
    }
    const int e = std::min(a.exponent, b.exponent);
    if (std::max(a.exponent, b.exponent) - e > 20) {
      writer_.Double((to - from) * 1e6);
      return;
    }
    Decimal d{b.mantissa * power(b.exponent - e) - a.mantissa * power(a.exponent - e), e};
    number(d);
  }

  // mantissa * 10^exponent, exactly; at most 17 digits from a double, 38 after
  // the subtraction of two aligned ones.
  struct Decimal {
    __int128 mantissa;
    int exponent;
  };
  static __int128 power(int n) {
    __int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
  }
  // The shortest decimal that reads back as x; false for infinities and NaN.
  static bool decimalOf(double x, Decimal* d) {
    if (!std::isfinite(x)) return false;
    char buf[64];
    const std::size_t n = std::min(fmt::format_to_n(buf, sizeof buf - 1, "{}", x).size, sizeof buf - 1);
    buf[n] = '\0';
    // fmt's shortest digits: "-0.00123", "1.5e-07", "1e+20".
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    __int128 m = 0;
    int fraction = 0;
    bool afterPoint = false;
    for (; *p && *p != 'e'; ++p) {
      if (*p == '.') {
        afterPoint = true;
        continue;
      }
      m = m * 10 + (*p - '0');
      if (afterPoint) ++fraction;
    }
    const int exponent = (*p == 'e' ? std::atoi(p + 1) : 0) - fraction;
    d->mantissa = negative ? -m : m;
    d->exponent = exponent;
    return true;
  }
  // The decimal in microseconds (exponent raised by 6), as fixed-point text.
  void number(const Decimal& d) {
    char digits[48];
    std::size_t n = 0;
    __int128 wide = d.mantissa < 0 ? -d.mantissa : d.mantissa;
    int exponent = wide == 0 ? 0 : d.exponent + 6;
    // Mostly 17 digits or fewer: 64-bit division is much cheaper.
    constexpr __int128 kNarrow = static_cast<__int128>(UINT64_MAX);
    while (wide > kNarrow && wide % 10 == 0) {
      wide /= 10;
      ++exponent;
    }
    const bool zerosLeft = wide <= kNarrow;
    while (wide > kNarrow) {
      digits[n++] = static_cast<char>('0' + static_cast<int>(wide % 10));
      wide /= 10;
    }
    uint64_t m = static_cast<uint64_t>(wide);
    while (zerosLeft && m != 0 && m % 10 == 0) {
      m /= 10;
      ++exponent;
    }
    do {
      digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
      m /= 10;
    } while (m != 0);
    char text[400];
    std::size_t o = 0;
    if (d.mantissa < 0) text[o++] = '-';
    const int count = static_cast<int>(n);  // digits[] holds them lowest first
    const int point = count + exponent;     // digits before the decimal point
    if (exponent >= 0) {
      for (int i = count - 1; i >= 0; --i) text[o++] = digits[i];
      for (int i = 0; i < exponent && o < sizeof text; ++i) text[o++] = '0';
    } else if (point <= 0) {
      text[o++] = '0';
      text[o++] = '.';
      for (int i = point; i < 0 && o < sizeof text - 48; ++i) text[o++] = '0';
      for (int i = count - 1; i >= 0; --i) text[o++] = digits[i];
    } else {
      for (int i = count - 1; i >= 0; --i) {
        if (count - 1 - i == point) text[o++] = '.';
        text[o++] = digits[i];
      }
    }
    writer_.RawValue(text, o, rapidjson::kNumberType);
  }

  // A name as a JSON string, escaped once.
  static std::string quoted(const std::string& name) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
  }
  // A quoted literal as a key or a string value.
  template <std::size_t N>
  void lit(const char (&quotedText)[N]) {
    writer_.RawValue(quotedText, N - 1, rapidjson::kStringType);
  }
  // A quoted name as a key or a string value.
  void raw(const std::string& quotedName) { raw(quotedName.data(), quotedName.size()); }
  // The writer puts the separator and counts the value; the bytes go to the
  // file in one piece rather than a byte at a time.
  void raw(const char* text, std::size_t n) {
    writer_.RawValue(text, 0, rapidjson::kStringType);
    out_.write(text, n);
  }

  // Opens an event object with its common members.
  template <std::size_t N>
  void head(const std::string& quotedName, const char (&quotedPhase)[N], int pid, int tid, double seconds) {
    writer_.StartObject();
    lit("\"name\"");
    raw(quotedName);
    lit("\"ph\"");
    lit(quotedPhase);
    lit("\"ts\"");
    microseconds(seconds);
    lit("\"pid\"");
    writer_.Int(pid);
    lit("\"tid\"");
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

  struct Counter {
    std::string name;
    std::string series;
  };

  OutputFile& out_;
  rapidjson::Writer<OutputFile> writer_;
  std::vector<std::string> names_;  // by NameId, quoted
  std::vector<Counter> counters_;
};

}  // namespace

std::unique_ptr<TraceWriter> chromeJsonWriter(OutputFile& out) { return std::make_unique<ChromeJson>(out); }

}  // namespace zt
