// The simulator's copy of the reference kernel's event catalogue: what each
// type is called and which arguments it has. It must agree with
// kernel/database.tcl; the tests compare the two.
#ifndef ZTSIM_CATALOGUE_H
#define ZTSIM_CATALOGUE_H

#include <cstdint>

namespace ztsim {

struct EventDescription {
  const char* name;  // "intEnter%d" and "user%d" take their number when shown
  bool timestamp;
  int nArgs;      // all arguments, those the parser fills in included
  int nLogArgs;   // arguments present in the log record
  int stringArg;  // index of the STRING argument, or -1
};

// The description of a type, or null when the kernel has no such type.
const EventDescription* describeEvent(uint16_t type);

}  // namespace ztsim

#endif
