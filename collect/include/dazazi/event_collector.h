// CEventCollector: turns the raw bytes of one event log into decoded events
// and hands each complete one to the parser plug-in, which it starts at the
// first record (the log's byte order is read from that record, type 4).
//
// There is no requirement for chunks to match record boundaries: a chunk may
// end anywhere inside a record, even inside a field. What is kept until the
// next chunk is the unconsumed tail (at most one field's worth of bytes) and
// the fields of the record decoded so far. A STRING argument is consumed as
// its bytes arrive: its first 512 bytes are kept for the event-data store,
// the rest are skipped, so no length value makes the collector hold more
// than one chunk. When a record cannot be decoded (unknown type, illegal
// format, plug-in failure) the bytes from it on stay pending, and the next
// call decodes them again before it reads anything more, so it fails the
// same way until the cause is gone, and nothing is lost or held twice.
#ifndef DAZAZI_EVENT_COLLECTOR_H
#define DAZAZI_EVENT_COLLECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dazazi/event_stream.h"
#include "dazazi/export.h"
#include "dazazi/load_report.h"
#include "dazazi/parser.h"
#include "dazazi/smart_ptr.h"
#include "dazazi/type_table.h"

class CEventBase;

class DAZAZI_EXPORT CEventCollector final {
 public:
  enum FieldKind { kUint16 = 0, kUint32 = 1, kString = 2 };
  struct Field {
    // value is filled as the field is decoded, so it starts unset.
    explicit Field(int kind = kUint16) : kind(kind), consumed(0) {}
    int kind;
    uint32_t consumed;  // bytes of a STRING consumed so far
    unsigned char value[512];
  };

  CEventCollector();
  CEventCollector(const smart_ptr<EventStream>& stream, CEventBase* eventBase, int processor, FILE* dumpFile);
  CEventCollector(const CEventCollector& other);
  CEventCollector& operator=(const CEventCollector& other);
  ~CEventCollector();

  void beginCollection();
  // Reads one chunk of at most n bytes and decodes what it can: the number
  // of bytes read (0 or more), or -1 at the end of the data and when the
  // data is not an event log.
  int collectEvents(int n);
  // Tells the parser, if one was started, and asks it for its count of
  // kernel errors (see report).
  void endCollection();
  // What was read and decoded so far. Byte offsets count from 0 at the
  // first byte of the data, records from 1.
  ZTLoadReport report() const;

  int eventCount() const { return eventCount_; }
  const smart_ptr<EventStream>& stream() const { return stream_; }
  const smart_ptr<CParser>& parser() const { return parser_; }
  // Bytes read but not decoded yet: never more than the last chunk and the
  // start of the record it ends in.
  std::size_t pendingBytes() const { return pending_.size(); }

 private:
  DAZAZI_LOCAL void eventFormatGet(uint16_t type);
  DAZAZI_LOCAL uint8_t layoutOf(uint16_t type);
  DAZAZI_LOCAL int validateFirstEvent();
  DAZAZI_LOCAL bool decode();
  DAZAZI_LOCAL bool consumeString(Field& field);
  DAZAZI_LOCAL void recordComplete();

  int fieldIndex_;
  std::vector<Field> fields_;
  int hasTimestamp_;
  int nLogArgs_;
  int swapBytes_;
  uint32_t lastValue_;
  int lastValueSlot_;  // index in fields_, -1 for none
  int eventCount_;
  CEventBase* eventBase_;
  smart_ptr<CParser> parser_;
  int processor_;
  smart_ptr<EventStream> stream_;
  FILE* dumpFile_;
  std::vector<unsigned char> pending_;
  std::size_t cursor_;
  uint32_t args_[9];
  int retry_;  // the last decode failed: decode the pending bytes again before reading more
  // For each type seen, how its records are decoded (see the decoder).
  TypeTable<uint8_t> layouts_;  // kLayoutUnknown (0) until looked up
  // For the report: all offsets are from the first byte of the data.
  int64_t pendingStart_;  // offset of pending_[0]
  int64_t recordStart_;   // offset of the record being decoded
  int64_t recordBytes_;   // bytes of its fields taken so far
  int64_t bytesRead_;
  int64_t records_;
  int64_t wholeBytes_;  // where the last whole record ends
  int lastType_;        // type of the last whole record, -1 before the first
  int eventLog_;        // the data began as an event log
  ztParserKernelErrorsProc* kernelErrorsProc_;
  int64_t kernelErrors_;           // as the plug-in said at the end, -1 for none
  int64_t outOfOrderAtStart_ = 0;  // the event base's count when this began
};

#endif
