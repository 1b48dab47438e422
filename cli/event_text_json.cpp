/*
 * Builds the JSON string of an event's text from pieces prepared per event type. The constructor
 * cuts the default format at its slots and keeps each constant part already substituted and
 * escaped; append then walks those pieces and fills time, arguments and state into the caller's
 * line. Wherever the result might differ from the library's text, append takes back what it wrote
 * and has the library render the whole event. String bytes come through ArgBytes, which the caller
 * resets before each event so that the parameters object can reuse them.
 */
#include "event_text_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json_writer.h"

namespace zt {

namespace {

constexpr std::size_t kMaxText = CEventBase::kMaxEventText;
constexpr char kHexDigits[] = "0123456789abcdef";

// The library's number substitution of a text: "%d" the number, "%%" a
// "%", any other "%" itself; nothing for a type without a number.
std::string substituted(const std::string& text, int number) {
  // A negative number means the type has none, so even "%%" stays as it is. With number 5, "a%d%%"
  // becomes "a5%"; a lone "%" at the end is kept.
  if (number < 0) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out += text[i++];
    } else if (i + 1 < text.size() && text[i + 1] == 'd') {
      out += std::to_string(number);
      i += 2;
    } else {
      out += '%';
      i += i + 1 < text.size() && text[i + 1] == '%' ? 2 : 1;
    }
  }
  return out;
}

// "0x" and lowercase hex digits; returns the characters written (at most 10).
std::size_t hexText(uint32_t value, char* to) {
  // Digits are filled from the end backwards: "0x" plus at most eight digits is exactly ten. The
  // do loop runs once even for 0, giving "0x0".
  char tmp[10];
  char* const end = tmp + sizeof tmp;
  char* p = end;
  do {
    *--p = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value);
  *--p = 'x';
  *--p = '0';
  const std::size_t n = static_cast<std::size_t>(end - p);
  std::memcpy(to, p, n);
  return n;
}

}  // namespace

std::string_view ArgBytes::get(const CEventBase& core, unsigned i, uint32_t index, unsigned want) {
  const unsigned bit = 1u << i;
  // A different index or length for the same argument forces a new read, so a cached result is
  // reused only for an identical request. The caller must keep want within kMaxEventData, the size
  // of each row of data_.
  if (!(known_ & bit) || index_[i] != index || want_[i] != want) {
    known_ |= bit;
    index_[i] = index;
    want_[i] = want;
    got_[i] = want ? core.eventDataGet(index, data_[i], want) : 0;
  }
  // The view points into this object and is overwritten by the next differing read of argument i.
  return std::string_view(data_[i], got_[i]);
}

std::size_t shownTime(double time, char* digits) {
  const std::to_chars_result r = std::to_chars(digits, digits + 32, time, std::chars_format::general, 6);
  return static_cast<std::size_t>(r.ptr - digits);
}

EventTextJson::EventTextJson(const CEventBase& core, uint16_t type)
    : core_(core),
      type_(type),
      format_(core.eventFormat(type)),
      number_(core.kernelNumbers().typeNumber(type)) {
  if (!format_) return;
  user_ = core.kernelNumbers().isUserEvent(type);
  // The default format, "%n %t { %1 %2 %3 %4 %5 %6 %7 } %s", cut at its
  // slots. Every constant part ends in " " or "=" and every slot after the
  // first begins after one, so substituting part by part is substituting
  // the whole text: no "%" pairs across a slot.
  std::string raw;
  bool ascii = true;
  auto slot = [&](Slot s, unsigned arg) {
    const std::string shown = substituted(raw, number_);
    Piece piece{std::string(), s, static_cast<uint8_t>(arg)};
    ascii = ascii && jsonEscapeAscii(&piece.escaped, shown);
    // Both lengths count characters before JSON escaping, since the library's limit applies to the
    // text and not to its quoted form.
    rawLength_ += raw.size();
    shownLength_ += shown.size();
    parts_.push_back(std::move(piece));
    raw.clear();
  };
  raw = format_->name + " ";
  slot(Slot::kTime, 0);
  raw = " { ";
  for (unsigned i = 0; i < 7; ++i) {
    if (i) raw += ' ';
    if (i < format_->nArgs) {
      raw += format_->argName[i] + "=";
      slot(Slot::kArg, i);
    }
  }
  // Missing arguments still leave their separating spaces: with two arguments, five spaces precede
  // this part.
  raw += " } ";
  slot(Slot::kState, 0);
  slot(Slot::kEnd, 0);
  pieces_ = ascii;
}

void EventTextJson::library(LineBuffer* out, double time, unsigned state, const uint32_t* params) const {
  jsonString(out, core_.eventAsString(type_, time, state, params, nullptr, 1));
}

void EventTextJson::append(LineBuffer* out, double time, std::string_view shown, unsigned state,
                           const uint32_t* params, ArgBytes& bytes) const {
  if (!pieces_) return library(out, time, state, params);
  // Marked before the opening quote, so that cutting back here leaves no trace and the library's
  // version brings its own quotes.
  const std::size_t mark = out->size();
  // The text's length before and after substitution: past the library's
  // limit, the library's text is cut where these pieces would not be.
  std::size_t raw = rawLength_, whole = shownLength_;
  out->put('"');
  for (const Piece& piece : parts_) {
    out->put(piece.escaped);
    std::size_t n = 0;
    switch (piece.slot) {
      case Slot::kTime:
        out->put(shown);
        n = shown.size();
        break;
      case Slot::kState:
        n = hexText(state, out->room(10));
        out->added(n);
        break;
      case Slot::kEnd:
        break;
      case Slot::kArg: {
        const unsigned i = piece.arg;
        const uint32_t value = params[i];
        if (value == CEvent::kNoValue) {
          out->put("\\\"\\\"");
          // Two characters of text, though four bytes in the line because both quotes are escaped.
          n = 2;
        } else if (format_->argType[i] == EventFormat::kUint32) {
          n = hexText(value, out->room(10));
          out->added(n);
        } else if (format_->argType[i] == EventFormat::kString && i > 0 && value < core_.eventDataCount()) {
          // A string's length is the parameter before it, hence i > 0. An argument matching no
          // branch adds nothing and leaves n at 0.
          const std::string_view data =
              bytes.get(core_, i, value, std::min<unsigned>(params[i - 1], CEventBase::kMaxEventData));
          if (user_) {
            n = 2 * data.size();
            char* p = out->room(n);
            for (const char c : data) {
              const unsigned char b = static_cast<unsigned char>(c);
              *p++ = kHexDigits[b >> 4];
              *p++ = kHexDigits[b & 0xF];
            }
            out->added(n);
          } else {
            const std::string_view text = data.substr(0, std::min(data.size(), data.find('\0')));
            n = text.size();
            // jsonEscapeAscii may fail on text beyond ASCII, so the line is cut back to the mark
            // before the library writes.
            if ((number_ >= 0 && text.find('%') != std::string_view::npos) || !jsonEscapeAscii(out, text)) {
              out->cut(mark);
              return library(out, time, state, params);
            }
          }
        }
        break;
      }
    }
    raw += n;
    whole += n;
  }
  if (raw > kMaxText || whole > kMaxText) {
    out->cut(mark);
    return library(out, time, state, params);
  }
  out->put('"');
}

}  // namespace zt
