// A small deterministic random number generator (splitmix64). The simulator
// draws every choice from it, so the same seed gives the same log on every
// host and with every standard library.
#ifndef ZTSIM_RANDOM_H
#define ZTSIM_RANDOM_H

#include <cstdint>

namespace ztsim {

class Random {
 public:
  // Independent streams for one log are made from the seed, the processor
  // number and a stream number, so that each stream's draws do not shift
  // when another stream draws more or less.
  Random(uint64_t seed, uint64_t cpuId, uint64_t stream)
      : state_(seed * 0x9E3779B97F4A7C15ull ^ (cpuId + 1) * 0xD1B54A32D192ED03ull ^
               (stream + 1) * 0x8CB92BA72F3D8DD7ull) {
    next();
  }

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A number in [0, n); n must be positive.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }

  // A number in [lo, hi].
  uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }

  // True once in n draws on average.
  bool oneIn(uint32_t n) { return below(n) == 0; }

 private:
  uint64_t state_;
};

}  // namespace ztsim

#endif
