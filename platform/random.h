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

}  // namespace platform
