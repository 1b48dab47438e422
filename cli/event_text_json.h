// An event's whole text as the library renders it with the default format
// and the arguments' names (CEventBase::eventAsString(type, time, state,
// params, nullptr, 1): "name time { a=0x1 b=0x2 .. } state"), written
// straight into a line as the JSON string that jsonString writes for that
// text, without the text itself being made. One EventTextJson per event
// type: the text's constant parts (the name, the arguments' names and the
// brackets) are number-substituted and escaped once, so that a line costs
// only its numbers and its strings' bytes. What the pieces cannot give
// exactly goes to the library's rendering instead: text beyond ASCII, a
// "%" in a string argument of a type whose number is substituted, a text
// past the library's limit, a type the dictionary lacks.
#ifndef DAZAZI_CLI_EVENT_TEXT_JSON_H
#define DAZAZI_CLI_EVENT_TEXT_JSON_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dazazi/event_base.h"
#include "line_buffer.h"

namespace zt {

// The bytes of one event's string arguments, each read from the event base
// once for its text and its parameters. reset() before each event.
class ArgBytes {
 public:
  void reset() { known_ = 0; }
  // What eventDataGet copies of string index for argument i: up to want
  // bytes (none for 0). index must be below the event base's count.
  std::string_view get(const CEventBase& core, unsigned i, uint32_t index, unsigned want);

 private:
  unsigned known_ = 0;  // a bit per argument
  uint32_t index_[CEvent::kMaxParams];
  unsigned want_[CEvent::kMaxParams];
  unsigned got_[CEvent::kMaxParams];
  char data_[CEvent::kMaxParams][CEventBase::kMaxEventData];
};

// "%t" of the event text: the time as "%g" writes it. digits holds 32.
std::size_t shownTime(double time, char* digits);

class EventTextJson {
 public:
  EventTextJson(const CEventBase& core, uint16_t type);
  // Appends the quoted, escaped text of an event of this type at time
  // (shown as time, which is shownTime's text of it). params holds the
  // event's seven parameters (0 past its own).
  void append(LineBuffer* out, double time, std::string_view shown, unsigned state, const uint32_t* params,
              ArgBytes& bytes) const;

 private:
  enum class Slot : uint8_t { kTime, kArg, kState, kEnd };
  struct Piece {
    std::string escaped;  // the constant text before the slot, substituted and escaped
    Slot slot;
    uint8_t arg;  // for kArg
  };
  void library(LineBuffer* out, double time, unsigned state, const uint32_t* params) const;

  const CEventBase& core_;
  uint16_t type_;
  const EventFormat* format_;
  bool pieces_ = false;          // else every text is the library's
  bool user_ = false;            // string arguments are bytes shown in hex
  int number_;                   // the type's number for "%d", or -1
  std::size_t rawLength_ = 0;    // the constant parts before substitution
  std::size_t shownLength_ = 0;  // and after
  std::vector<Piece> parts_;
};

}  // namespace zt

#endif
