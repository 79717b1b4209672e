/*
 * Checks the generator's first values, its range and resuming from a saved state; every test seeds
 * its own thread first.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Rand15, ReproducesTheOriginalSequenceFromSeedOne) {
  platform::SeedRand15(1);
  // From seed 1 the state becomes 214013 + 2531011 = 2745024, and 2745024 >> 16 is 41.
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int v : expected) EXPECT_EQ(platform::Rand15(), v);
}

TEST(Rand15, StaysInFifteenBitsAndIsPerThread) {
  platform::SeedRand15(12345);
  int first = platform::Rand15();
  int other = -1;
  std::thread t([&] {
    platform::SeedRand15(12345);
    other = platform::Rand15();
  });
  t.join();
  EXPECT_EQ(first, other);
  for (int i = 0; i < 10000; ++i) {
    int v = platform::Rand15();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, platform::kRand15Max);
  }
}

TEST(Rand15, StateResumesTheSequence) {
  platform::SeedRand15(77);
  platform::Rand15();
  const uint32_t kept = platform::Rand15State();
  const int next = platform::Rand15();
  // Moves the state on, so that next has to come from the restored one.
  for (int i = 0; i < 100; ++i) platform::Rand15();
  platform::SeedRand15(kept);
  EXPECT_EQ(platform::Rand15(), next);
}

}  // namespace
