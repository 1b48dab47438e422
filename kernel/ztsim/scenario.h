// Scripted cases of the timing analyses: short logs whose every time is
// chosen, with the ground truth written beside them. One case, repeated in
// cycles: a low-priority task takes a mutex, an interrupt wakes a
// high-priority task that then waits on the mutex, another interrupt wakes a
// medium-priority task that, without priority inheritance, runs while the
// high one waits (a priority inversion with an unbounded part); with
// inheritance the kernel raises the low task's priority (taskPrioritySet)
// and the medium task runs only after the high one. The medium task works
// longer each cycle, so that its instances miss their deadline (300 us
// after the release) in later cycles, and earlier with inheritance.
#ifndef ZTSIM_SCENARIO_H
#define ZTSIM_SCENARIO_H

#include <cstdint>
#include <string>
#include <vector>

#include "record.h"

namespace ztsim {

struct Scenario {
  std::vector<Record> records;     // ns set, ticks not yet
  std::vector<std::string> truth;  // account lines: "truth ..."
};

// name: "inversion" or "inheritance"; false for another name.
bool scenarioBuild(const std::string& name, uint32_t cycles, uint32_t ticksPerSec, Scenario& out);

}  // namespace ztsim

#endif
