// The event log decoder. A log is a run of records with no framing:
//
//   type (2) | timestamp (4, if the type has one) | logged arguments ...
//
// where a UINT32 argument is 4 bytes and a STRING argument is as many raw
// bytes as the 32-bit value decoded just before it says. Every 2- and 4-byte
// field has the byte order of the first record, whose type is 4: a log
// starts with 04 00 (little-endian) or 00 04 (big-endian).
//
// Decoding is incremental, one field at a time:
//   1. pending_ holds the bytes read but not decoded; each chunk is read
//      straight onto its end, at most kMaxChunk bytes per call.
//   2. fields_ describes the record being decoded: the type field first,
//      then, once the type is known, one field per timestamp / argument.
//      fieldIndex_ is the next one to fill. It is reused for every record.
//   3. A UINT16 / UINT32 field is taken only when all its bytes are pending;
//      a STRING field is taken as its bytes arrive (the first 512 kept).
//   4. After a chunk, pending_ keeps only the bytes from the first field not
//      yet taken: fewer than 4, or after a failure the failed record on.
//   5. The common case skips the field machine: a record of a type whose
//      fields are all UINT32 (the layout of its type, looked up once and
//      kept in layouts_), with all its bytes pending, is decoded in place at
//      once. It has the same effects as the field machine would have: the
//      same values reach the parser, and the last UINT32 taken is the length
//      a later STRING uses. Records with a STRING, records cut across chunks
//      and types the dictionary does not (yet) know go field by field.
#include "dazazi/event_collector.h"

#include <algorithm>
#include <cstring>

#include "base/zt_throw.h"
#include "collect/plugin_loader.h"
#include "dazazi/event_base.h"
#include "dazazi/event_format.h"

namespace {

constexpr std::size_t kMaxChunk = 256 * 1024;                // bytes read by one call at most
constexpr uint32_t kStringKept = CEventBase::kMaxEventData;  // bytes of a STRING argument stored

bool hostIsLittleEndian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

uint16_t value16(const CEventCollector::Field& f) {
  uint16_t v;
  std::memcpy(&v, f.value, sizeof v);
  return v;
}

uint32_t value32(const CEventCollector::Field& f) {
  uint32_t v;
  std::memcpy(&v, f.value, sizeof v);
  return v;
}

void setValue32(CEventCollector::Field& f, uint32_t v) { std::memcpy(f.value, &v, sizeof v); }

uint16_t load16(const unsigned char* p, int swap) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return swap ? static_cast<uint16_t>(__builtin_bswap16(v)) : v;
}

uint32_t load32(const unsigned char* p, int swap) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return swap ? __builtin_bswap32(v) : v;
}

// A type's layout in layouts_: not looked up yet, decoded field by field, or
// whole: kWhole | timestamp << 3 | number of UINT32 arguments.
constexpr uint8_t kLayoutUnknown = 0;
constexpr uint8_t kLayoutFields = 1;
constexpr uint8_t kLayoutWhole = 0x80;

}  // namespace

CEventCollector::CEventCollector() : CEventCollector(smart_ptr<EventStream>(), nullptr, 0, nullptr) {}

CEventCollector::CEventCollector(const smart_ptr<EventStream>& stream, CEventBase* eventBase, int processor,
                                 FILE* dumpFile)
    : fieldIndex_(0),
      hasTimestamp_(0),
      nLogArgs_(0),
      swapBytes_(0),
      lastValue_(0),
      lastValueSlot_(-1),
      eventCount_(0),
      eventBase_(eventBase),
      processor_(processor),
      stream_(stream),
      dumpFile_(dumpFile),
      cursor_(0),
      args_{},
      retry_(0),
      pendingStart_(0),
      recordStart_(0),
      recordBytes_(0),
      bytesRead_(0),
      records_(0),
      wholeBytes_(0),
      lastType_(-1),
      eventLog_(0),
      kernelErrorsProc_(nullptr),
      kernelErrors_(-1),
      outOfOrderAtStart_(eventBase ? eventBase->outOfOrderEvents() : 0) {}

CEventCollector::CEventCollector(const CEventCollector& other) = default;
CEventCollector& CEventCollector::operator=(const CEventCollector& other) = default;
// Members go in reverse order: pending bytes, stream, parser, fields.
CEventCollector::~CEventCollector() = default;

void CEventCollector::beginCollection() {
  fieldIndex_ = 0;
  fields_.clear();
  // Type, timestamp and at most 7 arguments: the fields never move.
  fields_.reserve(2 + EventFormat::kMaxArgs);
  fields_.emplace_back(kUint16);
}

int CEventCollector::collectEvents(int n) {
  if (!stream_ || !eventBase_) return -1;
  if (fields_.empty()) beginCollection();

  // A record that failed last time is met again before anything is read, so
  // a collection that cannot go on holds no more than it already had.
  if (retry_) {
    eventBase_->setCurrentProcessor(processor_);
    decode();
  }

  const std::size_t want = std::min<std::size_t>(n > 0 ? static_cast<std::size_t>(n) : 0, kMaxChunk);
  const std::size_t kept = pending_.size();
  if (pending_.capacity() == 0) pending_.reserve(64);  // a stream never gets a null buffer
  pending_.resize(kept + want);
  const int r = stream_->_read(pending_.data() + kept, static_cast<unsigned>(want));
  if (r < 0) {
    pending_.resize(kept);
    return -1;
  }
  const std::size_t got = std::min<std::size_t>(static_cast<std::size_t>(r), want);
  pending_.resize(kept + got);
  bytesRead_ += static_cast<int64_t>(got);

  // Contexts that the plug-in makes while this chunk is decoded belong to
  // this collection's processor.
  eventBase_->setCurrentProcessor(processor_);
  if (!decode()) return -1;
  return static_cast<int>(got);
}

void CEventCollector::endCollection() {
  if (!parser_) return;
  parser_->collectionEnd();
  kernelErrors_ = kernelErrorsProc_ ? kernelErrorsProc_(parser_.get()) : -1;
}

ZTLoadReport CEventCollector::report() const {
  ZTLoadReport r;
  r.bytes = bytesRead_;
  r.records = records_;
  r.eventLog = eventLog_;
  r.wholeBytes = wholeBytes_;
  const unsigned logEnd = eventBase_ ? eventBase_->kernelNumbers().logEnd : ZTKernelNumbers().logEnd;
  r.logEnd = lastType_ >= 0 && static_cast<unsigned>(lastType_) == logEnd ? 1 : 0;
  r.kernelErrors = kernelErrors_;
  r.outOfOrder = eventBase_ ? eventBase_->outOfOrderEvents() - outOfOrderAtStart_ : 0;
  r.cutOff = eventLog_ && bytesRead_ > wholeBytes_ ? 1 : 0;
  if (!r.cutOff) return r;

  // The cut record's length as its fields declare it: the fields taken,
  // then the rest by their kinds. A STRING's length is the value decoded
  // just before it, so only the STRING being taken has a known one.
  if (fieldIndex_ == 0) {
    r.cutLength = 2;  // not even its type came whole
    return r;
  }
  int64_t length = recordBytes_;
  int known = 1;
  for (std::size_t i = static_cast<std::size_t>(fieldIndex_); i < fields_.size(); ++i) {
    if (fields_[i].kind == kUint32)
      length += 4;
    else if (fields_[i].kind == kString && static_cast<int>(i) == fieldIndex_)
      length += lastValue_;
    else
      known = 0;
  }
  r.cutLength = length;
  r.cutLengthKnown = known;
  return r;
}

// Decodes the pending bytes as far as they go. False when the data is not an
// event log. Whatever happens, even an exception, the bytes decoded go.
bool CEventCollector::decode() {
  struct DropDecoded {
    CEventCollector* c;
    ~DropDecoded() {
      c->pendingStart_ += static_cast<int64_t>(c->cursor_);
      c->pending_.erase(c->pending_.begin(), c->pending_.begin() + c->cursor_);
      c->cursor_ = 0;
    }
  } dropDecoded{this};

  cursor_ = 0;
  retry_ = 1;
  for (;;) {
    const std::size_t avail = pending_.size() - cursor_;
    if (!parser_) {
      if (avail < 2) break;
      if (!validateFirstEvent()) {
        // The verdict rests on the first two bytes; nothing else is kept.
        pending_.resize(cursor_ + 2);
        retry_ = 0;
        return false;
      }
    }

    // A record complete but not yet taken by the parser (it threw).
    if (fieldIndex_ == static_cast<int>(fields_.size())) {
      recordComplete();
      continue;
    }

    if (fieldIndex_ == 0 && avail >= 2) {
      const unsigned char* p = &pending_[cursor_];
      const uint16_t type = load16(p, swapBytes_);
      uint8_t layout = layouts_[type];
      if (layout == kLayoutUnknown) layout = layoutOf(type);
      if (layout & kLayoutWhole) {
        const int hasTimestamp = (layout >> 3) & 1;
        const int nArgs = layout & 7;
        const std::size_t size = 2 + 4 * static_cast<std::size_t>(hasTimestamp + nArgs);
        if (avail >= size) {
          const uint32_t timestamp = hasTimestamp ? load32(p + 2, swapBytes_) : 0;
          const unsigned char* a = p + 2 + 4 * hasTimestamp;
          for (int i = 0; i < nArgs; ++i) args_[i] = load32(a + 4 * i, swapBytes_);
          if (nArgs > 0)
            lastValue_ = args_[nArgs - 1];
          else if (hasTimestamp)
            lastValue_ = timestamp;
          hasTimestamp_ = hasTimestamp;
          nLogArgs_ = nArgs;
          // Handed on before it is taken: should the parser throw, the
          // record stays pending and is handed on again next time.
          parser_->eventParse(type, hasTimestamp, timestamp, nArgs, args_);
          cursor_ += size;
          ++eventCount_;
          ++records_;
          wholeBytes_ = pendingStart_ + static_cast<int64_t>(cursor_);
          lastType_ = type;
          continue;
        }
      }
    }

    if (fieldIndex_ == 0) {
      recordStart_ = pendingStart_ + static_cast<int64_t>(cursor_);
      recordBytes_ = 0;
    }
    Field& field = fields_[fieldIndex_];
    if (field.kind == kString) {
      if (!consumeString(field)) break;
      recordBytes_ += field.consumed;
    } else {
      const std::size_t size = field.kind == kUint16 ? 2 : 4;
      if (avail < size) break;
      std::memcpy(field.value, &pending_[cursor_], size);
      if (swapBytes_) std::reverse(field.value, field.value + size);
      cursor_ += size;
      recordBytes_ += static_cast<int64_t>(size);
    }

    if (fieldIndex_ == 0) {
      try {
        eventFormatGet(value16(fields_[0]));
      } catch (...) {
        cursor_ -= 2;  // the record stays pending from its type on
        throw;
      }
    }
    const Field& done = fields_[fieldIndex_];
    if (done.kind == kUint32) {
      lastValue_ = value32(done);
      lastValueSlot_ = fieldIndex_;
    }
    if (++fieldIndex_ == static_cast<int>(fields_.size())) recordComplete();
  }
  retry_ = 0;
  return true;
}

// Takes what is pending of a STRING field: true once all its bytes are in.
// Its length is the 32-bit value decoded just before it. Only the first 512
// bytes are kept; the string is then stored, its length argument (when it is
// a field of this record) reports the stored 512, and the field becomes the
// UINT32 handle of the stored bytes.
bool CEventCollector::consumeString(Field& field) {
  const uint32_t length = lastValue_;
  const std::size_t take = std::min<std::size_t>(pending_.size() - cursor_, length - field.consumed);
  if (field.consumed < kStringKept) {
    const std::size_t keep = std::min<std::size_t>(take, kStringKept - field.consumed);
    std::memcpy(field.value + field.consumed, &pending_[cursor_], keep);
  }
  field.consumed += static_cast<uint32_t>(take);
  cursor_ += take;
  if (field.consumed < length) return false;

  const uint32_t handle = eventBase_->eventDataStore(field.value, std::min(length, kStringKept));
  if (length > kStringKept && lastValueSlot_ > 0) setValue32(fields_[lastValueSlot_], kStringKept);
  field.kind = kUint32;
  setValue32(field, handle);
  return true;
}

// Hands the decoded record to the parser. The collector's state is ready for
// the next record before the parser runs, so a parser that throws loses
// nothing but its own record.
void CEventCollector::recordComplete() {
  const uint16_t type = value16(fields_[0]);
  const uint32_t timestamp = fields_.size() > 1 ? value32(fields_[1]) : 0;
  const std::size_t firstArg = hasTimestamp_ ? 2 : 1;
  int nArgs = 0;
  for (std::size_t i = firstArg; i < fields_.size(); ++i) args_[nArgs++] = value32(fields_[i]);

  // Handed on before the record is taken: should the parser throw, the
  // fields stay complete and decode() hands them on again first.
  parser_->eventParse(type, hasTimestamp_, timestamp, nArgs, args_);
  fields_.resize(1);
  fieldIndex_ = 0;
  lastValueSlot_ = -1;  // a length argument is patched only within its record
  ++eventCount_;
  ++records_;
  wholeBytes_ = pendingStart_ + static_cast<int64_t>(cursor_);
  lastType_ = type;
}

// The layout of a type, kept once the dictionary knows the type (what it
// says of a type it knows never changes); a type it does not know is asked
// about again next time, as the field machine does.
uint8_t CEventCollector::layoutOf(uint16_t type) {
  const EventFormat* format = eventBase_->eventFormat(type);
  if (!format) return kLayoutFields;
  uint8_t layout = kLayoutFields;
  if (format->nLogArgs <= static_cast<uint32_t>(EventFormat::kMaxArgs) && (format->timestamp & ~1) == 0) {
    layout = static_cast<uint8_t>(kLayoutWhole | (format->timestamp ? 8 : 0) | format->nLogArgs);
    for (uint32_t i = 0; i < format->nLogArgs; ++i)
      if (format->argType[i] != EventFormat::kUint32) layout = kLayoutFields;
  }
  layouts_.at(type) = layout;
  return layout;
}

// Appends the fields of a type to the type field, or throws and appends
// nothing. The message says where the record is: its number, counted from
// 1, and its byte offset, counted from 0.
void CEventCollector::eventFormatGet(uint16_t type) {
  const long long record = static_cast<long long>(records_) + 1;
  const long long offset = static_cast<long long>(recordStart_);
  const EventFormat* format = eventBase_->eventFormat(type);
  if (!format)
    ztThrow(5, 0, "Unknown event received : type=%u in record %lld at byte %lld", type, record, offset);
  const uint32_t nLogArgs = format->nLogArgs;
  bool legal = nLogArgs <= static_cast<uint32_t>(EventFormat::kMaxArgs);
  for (uint32_t i = 0; legal && i < nLogArgs; ++i)
    legal = format->argType[i] == EventFormat::kUint32 || format->argType[i] == EventFormat::kString;
  if (!legal)
    ztThrow(5, 0, "Illegal event format for type %u in record %lld at byte %lld", type, record, offset);

  hasTimestamp_ = format->timestamp;
  nLogArgs_ = static_cast<int>(nLogArgs);
  if (hasTimestamp_) fields_.emplace_back(kUint32);
  for (uint32_t i = 0; i < nLogArgs; ++i)
    fields_.emplace_back(format->argType[i] == EventFormat::kString ? kString : kUint32);
}

// Reads the byte order from the first record's type (4) and starts the
// plug-in: 1, or 0 when the data is not an event log. A plug-in that fails
// to start is dropped, so the next call starts it anew.
int CEventCollector::validateFirstEvent() {
  swapBytes_ = 0;
  const unsigned char b0 = pending_[cursor_];
  const unsigned char b1 = pending_[cursor_ + 1];
  bool littleEndian;
  if (b0 == 4 && b1 == 0)
    littleEndian = true;
  else if (b0 == 0 && b1 == 4)
    littleEndian = false;
  else
    return 0;
  swapBytes_ = littleEndian != hostIsLittleEndian() ? 1 : 0;
  eventLog_ = 1;

  ztParserKernelErrorsProc* kernelErrors = nullptr;
  ztParserKernelNumbersProc* kernelNumbers = nullptr;
  smart_ptr<CParser> parser = parserPluginStart(eventBase_, dumpFile_, &kernelErrors, &kernelNumbers);
  ZTKernelNumbers numbers;
  if (kernelNumbers) kernelNumbers(&numbers);
  eventBase_->kernelNumbersSet(numbers);
  parser->collectionBegin();
  eventBase_->kernelInfoSet(parser->kernelInfo());
  parser_ = parser;
  kernelErrorsProc_ = kernelErrors;
  return 1;
}
