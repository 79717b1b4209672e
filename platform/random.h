// The one pseudo-random generator of the project. The RANSAC loops assume the
// 15-bit range of the original platform's rand() (index formulas such as
// Rand15() * 32767 + Rand15() rely on it), so this reproduces that generator.
// State is per thread; BeginTask reseeds it, tests seed it.
#pragma once

#include <cstdint>

namespace platform {

constexpr int kRand15Max = 32767;

// Seeds the calling thread's generator.
void SeedRand15(uint32_t seed);
// Next value in [0, 32767] of the calling thread's generator.
int Rand15();
// The calling thread's state: SeedRand15(Rand15State()) later goes on with the
// sequence where it stood, for code whose draws must not shift its caller's.
uint32_t Rand15State();

}  // namespace platform
