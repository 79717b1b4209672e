/*
 * Checks the matcher, its guided form and the similarity tests on built inputs with chosen angles,
 * frames and sizes. Query and CandidatesAt turn wanted angles into descriptor bytes, FramedVIP
 * builds records turned about z, and the case tables name the expected candidates in match order.
 * Many cases sit close to a threshold of the matcher, so a changed constant tends to show here.
 * LogLines captures the printed lines, as their running numbers are checked too.
 */
#include "marovane/vip/vip_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/vip/testing/vip_test_scene.h"

namespace marovane {
namespace {

// The query has bytes 0..63 = 64; a candidate's dot product with it is 64
// times the sum of its first 64 bytes, so any angle is reachable to about
// 2.4e-4 in its cosine.
std::vector<uint8_t> Query() {
  std::vector<uint8_t> q(kDescriptorBytes, 0);
  // The squared length is 64 x 64 x 64 = 262144, the dot product that DescriptorAngle maps to a
  // cosine of 1.
  std::memset(q.data(), 64, 64);
  return q;
}

// Lays one descriptor per angle end to end. The first 64 bytes sum to 4096 cos(angle), filled 255
// at a time: 0.6 gives 3381, thirteen bytes of 255 and one of 66. Rounding moves the angle a
// little: 0.1 gives 4076, which reads back as 0.0989.
std::vector<uint8_t> CandidatesAt(const std::vector<double>& angles) {
  std::vector<uint8_t> set(angles.size() * kDescriptorBytes, 0);
  for (size_t c = 0; c < angles.size(); ++c) {
    int sum = static_cast<int>(std::lround(4096 * std::cos(angles[c])));
    uint8_t* d = &set[c * kDescriptorBytes];
    for (int k = 0; k < 64 && sum > 0; ++k) {
      d[k] = static_cast<uint8_t>(std::min(sum, 255));
      sum -= d[k];
    }
    d[100] = 200;  // length elsewhere does not matter
  }
  return set;
}

// Above 1.0, the largest angle of a ratio match, so it is not matched itself but serves as the
// next candidate that a group must stand apart from.
constexpr double kFar = 1.5;  // unrelated

struct MatchCase {
  const char* name;
  std::vector<double> angles;
  bool strict;
  std::vector<int> expected;  // candidates, in match order
};

TEST(MatchDescriptorSetsTest, CandidatesTakenByAngle) {
  // The loose form takes a group when 0.8 times the next angle exceeds the group's last: with
  // 0.30, 0.31, 0.50, 0.248 fails after the first and 0.40 passes after the second. After a direct
  // match the ratio step runs only if the best listed angle is at most 0.23 / 0.8 = 0.2875, which
  // 0.25 meets and 0.5 does not.
  const std::vector<MatchCase> cases = {
      {"four direct matches, no ratio step", {0.1, kFar, 0.2, 0.05, 0.22, 0.3, 0.31}, false, {0, 2, 3, 4}},
      {"0.235 is no direct match: no fifth", {0.1, 0.1, 0.1, 0.1, 0.235}, false, {0, 1, 2, 3}},
      {"a fifth direct match removes them all", {0.1, 0.1, 0.2, 0.2, 0.2, 0.3}, false, {}},
      {"0.30, 0.31, 0.50 give two", {kFar, 0.50, 0.31, kFar, 0.30, kFar}, false, {4, 2}},
      {"one clear best", {kFar, 0.6, kFar}, false, {1}},
      {"ratio match above the strict maximum", {kFar, 0.52, kFar}, true, {}},
      {"strict ratio match", {kFar, 0.50, kFar}, true, {1}},
      {"equal angles keep the first seen ahead", {0.6, 0.35, 0.35, kFar}, false, {1, 2}},
      {"a direct match with nothing near is done", {0.1, 0.5, kFar}, false, {0}},
      {"a direct match and a near listed one", {0.1, 0.25, kFar}, false, {0, 1}},
      {"nothing separated", {0.6, 0.61, 0.62, 0.63, 0.64, 0.65}, false, {}},
      {"no candidate", {}, false, {}},
  };
  const std::vector<uint8_t> query = Query();
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    const std::vector<uint8_t> set = CandidatesAt(c.angles);
    DescriptorMatches matches = {{7, 7}};  // appended to
    std::vector<float> angles = {9.f};
    const int count = MatchDescriptorSets(query.data(), 1, set.data(),
                                          static_cast<int>(c.angles.size()), matches, angles, c.strict);
    ASSERT_EQ(count, static_cast<int>(c.expected.size())) << log.text();
    ASSERT_EQ(matches.size(), c.expected.size() + 1);
    ASSERT_EQ(angles.size(), matches.size());
    for (size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(matches[k + 1], std::make_pair(0, c.expected[k]));
      EXPECT_NEAR(angles[k + 1], c.angles[c.expected[k]], 2e-3);
    }
    EXPECT_TRUE(log.Has("Compute Initial Feature pmatches, finished\r\n\r\n"));
  }
}

// Removing a query's matches also takes the total back from 5 to 0, so the second query is logged
// as 1-5 again.
TEST(MatchDescriptorSetsTest, RemovedDirectMatchesKeepTheRunningNumbers) {
  const std::vector<uint8_t> query = Query();
  std::vector<uint8_t> queries(query);
  queries.insert(queries.end(), query.begin(), query.end());
  queries.insert(queries.end(), kDescriptorBytes, 0);  // a zero descriptor: angle pi/2 to all
  const std::vector<uint8_t> set = CandidatesAt({0.1, 0.1, 0.2, 0.2, 0.2});
  LogLines log;
  DescriptorMatches matches;
  std::vector<float> angles;
  EXPECT_EQ(MatchDescriptorSets(queries.data(), 3, set.data(), 5, matches, angles, false), 0);
  EXPECT_TRUE(matches.empty());
  EXPECT_TRUE(log.Has("1-5:\t[0,*]\tremoved*\r\n")) << log.text();
  EXPECT_TRUE(log.Has("1-5:\t[1,*]\tremoved*\r\n"));
  EXPECT_TRUE(log.Has("0 pmatches,  "));

  // Four direct matches are within the limit and kFar lies beyond 0.2875, so each query keeps four
  // and the second starts at number 5.
  const std::vector<uint8_t> four = CandidatesAt({0.1, 0.1, 0.2, 0.2, kFar});
  log.Reset();
  EXPECT_EQ(MatchDescriptorSets(queries.data(), 2, four.data(), 5, matches, angles, false), 8);
  EXPECT_TRUE(log.Has("5:\t[1, \t0]\t<0.099>*\r\n")) << log.text();
  EXPECT_TRUE(log.Has("8 pmatches,  "));
}

// Beyond the unit product the cosine would exceed 1 and acos would give NaN; the clamp turns that
// into 0.
TEST(DescriptorAngleTest, ClampsAtUnitProduct) {
  EXPECT_DOUBLE_EQ(DescriptorAngle(kUnitDescriptorDot), 0);
  EXPECT_DOUBLE_EQ(DescriptorAngle(kUnitDescriptorDot + 5000), 0);
  EXPECT_NEAR(DescriptorAngle(0), M_PI / 2, 1e-12);
}

// A VIP of the given size whose frame is the identity turned by angle about z.
VIPRecord FramedVIP(float size, double angle) {
  // The vectors are the rows of the frame, so the relative rotation of two such records is a turn
  // about z by the first angle minus the second.
  VIPRecord v{};
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  const float axis[3] = {c, s, 0}, second[3] = {-s, c, 0}, normal[3] = {0, 0, 1};
  std::memcpy(v.axis, axis, sizeof axis);
  std::memcpy(v.secondAxis, second, sizeof second);
  std::memcpy(v.normal, normal, sizeof normal);
  v.size = size;
  return v;
}

TEST(Similarity3DTest, ConsistentPairs) {
  // The scale factor is about 1.1618, so with s = 2 the size ratio must lie between 1.721 and
  // 2.324; sizes 1.6 and 2.5 give 2.5 and 1.6, both outside. The rotation limit is the square of
  // 15 degrees in radians: 14 degrees squares to 0.0597, 16 degrees to 0.0780.
  const SimilarityThresholds th{std::exp(0.15), 0.06853891945200942, 1};
  Similarity3D sim;
  sim.s = 2;
  const VIPRecord a = FramedVIP(4, 0.3);
  struct Case {
    const char* name;
    float sizeB;
    double angleB;
    bool consistent;
  } cases[] = {
      {"same frame, ratio s", 2, 0.3, true},
      {"ratio s f included", static_cast<float>(4 / (2 * std::exp(0.15))) * 1.0001f, 0.3, true},
      {"ratio above s f", 1.6f, 0.3, false},
      {"ratio below s / f", 2.5f, 0.3, false},
      {"turned 14 degrees", 2, 0.3 + 14 * M_PI / 180, true},
      {"turned 16 degrees", 2, 0.3 - 16 * M_PI / 180, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim.IsConsistentPair(a, FramedVIP(c.sizeB, c.angleB), th), c.consistent);
  }
  // R turns B's directions onto A's: a = b turned by 0.4 about z.
  Similarity3D turned;
  // The pair 0.5 and 0.1 differs by exactly R's turn; swapped, it leaves a turn of 0.8, whose
  // square 0.64 is far over the limit.
  AxisAngleToRotation(std::vector<double>{0, 0, 0.4}.data(), turned.R);
  EXPECT_TRUE(turned.IsConsistentPair(FramedVIP(1, 0.5), FramedVIP(1, 0.1), th));
  EXPECT_FALSE(turned.IsConsistentPair(FramedVIP(1, 0.1), FramedVIP(1, 0.5), th));
}

TEST(Similarity3DTest, NearIdentity) {
  // The squared turn must stay below 0.1: 0.3 gives 0.09, 0.317 gives 0.1005. The translation set
  // below must have no effect.
  struct Case {
    double s, angle;
    bool near;
  } cases[] = {{1.1, 0, true}, {1.1001, 0, false}, {0.9, 0, true}, {0.8999, 0, false},
               {1, 0.3, true}, {1, 0.317, false}};
  for (const Case& c : cases) {
    Similarity3D sim;
    sim.s = c.s;
    const double w[3] = {0, c.angle, 0};
    AxisAngleToRotation(w, sim.R);
    sim.t[0] = 50;
    EXPECT_EQ(sim.IsNearIdentity(), c.near) << c.s << " " << c.angle;
  }
}

TEST(MatchDescriptorSetsGuidedTest, InconsistentPairsAreNoCandidates) {
  const SimilarityThresholds th{std::exp(0.15), 0.06853891945200942, 1};
  const Similarity3D identity;
  const std::vector<uint8_t> query = Query();
  const VIPRecord queryVIP = FramedVIP(1, 0);
  struct Case {
    const char* name;
    std::vector<double> angles;
    std::vector<VIPRecord> vips;
    std::vector<int> expected;
  };
  // Against the query's size 1, bigger has a ratio of 0.5, below 1 / 1.1618, and turned has a
  // squared turn of 0.25, so both fail.
  const VIPRecord same = FramedVIP(1, 0), bigger = FramedVIP(2, 0), turned = FramedVIP(1, 0.5);
  // At 0.95, 0.41 scales to 0.3895 and does not clear 0.40, while 0.45 scales to 0.4275 and clears
  // 0.41, so two are taken. The direct limit is 10 and counts only admitted candidates.
  const std::vector<Case> cases = {
      {"gated direct matches", {0.1, 0.1, 0.1}, {bigger, same, turned}, {1}},
      {"a gated best leaves the next one", {0.4, 0.6, kFar}, {turned, same, same}, {1}},
      {"ratio 0.95: close pair taken together", {0.40, 0.41, kFar}, {same, same, same}, {0, 1}},
      {"ratio 0.95: 0.45 stands apart (at 0.8 it would join)", {0.40, 0.41, 0.45, kFar},
       {same, same, same, same}, {0, 1}},
      {"ten direct matches kept", std::vector<double>(10, 0.1), std::vector<VIPRecord>(10, same),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"an eleventh removes them", std::vector<double>(11, 0.1), std::vector<VIPRecord>(11, same), {}},
      {"eleven with one gated", std::vector<double>(11, 0.1),
       {same, same, same, same, same, bigger, same, same, same, same, same},
       {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    const std::vector<uint8_t> set = CandidatesAt(c.angles);
    DescriptorMatches matches;
    std::vector<float> angles;
    const int count = MatchDescriptorSetsGuided(&queryVIP, query.data(), 1, c.vips.data(), set.data(),
                                                static_cast<int>(c.angles.size()), identity, th,
                                                matches, angles);
    ASSERT_EQ(count, static_cast<int>(c.expected.size())) << log.text();
    for (size_t k = 0; k < c.expected.size(); ++k)
      EXPECT_EQ(matches[k], std::make_pair(0, c.expected[k]));
  }
}

}  // namespace
}  // namespace marovane
