/*
 * Steps a 32-bit state, one per thread and 1 until seeded, and returns its bits 16 to 30.
 */
#include "platform/random.h"

namespace platform {
namespace {
thread_local uint32_t state = 1;
}

void SeedRand15(uint32_t seed) { state = seed; }

uint32_t Rand15State() { return state; }

int Rand15() {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7fff);
}

}  // namespace platform
