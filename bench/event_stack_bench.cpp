// The memory of the event stack: N entries of one-parameter events (an
// interrupt nesting N deep), pushed and then popped; the driver prints the
// heap bytes per entry at the deepest point.
//   build/bench/event_stack_bench [N]      (default 10000000)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "bench_util.h"
#include "dazazi/event.h"
#include "dazazi/event_stack.h"

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 10000000u;
  EventStack stack;
  const std::size_t before = heapInUse();
  std::size_t peak = before;
  for (unsigned i = 0; i < n; ++i) {
    CEvent event(60 + i % 8, 0.001 * i, 1, static_cast<int>(i));
    event.state = 0;
    stack.push(event, i);
    if ((i & 4095) == 0 && heapInUse() > peak) peak = heapInUse();
  }
  const std::size_t deepest = heapInUse();
  if (deepest > peak) peak = deepest;
  CEvent out;
  unsigned tag = 0;
  while (stack.pop(&out, &tag) == 0) {
  }
  std::printf("entries             %u\n", n);
  std::printf("heap bytes/entry    %.1f (at the deepest point)\n", static_cast<double>(deepest - before) / n);
  std::printf("sampled peak/entry  %.1f\n", static_cast<double>(peak - before) / n);
  return 0;
}
