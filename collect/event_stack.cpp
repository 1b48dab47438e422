#include "dazazi/event_stack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/zt_throw.h"

// An entry's words:
//   0 type | state << 16 | numParams << 24
//   1 .. 2 timeStamp (the bytes of the double)
//   3 tag
//   4 .. 4 + numParams - 1 the parameters
namespace {

constexpr unsigned kHeaderWords = 4;
constexpr unsigned kSegmentEntries = 256;
constexpr unsigned kMaxEntryWords = kHeaderWords + CEvent::kMaxParams;
constexpr unsigned kMaxSegmentWords = kSegmentEntries * kMaxEntryWords;
constexpr unsigned kFirstWords = 64;

unsigned entryWords(const uint32_t* entry) { return kHeaderWords + (entry[0] >> 24); }

void write(uint32_t* to, const CEvent& event, unsigned tag) {
  const unsigned n = std::min<unsigned>(event.numParams, CEvent::kMaxParams);
  to[0] = event.type | static_cast<uint32_t>(event.state) << 16 | n << 24;
  std::memcpy(to + 1, &event.timeStamp, sizeof event.timeStamp);
  to[3] = tag;
  std::memcpy(to + kHeaderWords, event.params, 4u * n);
}

void read(const uint32_t* from, CEvent* out) {
  out->type = static_cast<uint16_t>(from[0]);
  out->state = static_cast<uint8_t>(from[0] >> 16);
  out->numParams = static_cast<uint8_t>(from[0] >> 24);
  out->reserved = 0;
  std::memcpy(&out->timeStamp, from + 1, sizeof out->timeStamp);
  std::memcpy(out->params, from + kHeaderWords, 4u * out->numParams);
}

}  // namespace

// Up to 256 consecutive entries: their words back to back in one block of
// the heap, and where each entry starts in it.
struct EventStack::Segment {
  uint32_t* words = nullptr;
  uint16_t used = 0;      // words
  uint16_t capacity = 0;  // words
  uint16_t count = 0;     // entries
  uint16_t start[kSegmentEntries];

  const uint32_t* at(unsigned k) const { return words + start[k]; }

  // Room for exactly `needed` words, or (grow) for a run of pushes. The
  // words in use stay; throws std::bad_alloc and changes nothing when the
  // heap has no room.
  void reserve(unsigned needed, bool grow) {
    if (needed <= capacity) return;
    unsigned wanted = needed;
    if (grow) wanted = std::min(kMaxSegmentWords, std::max({needed, 2u * capacity, kFirstWords}));
    void* moved = std::realloc(words, 4u * wanted);
    if (!moved) throw std::bad_alloc();
    words = static_cast<uint32_t*>(moved);
    capacity = static_cast<uint16_t>(wanted);
  }

  // Gives back the room beyond the words in use; a segment below the top
  // keeps none.
  void shrinkToFit() {
    if (capacity == used || used == 0) return;
    if (void* moved = std::realloc(words, 4u * used)) {
      words = static_cast<uint32_t*>(moved);
      capacity = used;
    }
  }
};

void EventStack::SegmentDeleter::operator()(Segment* segment) const {
  std::free(segment->words);
  delete segment;
}

EventStack::EventStack() = default;

EventStack::EventStack(const EventStack& other) : size_(other.size_) {
  segments_.reserve(other.segments_.size());
  for (const SegmentPtr& from : other.segments_) {
    if (from->count == 0) break;  // an emptied top segment
    SegmentPtr to(new Segment);
    to->reserve(from->used, false);
    std::memcpy(to->words, from->words, 4u * from->used);
    std::memcpy(to->start, from->start, sizeof to->start[0] * from->count);
    to->used = from->used;
    to->count = from->count;
    segments_.push_back(std::move(to));
  }
}

EventStack& EventStack::operator=(const EventStack& other) {
  if (this != &other) *this = EventStack(other);
  return *this;
}

EventStack::EventStack(EventStack&& other) noexcept
    : segments_(std::move(other.segments_)), size_(other.size_) {
  other.segments_.clear();
  other.size_ = 0;
}

EventStack& EventStack::operator=(EventStack&& other) noexcept {
  if (this != &other) {
    segments_ = std::move(other.segments_);
    size_ = other.size_;
    other.segments_.clear();
    other.size_ = 0;
  }
  return *this;
}

EventStack::~EventStack() = default;

inline const uint32_t* EventStack::entry(int position) const {
  return segments_[static_cast<unsigned>(position) / kSegmentEntries]->at(static_cast<unsigned>(position) %
                                                                          kSegmentEntries);
}

CEvent EventStack::eventAt(int position) const {
  CEvent event(0, 0.0, 0);
  read(entry(position), &event);
  return event;
}

unsigned int EventStack::tagAt(int position) const { return entry(position)[3]; }

void EventStack::push(const CEvent& event, unsigned int tag) {
  const unsigned words = kHeaderWords + std::min<unsigned>(event.numParams, CEvent::kMaxParams);
  const unsigned s = static_cast<unsigned>(size_) / kSegmentEntries;
  if (s == segments_.size()) {
    SegmentPtr fresh(new Segment);
    // The next 256 entries are likely to be like the last 256.
    fresh->reserve(s > 0 ? std::max<unsigned>(segments_[s - 1]->used, words) : words, s == 0);
    segments_.push_back(std::move(fresh));
  }
  Segment& top = *segments_[s];
  top.reserve(top.used + words, true);
  if (top.count == 0 && s > 0) segments_[s - 1]->shrinkToFit();
  write(top.words + top.used, event, tag);
  top.start[top.count++] = top.used;
  top.used = static_cast<uint16_t>(top.used + words);
  ++size_;
}

// An emptied segment stays for the next push (a stack that goes up and down
// across a boundary allocates nothing); the one above it, if any, goes.
inline void EventStack::popTop() {
  const unsigned s = static_cast<unsigned>(size_ - 1) / kSegmentEntries;
  Segment& top = *segments_[s];
  top.used = top.start[--top.count];
  --size_;
  if (top.count > 0 || s + 1 == segments_.size()) return;
  segments_.pop_back();
  if (segments_.capacity() > 64 && segments_.size() < segments_.capacity() / 4) segments_.shrink_to_fit();
}

int EventStack::pop(CEvent* out, unsigned int* outTag) {
  if (size_ == 0) return -1;
  const uint32_t* top = entry(size_ - 1);
  if (out) read(top, out);
  if (outTag) *outTag = top[3];
  popTop();
  return 0;
}

// A parameter number the entry's event does not have never matches: only
// its first numParams parameters are defined.
int EventStack::findEventByType(unsigned short type, int paramIndex, unsigned int value) const {
  for (int s = static_cast<int>(segments_.size()) - 1; s >= 0; --s) {
    const Segment& segment = *segments_[s];
    for (int k = segment.count - 1; k >= 0; --k) {
      const uint32_t* e = segment.at(k);
      if ((e[0] & 0xFFFF) != type) continue;
      if (paramIndex == -1 || (paramIndex >= 0 && paramIndex < static_cast<int>(e[0] >> 24) &&
                               e[kHeaderWords + paramIndex] == value))
        return s * static_cast<int>(kSegmentEntries) + k;
    }
  }
  return -1;
}

int EventStack::findEventByContext(unsigned int tag, unsigned short type) const {
  for (int s = static_cast<int>(segments_.size()) - 1; s >= 0; --s) {
    const Segment& segment = *segments_[s];
    for (int k = segment.count - 1; k >= 0; --k) {
      const uint32_t* e = segment.at(k);
      if (e[3] == tag && (type == 0xFFFF || (e[0] & 0xFFFF) == type))
        return s * static_cast<int>(kSegmentEntries) + k;
    }
  }
  return -1;
}

// Every entry above position moves down one place and the saved entry goes
// on top: the number of entries in each segment stays, so only the
// segments from position's up change. Each gives up one entry at its
// bottom (the first: the one at position) and takes the next segment's
// first (the top segment: the saved entry). The room for that is found
// before anything moves, so a full heap leaves the stack as it was.
void EventStack::moveToTop(int position) {
  const int n = size();
  if (position == n - 1) return;  // also -1 on an empty stack
  if (position < 0 || position > n - 1)
    ztThrow(3, static_cast<unsigned>(position), "in EventStack::moveToTop()");
  const unsigned first = static_cast<unsigned>(position) / kSegmentEntries;
  const unsigned firstEntry = static_cast<unsigned>(position) % kSegmentEntries;
  const unsigned last = static_cast<unsigned>(n - 1) / kSegmentEntries;

  uint32_t saved[kMaxEntryWords];
  std::memcpy(saved, entry(position), 4u * entryWords(entry(position)));

  auto incoming = [&](unsigned s) -> const uint32_t* { return s == last ? saved : segments_[s + 1]->at(0); };
  for (unsigned s = first; s <= last; ++s) {
    Segment& segment = *segments_[s];
    const unsigned leaving = entryWords(segment.at(s == first ? firstEntry : 0));
    segment.reserve(segment.used - leaving + entryWords(incoming(s)), false);
  }
  for (unsigned s = first; s <= last; ++s) {
    Segment& segment = *segments_[s];
    const unsigned k = s == first ? firstEntry : 0;
    const unsigned from = segment.start[k];
    const unsigned leaving = entryWords(segment.at(k));
    std::memmove(segment.words + from, segment.words + from + leaving, 4u * (segment.used - from - leaving));
    for (unsigned j = k; j + 1 < segment.count; ++j)
      segment.start[j] = static_cast<uint16_t>(segment.start[j + 1] - leaving);
    segment.used = static_cast<uint16_t>(segment.used - leaving);
    const uint32_t* in = incoming(s);
    const unsigned inWords = entryWords(in);
    std::memcpy(segment.words + segment.used, in, 4u * inWords);
    segment.start[segment.count - 1] = segment.used;
    segment.used = static_cast<uint16_t>(segment.used + inWords);
    if (s != last) segment.shrinkToFit();
  }
}
