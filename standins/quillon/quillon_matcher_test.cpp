/*
 * Checks the matcher against a slow serial version of its rule on synthetic descriptors made from
 * fixed seeds. ReferenceMatch fills a full table of dot products and rescans whole rows and
 * columns, so it shares the dot product function with the matcher but none of the blocks, workers
 * or merging. The tests go from cases with a known answer, identical and duplicated features, to
 * noisy sets large enough for several workers, and end with guided matching. Pairs are compared as
 * ordered lists, so the output order is tested too.
 */
#include "standins/quillon/quillon_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "marovane/features/matching/descriptor_dot_products.h"

using namespace marovane;

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Unit descriptors scaled to 512, random.
std::vector<uint8_t> RandomDescriptors(int count, unsigned seed) {
  // The values are not negative, so unrelated descriptors are far from perpendicular. Uniform
  // values have a squared mean of 1/4 and a mean square of 1/3, which gives a cosine near 3/4 and
  // an angle near 0.72, just above the 0.7 limit used below.
  std::mt19937 random(seed);
  std::vector<uint8_t> out(count * 128);
  for (int d = 0; d < count; ++d) {
    double v[128], sum = 0;
    for (double& x : v) {
      x = random() % 1024;
      sum += x * x;
    }
    // The cast rounds down, so even identical descriptors usually stay a little below 512 * 512.
    for (int i = 0; i < 128; ++i) out[d * 128 + i] = static_cast<uint8_t>(std::min(255.0, v[i] * 512 / std::sqrt(sum)));
  }
  return out;
}

// The rule, straight from its statement: full table, each line scanned.
Pairs ReferenceMatch(const std::vector<uint8_t>& a, int na, const std::vector<uint8_t>& b, int nb,
                     const std::vector<bool>* allowed, double max_angle, double ratio, bool mutual) {
  std::vector<int> table(static_cast<size_t>(na) * nb);
  for (int i = 0; i < na; ++i) {
    for (int j = 0; j < nb; ++j) {
      // A null allowed admits every pair; otherwise a forbidden pair counts as 0, which scan never
      // takes as best or second.
      bool fits = !allowed || (*allowed)[static_cast<size_t>(i) * nb + j];
      table[static_cast<size_t>(i) * nb + j] = fits ? DescriptorDotProduct(&a[i * 128], &b[j * 128]) : 0;
    }
  }
  auto dot = [&](int i, int j) { return table[static_cast<size_t>(i) * nb + j]; };
  // 262144 is 512 * 512. The cap at 1 matters because acos of anything larger is NaN, which would
  // fail every comparison.
  auto angle = [](int d) { return std::acos(std::min(d / 262144.0, 1.0)); };
  auto accept = [&](int best, int second, int index) {
    return index >= 0 && angle(best) < max_angle && angle(best) < ratio * angle(second) ? index : -1;
  };
  // Serves rows and columns alike through value(k). Both comparisons are strict, so the first of
  // equal bests keeps the index and the next one becomes the second.
  auto scan = [&](int count, auto value) {
    int best = 0, second = 0, index = -1;
    for (int k = 0; k < count; ++k) {
      int v = value(k);
      if (v > best) {
        second = best;
        best = v;
        index = k;
      } else if (v > second) {
        second = v;
      }
    }
    return accept(best, second, index);
  };
  Pairs out;
  for (int i = 0; i < na; ++i) {
    int j = scan(nb, [&](int k) { return dot(i, k); });
    if (j < 0) continue;
    // Rescans the whole column for each accepted row: slow, but it needs no column state that
    // could go wrong.
    if (mutual && scan(na, [&](int k) { return dot(k, j); }) != i) continue;
    out.emplace_back(i, j);
  }
  return out;
}

// Reads only the n pairs reported, since the buffer is larger and may hold pairs of an earlier
// call.
Pairs Collect(const std::vector<int32_t>& buffer, int n) {
  Pairs out;
  for (int k = 0; k < n; ++k) out.emplace_back(buffer[2 * k], buffer[2 * k + 1]);
  return out;
}

// On the heap because Destroy deletes the object; the tests end with Destroy and must not delete
// it again.
quillon::CpuMatcher* NewMatcher(int max_features = 8192) { return new quillon::CpuMatcher(max_features); }

TEST(CpuMatcher, IdenticalSetsMatchEveryFeatureToItself) {
  std::vector<uint8_t> d = RandomDescriptors(300, 1);
  quillon::CpuMatcher* matcher = NewMatcher();
  matcher->SetDescriptors(0, 300, d.data(), -1);
  matcher->SetDescriptors(1, 300, d.data(), -1);
  std::vector<int32_t> pairs(600);
  // 300 rows are fewer than 512, so this runs on one worker.
  int n = matcher->Match(300, reinterpret_cast<int32_t(*)[2]>(pairs.data()), 0.7f, 0.8f, 1);
  EXPECT_EQ(n, 300);
  for (int k = 0; k < n; ++k) EXPECT_EQ(pairs[2 * k], pairs[2 * k + 1]);
  matcher->Destroy(1);
}

TEST(CpuMatcher, RowWithTwoEqualBestsHasNoMatchAndMutualBestDropsOthers) {
  std::vector<uint8_t> a = RandomDescriptors(2, 2);
  // b holds a[0] twice and a[1] once: row 0 ties, row 1 matches.
  std::vector<uint8_t> b;
  // Row 0 finds the same dot product in columns 0 and 1, and an angle is never below 0.8 of
  // itself, so it is rejected. Row 1 has its only exact copy in column 2.
  for (int k : {0, 0, 1}) b.insert(b.end(), a.begin() + 128 * k, a.begin() + 128 * (k + 1));
  quillon::CpuMatcher* matcher = NewMatcher();
  matcher->SetDescriptors(0, 2, a.data(), -1);
  matcher->SetDescriptors(1, 3, b.data(), -1);
  int32_t pairs[4][2];
  ASSERT_EQ(matcher->Match(4, pairs, 0.7f, 0.8f, 1), 1);
  EXPECT_EQ(pairs[0][0], 1);
  EXPECT_EQ(pairs[0][1], 2);
  matcher->Destroy(1);
}

TEST(CpuMatcher, AgreesWithTheRuleOnLargeNoisySetsAcrossThreadsAndLimits) {
  // b = a with noise plus unrelated features, so that ratio and mutual
  // tests decide many rows.
  const int na = 1300, nb = 1600;
  // 1300 rows allow up to 5 workers of 260 rows, each with four full blocks of 64 and a last one
  // of 4, so short blocks are covered too.
  std::vector<uint8_t> a = RandomDescriptors(na, 3);
  std::vector<uint8_t> b = RandomDescriptors(nb, 4);
  std::mt19937 random(5);
  // Every second feature of a gets a noisy copy 100 places further on in b. The last goes from
  // 1298 to 1398, inside the 1600.
  for (int i = 0; i < na; i += 2) {
    double v[128], sum = 0;
    for (int k = 0; k < 128; ++k) {
      // Noise from -20 to 20, stopped at 0 because the bytes are unsigned; the sum is taken
      // afterwards so that the copy has length 512 again.
      v[k] = std::max(0.0, a[i * 128 + k] + static_cast<double>(random() % 41) - 20);
      sum += v[k] * v[k];
    }
    for (int k = 0; k < 128; ++k) b[(i + 100) * 128 + k] = static_cast<uint8_t>(std::min(255.0, v[k] * 512 / std::sqrt(sum)));
  }
  for (int mutual : {0, 1}) {
    for (float ratio : {0.8f, 0.95f}) {
      SCOPED_TRACE(mutual * 10 + ratio);
      quillon::CpuMatcher* matcher = NewMatcher();
      matcher->SetDescriptors(0, na, a.data(), -1);
      matcher->SetDescriptors(1, nb, b.data(), -1);
      std::vector<int32_t> pairs(2 * na);
      int n = matcher->Match(na, reinterpret_cast<int32_t(*)[2]>(pairs.data()), 0.7f, ratio, mutual);
      Pairs expected = ReferenceMatch(a, na, b, nb, nullptr, 0.7f, ratio, mutual);
      // Keeps the comparison from passing on two empty or nearly empty lists; 650 rows have a
      // copy.
      EXPECT_GT(expected.size(), 300u);
      EXPECT_EQ(Collect(pairs, n), expected);
      // The feature limit cuts both sets; max_matches caps the output.
      matcher->SetMaxFeatures(1000);
      // Both sets are given again because the new limit acts only when descriptors are stored.
      matcher->SetDescriptors(0, na, a.data(), -1);
      matcher->SetDescriptors(1, nb, b.data(), -1);
      n = matcher->Match(50, reinterpret_cast<int32_t(*)[2]>(pairs.data()), 0.7f, ratio, mutual);
      expected = ReferenceMatch(a, 1000, b, 1000, nullptr, 0.7f, ratio, mutual);
      // The matcher stops at its 50th pair in row order, so the first 50 of the full list are
      // expected.
      expected.resize(std::min<size_t>(50, expected.size()));
      EXPECT_EQ(Collect(pairs, n), expected);
      matcher->Destroy(1);
    }
  }
}

TEST(CpuMatcher, GuidedMatchOnlyJudgesCandidatesThatFitHAndF) {
  const int n = 400;
  std::vector<uint8_t> a = RandomDescriptors(n, 6);
  // Image 1 is image 0 shifted by (30, 0); F of a pure x translation.
  std::vector<float> l0, l1;
  std::mt19937 random(7);
  for (int i = 0; i < n; ++i) {
    float x = random() % 1000, y = random() % 800;
    // Five floats per feature with x and y in front, hence the gap of 3 passed to SetLocations.
    l0.insert(l0.end(), {x, y, 0, 1, 0});
    l1.insert(l1.end(), {x + 30, y, 0, 1, 0});
  }
  // Image 1's features in reverse order, so indices differ.
  std::vector<uint8_t> b(n * 128);
  std::vector<float> l1r(5 * n);
  // Feature i of image 0 ends up at 399 - i in image 1, so a mix-up of row and column indices
  // would show.
  for (int i = 0; i < n; ++i) {
    std::copy(&a[i * 128], &a[i * 128] + 128, &b[(n - 1 - i) * 128]);
    std::copy(&l1[5 * i], &l1[5 * i] + 5, &l1r[5 * (n - 1 - i)]);
  }
  // H adds 30 to x, which puts each point exactly on its partner.
  const float H[9] = {1, 0, 30, 0, 1, 0, 0, 0, 1};
  const float F[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};  // y2 = y1
  quillon::CpuMatcher* matcher = NewMatcher();
  // Descriptors before locations for each image, since the stored count decides how many locations
  // are read.
  matcher->SetDescriptors(0, n, a.data(), -1);
  matcher->SetLocations(0, l0.data(), 3);
  matcher->SetDescriptors(1, n, b.data(), -1);
  matcher->SetLocations(1, l1r.data(), 3);
  std::vector<int32_t> pairs(2 * n);
  int found = matcher->GuidedMatch(n, reinterpret_cast<int32_t(*)[2]>(pairs.data()), H, F, 0.7f, 0.72f, 16, 16, 1);
  std::vector<bool> allowed(n * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      float dx = l0[5 * i] + 30 - l1r[5 * j], dy = l0[5 * i + 1] - l1r[5 * j + 1];
      allowed[i * n + j] = std::fabs(dx) < 16 && std::fabs(dy) < 16 && dy * dy < 16;
    }
  }
  Pairs expected = ReferenceMatch(a, n, b, n, &allowed, 0.7f, 0.72f, true);
  EXPECT_EQ(Collect(pairs, found), expected);
  EXPECT_GT(found, n / 2);
  for (int k = 0; k < found; ++k) EXPECT_EQ(pairs[2 * k + 1], n - 1 - pairs[2 * k]);
  matcher->Destroy(1);
}

}  // namespace
