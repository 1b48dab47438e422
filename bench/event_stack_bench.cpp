// The memory of the event stack: N entries of one-parameter events (an
// interrupt nesting N deep), pushed and then popped; the driver prints the
// heap bytes per entry at the deepest point, what is left after popping
// half and all of them, and the time of the pushes and pops. Then the cost
// of moveToTop at that depth: an entry 100 below the top and the bottom
// entry moved to the top. Last, the time of an interrupt's push, read of
// the top and pop on a shallow stack.
//   build/bench/event_stack_bench [N]      (default 10000000)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "bench_util.h"
#include "dazazi/event.h"
#include "dazazi/event_stack.h"

namespace {

// Pushes n entries; with peak, samples the heap in use every 4096 pushes.
void fill(EventStack& stack, unsigned n, std::size_t* peak) {
  for (unsigned i = 0; i < n; ++i) {
    CEvent event(60 + i % 8, 0.001 * i, 1, static_cast<int>(i));
    event.state = 0;
    stack.push(event, i);
    if (peak && (i & 4095) == 0 && heapInUse() > *peak) *peak = heapInUse();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 10000000u;
  EventStack stack;
  const std::size_t before = heapInUse();
  std::size_t peak = before;
  double t0 = now();
  fill(stack, n, &peak);
  const double pushTime = now() - t0;
  const std::size_t deepest = heapInUse();
  if (deepest > peak) peak = deepest;
  CEvent out;
  unsigned tag = 0;
  t0 = now();
  for (unsigned i = 0; i < n / 2; ++i) stack.pop(&out, &tag);
  double popTime = now() - t0;
  const std::size_t half = heapInUse();
  t0 = now();
  while (stack.pop(&out, &tag) == 0) {
  }
  popTime += now() - t0;
  const std::size_t empty = heapInUse();
  std::printf("entries             %u\n", n);
  std::printf("heap bytes/entry    %.1f (at the deepest point)\n", static_cast<double>(deepest - before) / n);
  std::printf("sampled peak/entry  %.1f\n", static_cast<double>(peak - before) / n);
  std::printf("after popping half  %.1f bytes per entry pushed\n", static_cast<double>(half - before) / n);
  std::printf("after popping all   %zd bytes\n", static_cast<std::ptrdiff_t>(empty - before));
  std::printf("push / pop          %.1f / %.1f ns per entry\n", 1e9 * pushTime / n, 1e9 * popTime / n);

  fill(stack, n, nullptr);
  const int near = n > 100 ? static_cast<int>(n) - 101 : 0;
  const int rounds = 100000;
  t0 = now();
  for (int i = 0; i < rounds; ++i) stack.moveToTop(near);
  const double nearTime = now() - t0;
  const int bottomRounds = 10;
  t0 = now();
  for (int i = 0; i < bottomRounds; ++i) stack.moveToTop(0);
  const double bottomTime = now() - t0;
  std::printf("moveToTop(size-101) %.2f us\n", 1e6 * nearTime / rounds);
  std::printf("moveToTop(0)        %.2f ms\n", 1e3 * bottomTime / bottomRounds);

  // What a parser does on every interrupt of a shallow nesting: push the
  // entry, read the top while it runs, pop it.
  EventStack shallow;
  unsigned sum = 0;
  t0 = now();
  for (unsigned i = 0; i < n; ++i) {
    CEvent event(60 + i % 8, 0.001 * i, 1, static_cast<int>(i));
    event.state = 0;
    shallow.push(event, i);
    if (i % 4 == 0) shallow.push(event, i + 1);
    sum += shallow.eventAt(shallow.size() - 1).type;
    if (i % 4 == 0) shallow.pop(&out, &tag);
    shallow.pop(&out, &tag);
  }
  std::printf("push, top, pop      %.1f ns per interrupt (nesting 1 or 2; %u)\n", 1e9 * (now() - t0) / n,
              sum % 10);
  return 0;
}
