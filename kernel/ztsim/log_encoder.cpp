/*
 * Builds every field by shifting, so the bytes depend on bigEndian_ and not on the host's own
 * order.
 */
#include "log_encoder.h"

#include "catalogue.h"

namespace ztsim {

void LogEncoder::put16(uint16_t v, std::string& out) const {
  char b[2];
  if (bigEndian_) {
    b[0] = static_cast<char>(v >> 8);
    b[1] = static_cast<char>(v);
  } else {
    b[0] = static_cast<char>(v);
    b[1] = static_cast<char>(v >> 8);
  }
  out.append(b, 2);
}

void LogEncoder::put32(uint32_t v, std::string& out) const {
  char b[4];
  // Byte i counts from the low end: 0x11223344 becomes 11 22 33 44 big-endian, 44 33 22 11
  // little-endian.
  for (int i = 0; i < 4; ++i) b[bigEndian_ ? 3 - i : i] = static_cast<char>(v >> (8 * i));
  out.append(b, 4);
}

void LogEncoder::append(const Record& r, std::string& out) const {
  put16(r.type, out);
  const EventDescription* description = describeEvent(r.type);
  // A type without a description still gets a timestamp.
  if (!description || description->timestamp) put32(r.ticks, out);
  for (int i = 0; i < r.nArgs; ++i) put32(r.args[i], out);
  out += r.data;
}

}  // namespace ztsim
