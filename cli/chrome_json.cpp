// The Trace Event Format (JSON): {"traceEvents": [...], "displayTimeUnit":
// "ns"}, written event by event with RapidJSON's Writer straight into the
// output file, so that only the writer's small stack and the file's buffer
// are in memory however long the trace. Times in microseconds: the
// shortest decimal text that reads back as the log's time in seconds, with
// its decimal point moved six places (0.067226771 s is 67226.771, where
// the double product 0.067226771 * 10^6 would print 67226.77100000001).
#include <fmt/format.h>
#include <rapidjson/internal/dtoa.h>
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
  explicit ChromeJson(OutputFile& out) : out_(out), writer_(out), escaper_(escaped_) {}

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

  // The events are the bulk: each is put together as text in event_ (its
  // fixed parts as they stand, names quoted once) and handed to the writer
  // as one raw value, which puts the comma before it.
  void slice(int pid, int tid, NameId name, double from, double to) override {
    head(names_[name], "\"X\"", pid, tid, from);
    event_ += ",\"dur\":";
    duration(from, to);
    event_ += '}';
    emit();
  }

  void instant(int pid, int tid, NameId name, double t, const TraceArg* args, std::size_t count) override {
    head(names_[name], "\"i\"", pid, tid, t);
    event_ += ",\"s\":\"t\"";
    if (count > 0) {
      event_ += ",\"args\":{";
      for (std::size_t i = 0; i < count; ++i) {
        const TraceArg& a = args[i];
        if (i > 0) event_ += ',';
        event_ += names_[a.name];
        event_ += ':';
        if (a.isText && a.quoted) {
          event_.append(a.text - 1, a.length + 2);
        } else if (a.isText) {
          escaped_.Clear();
          escaper_.Reset(escaped_);
          escaper_.String(a.text, static_cast<rapidjson::SizeType>(a.length));
          event_.append(escaped_.GetString(), escaped_.GetSize());
        } else {
          whole(a.number);
        }
      }
      event_ += '}';
    }
    event_ += '}';
    emit();
  }

  void counter(int pid, int counter, double t, double value) override {
    const Counter& c = counters_[static_cast<std::size_t>(counter)];
    head(c.name, "\"C\"", pid, 0, t);
    event_ += ",\"args\":{";
    event_ += c.series;
    event_ += ':';
    // As the writer's Double writes it.
    char digits[32];
    event_.append(digits, static_cast<std::size_t>(rapidjson::internal::dtoa(value, digits) - digits));
    event_ += "}}";
    emit();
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
    int64_t k;
    if (onGrid(seconds, 1e6, &k)) return gridText(k, 0);
    if (onGrid(seconds, 1e9, &k)) return gridText(k, 3);
    Decimal d;
    if (!decimalOf(seconds, &d)) {
      fallback(seconds * 1e6);
      return;
    }
    number(d);
  }

  // A duration to - from as the exact difference of the two times' texts.
  void duration(double from, double to) {
    int64_t a, b;
    if (onGrid(from, 1e6, &a) && onGrid(to, 1e6, &b)) return gridText(b - a, 0);
    if (onGrid(from, 1e9, &a) && onGrid(to, 1e9, &b)) return gridText(b - a, 3);
    Decimal x, y;
    if (!decimalOf(from, &x) || !decimalOf(to, &y)) {
      fallback((to - from) * 1e6);
      return;
    }
    const int e = std::min(x.exponent, y.exponent);
    if (std::max(x.exponent, y.exponent) - e > 20) {
      fallback((to - from) * 1e6);
      return;
    }
    Decimal d{y.mantissa * power(y.exponent - e) - x.mantissa * power(x.exponent - e), e};
    number(d);
  }

  // Most logs count time in whole microseconds or nanoseconds. x is on the
  // grid of 1/scale seconds when it is the double nearest to k / scale for
  // a whole k (the division is exact to the last bit, as IEEE rounds); then
  // k / scale is also x's shortest decimal text, as long as x's last bit is
  // far finer than the grid (|k| < 2^50), for no other point of the grid
  // reads back as x and any decimal off the grid has more digits.
  static bool onGrid(double x, double scale, int64_t* k) {
    const double scaled = std::nearbyint(x * scale);
    if (!(std::fabs(scaled) < 0x1p50)) return false;
    if (static_cast<double>(static_cast<int64_t>(scaled)) / scale != x) return false;
    *k = static_cast<int64_t>(scaled);
    return true;
  }
  // k * 10^-places microseconds as number() writes it: no trailing zeros
  // after the point, no point for a whole number.
  void gridText(int64_t k, int places) {
    if (k < 0) event_ += '-';
    uint64_t m = k < 0 ? 0 - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
    uint64_t fraction = 0;
    for (int i = 0, unit = 1; i < places; ++i, unit *= 10) {
      fraction += (m % 10) * static_cast<uint64_t>(unit);
      m /= 10;
    }
    const fmt::format_int digits(m);
    event_.append(digits.data(), digits.size());
    if (fraction == 0) return;
    char text[8];
    int n = places;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --n;
    }
    for (int i = n - 1; i >= 0; --i, fraction /= 10) text[i] = static_cast<char>('0' + fraction % 10);
    event_ += '.';
    event_.append(text, static_cast<std::size_t>(n));
  }
  // A number as the writer's Double writes it; null for an infinity or
  // NaN (which the writer refuses), so that the text stays JSON.
  void fallback(double x) {
    if (!std::isfinite(x)) {
      event_ += "null";
      return;
    }
    char digits[32];
    event_.append(digits, static_cast<std::size_t>(rapidjson::internal::dtoa(x, digits) - digits));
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
    event_.append(text, o);
  }

  // A name as a JSON string, escaped once.
  static std::string quoted(const std::string& name) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
  }
  // Starts an event's text with its common members.
  template <std::size_t N>
  void head(const std::string& quotedName, const char (&quotedPhase)[N], int pid, int tid, double seconds) {
    event_.assign("{\"name\":");
    event_ += quotedName;
    event_ += ",\"ph\":";
    event_.append(quotedPhase, N - 1);
    event_ += ",\"ts\":";
    microseconds(seconds);
    event_ += ",\"pid\":";
    whole(pid);
    event_ += ",\"tid\":";
    whole(tid);
  }
  template <typename Integer>
  void whole(Integer n) {
    const fmt::format_int digits(n);
    event_.append(digits.data(), digits.size());
  }
  void emit() {
    writer_.RawValue(event_.data(), 0, rapidjson::kObjectType);
    out_.write(event_.data(), event_.size());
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
  std::string event_;  // the text of the event being written
  rapidjson::StringBuffer escaped_;
  rapidjson::Writer<rapidjson::StringBuffer> escaper_;
  std::vector<std::string> names_;  // by NameId, quoted
  std::vector<Counter> counters_;
};

}  // namespace

std::unique_ptr<TraceWriter> chromeJsonWriter(OutputFile& out) { return std::make_unique<ChromeJson>(out); }

}  // namespace zt
