/*
 * Checks the generator's stepping and bounded draws, then the subsets built on them. The
 * generators start from fixed states, so the statistical checks give the same counts on each run
 * and their tolerances cannot fail by chance. The subset tests pick k and n to reach the different
 * branches: full sets, single values, thinning from the top and bin counting. expect_subset holds
 * the rule that a result is strictly increasing and below n.
 */
#include "zq/mwc_generator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "zq/contract_test_support.h"

namespace {

TEST(MwcGenerator, SequenceFromTheFixedState) {
  zq::mwc_generator g;
  EXPECT_EQ(g.z(), 521288629u);
  EXPECT_EQ(g.w(), 362436069u);
  // First step by hand: z = 18000 * (z mod 2^16) + z / 2^16, likewise w.
  const std::uint32_t z = 18000u * (521288629u & 0xFFFFu) + (521288629u >> 16);
  const std::uint32_t w = 30903u * (362436069u & 0xFFFFu) + (362436069u >> 16);
  EXPECT_EQ(g.next(), (z << 16) + (w & 0xFFFFu));
  EXPECT_EQ(g.z(), z);
  EXPECT_EQ(g.w(), w);

  zq::mwc_generator a, b;
  // The first seed moves b to another state, so the second must replace both words for the
  // sequences to agree.
  b.seed(1, 2);
  b.seed(zq::mwc_generator::DEFAULT_Z, zq::mwc_generator::DEFAULT_W);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.next(), b.next());
}

TEST(MwcGenerator, DrawsStayInRange) {
  zq::mwc_generator g;
  const zq::mwc_generator before = g;
  EXPECT_EQ(g.draw(0), 0u);
  EXPECT_EQ(g.z(), before.z());  // m = 0 takes no step
  zq::mwc_generator raw;
  // The full range returns the raw step unchanged. The two generators agree only because draw(0)
  // left g where it started.
  EXPECT_EQ(g.draw(0xFFFFFFFFu), raw.next());
  std::map<std::uint32_t, int> seen;
  for (int i = 0; i < 6000; ++i) {
    const std::uint32_t v = g.draw(5);
    ASSERT_LE(v, 5u);
    ++seen[v];
  }
  EXPECT_EQ(seen.size(), 6u);
  // Each of the six values is expected 6000 / 6 = 1000 times with a standard deviation of about
  // 29, so 150 is roughly five deviations.
  for (const auto& [value, count] : seen) EXPECT_NEAR(count, 1000, 150);
}

// The ASSERT macros need a function returning void, and a failure leaves only this helper, not the
// calling test. Strict increase also proves the values distinct.
void expect_subset(const std::vector<std::uint32_t>& out, std::uint32_t n) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_LT(out[i], n);
    if (i > 0) {
      ASSERT_LT(out[i - 1], out[i]);
    }
  }
}

TEST(RandomSubset, SortedDistinctValuesForEverySize) {
  for (std::uint32_t n : {1u, 2u, 3u, 4u, 7u, 10u, 50u, 1001u}) {
    // For larger n, n / 2 is the largest size that goes straight to the bins, and n - 1 starts
    // with thinning. For n = 1 the list just repeats 0 and 1.
    for (std::uint32_t k : {0u, 1u, n / 2, n - 1, n}) {
      zq::mwc_generator g;
      for (int round = 0; round < 20; ++round) {
        // The extra slot holds a value above every n used here, so a write past k shows up.
        std::vector<std::uint32_t> out(k + 1, 12345u);
        zq::random_subset(g, k, out.data(), n);
        EXPECT_EQ(out[k], 12345u) << "wrote past k";
        out.pop_back();
        expect_subset(out, n);
      }
    }
  }
}

TEST(RandomSubset, FullAndSelectionCases) {
  std::uint32_t out[4] = {9, 9, 9, 9};
  zq::mwc_generator g;
  zq::random_subset(g, 3, out, 3);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 1u);
  EXPECT_EQ(out[2], 2u);
  // k = 3 of 4: selection from the top, whose first draw is in [0, 3].
  zq::mwc_generator a, b;
  zq::random_subset(a, 3, out, 4);
  // b repeats the first draw made by a. The value 3 is taken when that draw is below k = 3;
  // otherwise three values remain for three places and out[2] is 2.
  const bool top_taken = b.draw(3) < 3;
  EXPECT_EQ(out[2] == 3u, top_taken);
}

TEST(RandomSubset, EveryValueAndPairIsDrawnEvenly) {
  // Small k of a larger n goes through the bin counting: all values must be
  // reachable, about equally often.
  const std::uint32_t n = 10, k = 3;
  // As 3 is not above 10 / 2, no thinning happens; the bins start at 0, 3 and 6 and hold 3, 3 and
  // 4 values.
  zq::mwc_generator g;
  std::vector<int> hits(n, 0);
  std::set<std::vector<std::uint32_t>> subsets;
  const int rounds = 30000;
  for (int i = 0; i < rounds; ++i) {
    std::vector<std::uint32_t> out(k);
    zq::random_subset(g, k, out.data(), n);
    for (std::uint32_t v : out) ++hits[v];
    subsets.insert(out);
  }
  EXPECT_EQ(subsets.size(), 120u);  // every 3-subset of 10
  // Each value belongs to 3 of 10 places, so 9000 hits are expected; 400 is about five standard
  // deviations.
  for (int h : hits) EXPECT_NEAR(h, rounds * 3 / 10, 400);
}

TEST(RandomSubset, LibraryGeneratorIsReproducible) {
  std::uint32_t first[5], second[5];
  // The generator's state outlives each call on the thread, so it is reseeded before both draws.
  zq::library_generator().seed(zq::mwc_generator::DEFAULT_Z,
                               zq::mwc_generator::DEFAULT_W);
  zq::random_subset(5, first, 100);
  zq::library_generator().seed(zq::mwc_generator::DEFAULT_Z,
                               zq::mwc_generator::DEFAULT_W);
  zq::random_subset(5, second, 100);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first[i], second[i]);
}

TEST(RandomSubsetDeathTest, MoreValuesThanThereAreFails) {
  std::uint32_t out[4];
  EXPECT_DEATH(zq::random_subset(4, out, 3),
               zq_test::contract_report("mwc_generator.h", "Precondition",
                                        "Subset fits", "k <= n"));
}

}  // namespace
