// LogEncoder turns records into the bytes of a log: per record the 2-byte
// type, the 4-byte timestamp if the type has one, then the logged arguments
// (4 bytes each; a STRING as its raw bytes, its length being the argument
// before it). There are no headers; every field is in one byte order.
#ifndef ZTSIM_LOG_ENCODER_H
#define ZTSIM_LOG_ENCODER_H

#include <cstdint>
#include <string>

#include "record.h"

namespace ztsim {

class LogEncoder {
 public:
  explicit LogEncoder(bool bigEndian) : bigEndian_(bigEndian) {}

  // Appends the bytes of one record to out.
  void append(const Record& r, std::string& out) const;

 private:
  void put16(uint16_t v, std::string& out) const;
  void put32(uint32_t v, std::string& out) const;

  bool bigEndian_;
};

}  // namespace ztsim

#endif
