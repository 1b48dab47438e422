// The event dictionary (the global Tcl array ztEventInfo) and event text.
#include <tcl.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dazazi/event_base.h"
#include "dazazi/parser.h"
#include "eventdb/event_base_indexes.h"

namespace {

// The bound for both passes of eventAsString: the expanded format and the text after number
// substitution are each cut here.
constexpr std::size_t kMaxText = CEventBase::kMaxEventText;

// Numbers in the dictionary read as decimal integers; other text reads as 0.
long readNumber(const char* text) { return std::strtol(text, nullptr, 10); }

// Built on the first call and shared from then on; eventFormat copies it into its cache. The "%d"
// stays in the name until eventAsString replaces it with the type's number. The order of the
// arguments matters: a string argument takes its length from the argument before it, so "size"
// must stand directly ahead of "data".
const EventFormat& userEventFormat() {
  static const EventFormat format = [] {
    EventFormat f("user%d");
    f.timestamp = 1;
    f.nArgs = 3;
    f.nLogArgs = 3;
    f.objArg = -1;
    const char* names[] = {"addr", "size", "data"};
    const int types[] = {EventFormat::kUint32, EventFormat::kUint32, EventFormat::kString};
    for (int i = 0; i < 3; ++i) {
      f.argName[i] = names[i];
      f.argType[i] = types[i];
    }
    return f;
  }();
  return format;
}

// Reads one element of ztEventInfo; null (with the interpreter's error
// message in its result) when it is missing.
const char* dictElement(Tcl_Interp* interp, const char* key, unsigned type, int arg = -1) {
  // For type 12, key "name" alone gives "12,name"; with arg 0 it gives "12,arg0name".
  char element[64];
  if (arg < 0)
    std::snprintf(element, sizeof element, "%u,%s", type, key);
  else
    std::snprintf(element, sizeof element, "%u,arg%d%s", type, arg, key);
  // The text belongs to the interpreter's variable, so callers use or copy it before running
  // anything that could change the array.
  return Tcl_GetVar2(interp, "ztEventInfo", element, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
}

// Reads a type's complete description; false when any element is missing or
// the argument count is outside 0 .. 7.
bool readDictionary(Tcl_Interp* interp, unsigned type, EventFormat* f) {
  // On failure *f may be partly filled; eventFormat passes a local and drops it then.
  const char* text = dictElement(interp, "timestamp", type);
  if (!text) return false;
  f->timestamp = static_cast<int>(readNumber(text));
  if (!(text = dictElement(interp, "nArgs", type))) return false;
  long nArgs = readNumber(text);
  // Checked before the loop, because nArgs bounds the writes to argType and argName.
  if (nArgs < 0 || nArgs > EventFormat::kMaxArgs) return false;
  f->nArgs = static_cast<uint32_t>(nArgs);
  f->nLogArgs = 0;
  for (int i = 0; i < nArgs; ++i) {
    if (!(text = dictElement(interp, "type", type, i))) return false;
    // A type that is neither word is still accepted; eventAsString then shows no value for it,
    // unless the value is kNoValue.
    f->argType[i] = std::strcmp(text, "UINT32") == 0   ? EventFormat::kUint32
                    : std::strcmp(text, "STRING") == 0 ? EventFormat::kString
                                                       : EventFormat::kOther;
    if (!(text = dictElement(interp, "name", type, i))) return false;
    f->argName[i] = text;
    // An argument whose name starts with "." is left out of nLogArgs but keeps its place in nArgs,
    // so the positions of the arguments after it do not shift.
    if (text[0] != '.') ++f->nLogArgs;
  }
  if (!(text = dictElement(interp, "objArg", type))) return false;
  f->objArg = static_cast<int>(readNumber(text));
  if (!(text = dictElement(interp, "name", type))) return false;
  f->name = text;
  return true;
}

// Bounded text: everything beyond kMaxText characters is cut.
class Text {
 public:
  void put(char c) {
    if (len_ < kMaxText) buf_[len_++] = c;
  }
  void put(const char* s, std::size_t n) {
    // len_ never exceeds kMaxText, so the subtraction cannot wrap; a full text takes zero bytes.
    n = std::min(n, kMaxText - len_);
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void putf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[64];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(tmp, sizeof tmp, format, args);
    va_end(args);
    if (n > 0) put(tmp, static_cast<std::size_t>(n) < sizeof tmp ? n : sizeof tmp - 1);
  }
  // "0x" and lowercase hex digits, as "0x%x" writes them, without printf.
  void putHex(uint32_t value) {
    // Room for the longest result: "0x" and the eight digits of a 32-bit value.
    char tmp[10];
    char* end = tmp + sizeof tmp;
    char* p = end;
    // The lowest digit comes first, so the buffer fills from its end: 0x1f stores "f", then "1",
    // then "x" and "0". Testing after the first digit makes 0 come out as "0x0".
    do {
      *--p = kHexDigits[value & 0xF];
      value >>= 4;
    } while (value);
    *--p = 'x';
    *--p = '0';
    put(p, static_cast<std::size_t>(end - p));
  }
  // Two lowercase hex digits, as "%02x" writes a byte.
  void putByte(unsigned char b) {
    put(kHexDigits[b >> 4]);
    put(kHexDigits[b & 0xF]);
  }
  // The same for n bytes: what fits, cut where the text ends.
  void putBytes(const unsigned char* bytes, std::size_t n) {
    // Bytes whose two digits both fit. With 5 characters left and 4 bytes given, this is 2: four
    // digits are written directly.
    const std::size_t whole = std::min(n, (kMaxText - len_) / 2);
    char* p = buf_ + len_;
    for (std::size_t k = 0; k < whole; ++k) {
      *p++ = kHexDigits[bytes[k] >> 4];
      *p++ = kHexDigits[bytes[k] & 0xF];
    }
    len_ += 2 * whole;
    // The first byte that did not fit whole: put() keeps its high digit if one character is left
    // and drops the rest.
    if (whole < n) putByte(bytes[whole]);
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
  const char* data() const { return buf_; }
  std::size_t size() const { return len_; }

 private:
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // Carries no terminating null: data() is only meaningful together with size().
  char buf_[kMaxText];
  std::size_t len_ = 0;
};

}  // namespace

// Answers from the cache, or reads the description once and caches it. The map owns the formats
// and its entries do not move as it grows, so the pointers in formatByType, and those returned,
// outlast later insertions. A cached type is not read again, so later changes to its dictionary
// elements do not show.
const EventFormat* CEventBase::eventFormat(uint16_t type) const {
  if (const EventFormat* cached = idx_->formatByType[type]) return cached;
  EventFormat found;
  // Asked before the dictionary, so user events have a format even without an interpreter.
  if (kernelNumbers_.isUserEvent(type)) {
    found = userEventFormat();
  } else if (!interp_ || !readDictionary(interp_, type, &found)) {
    return nullptr;  // not cached: the next lookup asks the dictionary again
  }
  const EventFormat* entry = &idx_->formats.emplace(type, found).first->second;
  idx_->formatByType.at(type) = entry;
  return entry;
}

// Finds candidate types and keeps those whose "%n" text equals name, in rising order. Candidates
// come from the dictionary's keys and, for user events, from the number at the end of name, which
// avoids trying every user type.
std::vector<uint16_t> CEventBase::eventTypesNamed(const std::string& name) const {
  std::vector<uint16_t> found;
  const uint32_t none[EventFormat::kMaxArgs] = {};
  // The format is checked first: for an unknown type eventAsString returns a fixed message, which
  // a name could happen to equal.
  auto shownAs = [&](unsigned type) {
    return eventFormat(static_cast<uint16_t>(type)) &&
           eventAsString(static_cast<uint16_t>(type), 0.0, 0, none, "%n", 0) == name;
  };
  // The dictionary's types: the elements "T,name" of ztEventInfo.
  if (interp_) {
    // The script replaces the interpreter's result, so the caller's is put aside and restored
    // below.
    Tcl_InterpState saved = Tcl_SaveInterpState(interp_, TCL_OK);
    Tcl_Obj* keys = nullptr;
    if (Tcl_EvalEx(interp_, "array names ::ztEventInfo *,name", -1, TCL_EVAL_GLOBAL) == TCL_OK) {
      keys = Tcl_GetObjResult(interp_);
      // Our own reference keeps the list alive when the restore discards the result that held it.
      Tcl_IncrRefCount(keys);
    }
    Tcl_RestoreInterpState(interp_, saved);
    int count = 0;
    Tcl_Obj** items = nullptr;
    if (keys && Tcl_ListObjGetElements(nullptr, keys, &count, &items) == TCL_OK) {
      for (int i = 0; i < count; ++i) {
        const char* key = Tcl_GetString(items[i]);
        unsigned type = 0;
        auto [end, ec] = std::from_chars(key, key + std::strlen(key), type);
        // The pattern lets through any key ending in ",name". Only a number from 0 to 65535
        // directly followed by ",name" counts: "12,name" passes, "1,2,name" and "70000,name" do
        // not.
        if (ec != std::errc() || std::strcmp(end, ",name") != 0 || type > 65535) continue;
        // User types are left to the search below, so that none is found twice.
        if (!kernelNumbers_.isUserEvent(static_cast<uint16_t>(type)) && shownAs(type))
          found.push_back(static_cast<uint16_t>(type));
      }
    }
    if (keys) Tcl_DecrRefCount(keys);
  }
  // User events share one description: the name holds the number.
  const unsigned userFirst = kernelNumbers_.userFirst;
  // The first user type's name shows where the number begins: in "user0" the prefix is the 4
  // characters before the digit.
  const std::string first = eventAsString(static_cast<uint16_t>(userFirst), 0.0, 0, none, "%n", 0);
  const std::size_t digits = first.find_first_of("0123456789");
  // The name needs the same prefix and one to five digits after it, as 65535 has five.
  if (digits != std::string::npos && name.compare(0, digits, first, 0, digits) == 0 && name.size() > digits &&
      name.size() - digits <= 5) {
    unsigned number = 0;
    auto [end, ec] = std::from_chars(name.data() + digits, name.data() + name.size(), number);
    // The bound keeps userFirst + number within 16 bits. Comparing the shown text as well turns
    // down spellings such as leading zeros, which from_chars accepts but the number substitution
    // never writes.
    if (ec == std::errc() && end == name.data() + name.size() && number <= 65535u - userFirst &&
        shownAs(userFirst + number))
      found.push_back(static_cast<uint16_t>(userFirst + number));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Returns 1 when the type is known, else 0 with *format untouched. A null format just asks whether
// the type is known.
int CEventBase::eventDictLookup(uint16_t type, EventFormat* format) const {
  const EventFormat* found = eventFormat(type);
  if (!found) return 0;
  if (format) *format = *found;
  return 1;
}

// Looks only at formats already cached and never asks the dictionary: -1 means no object argument,
// or a type not looked up yet.
int CEventBase::objectIdParamNum(uint16_t type) const {
  auto it = idx_->formats.find(type);
  return it == idx_->formats.end() ? -1 : it->second.objArg;
}

// Without kernel information the answer is 0 for every type.
int CEventBase::isCtxSwitchEvent(uint16_t type) const {
  return kernelInfo_ ? kernelInfo_->isCtxSwitchEvent(type) : 0;
}

// Works in two passes: the first expands format into text, the second replaces "%d" in that text,
// since the number's place comes from the name ("user%d"). params must hold an entry for each
// argument that format asks for.
std::string CEventBase::eventAsString(uint16_t type, double time, unsigned state, const uint32_t* params,
                                      const char* format, int withNames) const {
  const EventFormat* f = eventFormat(type);
  if (!f) return "UNKNOWN EVENT TYPE";
  if (!format) format = "%n %t { %1 %2 %3 %4 %5 %6 %7 } %s";
  Text text;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      text.put(*p);
      continue;
    }
    char d = *++p;
    if (!d) break;  // a "%" at the very end ends the text
    if (d == 'n') {
      text.put(f->name);
    } else if (d == 't') {
      // As "%g" writes it (to_chars is printf's conversion, without its cost).
      char digits[32];
      const std::to_chars_result r =
          std::to_chars(digits, digits + sizeof digits, time, std::chars_format::general, 6);
      text.put(digits, static_cast<std::size_t>(r.ptr - digits));
    } else if (d == 'T') {  // the time in full: the shortest text that reads back exactly
      char digits[32];
      const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, time);
      // Searched below for ".", "e" or "n": 3 reads "3" and gains ".0", while 2.5, 1e+30, inf and
      // nan stay as they are.
      const std::string full(digits, r.ptr);
      text.put(full.c_str());
      // As Tcl writes a double: a whole number keeps its ".0".
      if (full.find_first_of(".en") == std::string::npos) text.put(".0");
    } else if (d == 's') {
      text.putHex(state);
    } else if (d >= '1' && d <= '7') {
      unsigned i = static_cast<unsigned>(d - '1');
      // An argument the type does not have gives nothing, not even a name; the spaces around it in
      // format stay.
      if (i >= f->nArgs) continue;
      if (withNames) {
        text.put(f->argName[i]);
        text.put('=');
      }
      uint32_t value = params[i];
      if (value == CEvent::kNoValue) {
        text.put("\"\"");
      } else if (f->argType[i] == EventFormat::kUint32) {
        text.putHex(value);
      } else if (f->argType[i] == EventFormat::kString && i > 0 && value < eventDataCount()) {
        // A string's value is the index of its stored data, and the argument before it is the
        // length, hence i > 0. The limit keeps the read within bytes.
        unsigned length = std::min<unsigned>(params[i - 1], CEventBase::kMaxEventData);
        unsigned char bytes[CEventBase::kMaxEventData];
        // The count that comes back may be smaller than asked, as a read stops at the end of the
        // page.
        length = length ? eventDataGet(value, bytes, length) : 0;
        // User data may be binary, so all its bytes are shown in hex; other strings are text and
        // end at the first null byte.
        if (kernelNumbers_.isUserEvent(type)) {
          text.putBytes(bytes, length);
        } else {
          for (unsigned k = 0; k < length && bytes[k] != 0; ++k) text.put(static_cast<char>(bytes[k]));
        }
      }
    }
    // "%" followed by any other character gives nothing.
  }

  // Number substitution: "%d" becomes the type's number, "%%" a "%". The
  // text between two "%" is copied in one piece.
  const int number = kernelNumbers_.typeNumber(type);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // A negative number means no substitution: the text is returned as it stands.
  const char* p = number < 0 ? end : static_cast<const char*>(std::memchr(begin, '%', text.size()));
  if (!p) p = end;
  if (p == end) return std::string(begin, text.size());
  char digits[16];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, number);
  const std::size_t numberLength = static_cast<std::size_t>(r.ptr - digits);
  // A separate text with its own bound, because a number can be longer than the "%d" it replaces.
  Text out;
  out.put(begin, static_cast<std::size_t>(p - begin));
  while (p != end) {
    // *p is a "%".
    if (p + 1 != end && p[1] == 'd') {
      out.put(digits, numberLength);
      p += 2;
    } else if (p + 1 != end && p[1] == '%') {
      out.put('%');
      p += 2;
    } else {
      // A "%" before anything else, or at the very end, is kept as it is.
      out.put('%');
      ++p;
    }
    const char* next = static_cast<const char*>(std::memchr(p, '%', static_cast<std::size_t>(end - p)));
    if (!next) next = end;
    out.put(p, static_cast<std::size_t>(next - p));
    p = next;
  }
  return std::string(out.data(), out.size());
}
