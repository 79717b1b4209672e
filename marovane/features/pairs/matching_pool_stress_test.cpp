// The matching pool with eight workers and the record saver over a few
// hundred pairs: the records read back are those of a one-thread run. Long
// enough for a race between the workers, the saver and the caller to show,
// short enough for the ThreadSanitizer run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/pairs/pair_geometry.h"
#include "marovane/features/pairs/record_saver.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;

constexpr int kImages = 24;  // 276 pairs
constexpr int kPoints = 60;

// Every image sees every point: camera i sits on a 6 x 4 grid half a unit
// apart and looks at the middle of the cloud, so each pair has a real
// baseline and feature k of every image is point k.
void BuildViews(FakeImage (&images)[kImages], const std::string& folder) {
  std::vector<double> points;
  for (int k = 0; k < kPoints; ++k) {
    points.push_back(pairtest::Uniform(-1.0, 1.0));
    points.push_back(pairtest::Uniform(-0.8, 0.8));
    points.push_back(pairtest::Uniform(4.0, 8.0));
  }
  for (int i = 0; i < kImages; ++i) {
    FakeImage& image = images[i];
    image.title = "v" + std::to_string(100 + i);
    image.basePath = folder + image.title;
    image.index = i;
    image.SetFeatures(kPoints);
    const double C[3] = {-1.25 + 0.5 * (i % 6), -0.75 + 0.5 * (i / 6), 0.0};
    // Rows: right, down, forward (towards (0, 0, 6)).
    double f[3] = {-C[0], -C[1], 6.0 - C[2]};
    const double fn = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f) v /= fn;
    double r[3] = {f[2], 0.0, -f[0]};  // (0, 1, 0) x f
    const double rn = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    for (double& v : r) v /= rn;
    const double d[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    const double* R[3] = {r, d, f};
    for (int k = 0; k < kPoints; ++k) {
      const double* X = &points[3 * k];
      double Y[3];
      for (int row = 0; row < 3; ++row) {
        Y[row] = R[row][0] * (X[0] - C[0]) + R[row][1] * (X[1] - C[1]) + R[row][2] * (X[2] - C[2]);
      }
      image.locations[k][0] = static_cast<float>(image.focal * Y[0] / Y[2] + image.width / 2.0);
      image.locations[k][1] = static_cast<float>(image.focal * Y[1] / Y[2] + image.height / 2.0);
    }
  }
}

// Matches per pair: a few pairs get too few to verify.
int MatchCount(int i, int j) { return (i + 2 * j) % 13 == 0 ? 6 : 30 + (i + j) % 25; }

// What one pair's records give back. Which pairs verify and the putative
// records do not depend on the thread count; the geometry does (each worker
// draws its own RANSAC samples), so it is compared with what the pair held
// when it was queued for saving.
struct ReadBack {
  int putative = 0;
  std::vector<int> matches;
  bool verified = false;
  bool geometryAsComputed = false;
  bool inliersAsCounted = false;
  bool operator==(const ReadBack& o) const {
    return putative == o.putative && matches == o.matches && verified == o.verified;
  }
};

std::vector<int> Flatten(const IntMatrix& m) {
  std::vector<int> v;
  for (int r = 0; r < m.height; ++r) v.insert(v.end(), m[r], m[r] + m.width);
  return v;
}

// Every pair verified on a pool of `threads` with asynchronous writes, then
// every record read back from the files.
std::vector<ReadBack> VerifyAll(int threads) {
  platform::SeedRand15(5);
  pairtest::TempFolder folder;
  FakeImage images[kImages];
  BuildViews(images, folder.path());
  std::vector<std::unique_ptr<ImagePair>> pairs;
  for (int i = 0; i < kImages; ++i) {
    for (int j = i + 1; j < kImages; ++j) {
      pairs.push_back(std::make_unique<ImagePair>(images[i].AsImage(), images[j].AsImage()));
      pairtest::TwoViewScene::MatchIdentity(*pairs.back(), MatchCount(i, j));
    }
  }
  FeatureSettings& settings = GetFeatureSettings();
  const int asynchronous = settings.asynchronousWrite;
  settings.asynchronousWrite = 1;
  {
    MatchingPool pool(threads);
    for (auto& pair : pairs) {
      pair->SavePutativeMatches(0);
      pool.Enqueue(pair.get(), kPairVerify);
    }
    pool.WaitIdle();
  }
  FlushMatchRecords();
  settings.asynchronousWrite = asynchronous;

  std::vector<ReadBack> records;
  for (int i = 0, at = 0; i < kImages; ++i) {
    MatchFile file(images[i].basePath);
    for (int j = i + 1; j < kImages; ++j, ++at) {
      ReadBack r;
      IntMatrix m;
      r.putative = file.ReadPutativeMatches(images[j].basePath, kPoints, nullptr, m);
      r.matches = Flatten(m);
      // The geometry as a later run loads the pair: from its second
      // image's file.
      PairGeometry read;
      IntMatrix inliers;
      MatchFile(images[j].basePath).ReadGeometryMirrored(images[i].basePath, kPoints, read, inliers);
      const PairGeometry& computed = pairs[at]->geometry;
      r.verified = read.fInliers > 0;
      r.geometryAsComputed = std::memcmp(&read, &computed, sizeof computed) == 0;
      r.inliersAsCounted = !r.verified || (inliers.height == 2 && inliers.width == computed.fInliers);
      records.push_back(std::move(r));
    }
  }
  return records;
}

TEST(MatchingPoolStress, EightWorkersAndTheSaverWriteWhatOneThreadWrites) {
  pairtest::UseFakeImages fake;
  pairtest::LogCapture log;
  const std::vector<ReadBack> one = VerifyAll(1);
  const std::vector<ReadBack> eight = VerifyAll(8);
  ASSERT_EQ(one.size(), size_t(kImages * (kImages - 1) / 2));
  ASSERT_EQ(eight.size(), one.size());
  int verified = 0, unverified = 0;
  for (int i = 0, at = 0; i < kImages; ++i) {
    for (int j = i + 1; j < kImages; ++j, ++at) {
      SCOPED_TRACE("pair " + std::to_string(i) + " " + std::to_string(j));
      EXPECT_EQ(one[at].putative, MatchCount(i, j));
      EXPECT_TRUE(eight[at] == one[at]);
      for (const ReadBack* r : {&one[at], &eight[at]}) {
        EXPECT_TRUE(r->geometryAsComputed);
        EXPECT_TRUE(r->inliersAsCounted);
      }
      ++(one[at].verified ? verified : unverified);
    }
  }
  // Both kinds of record are in the comparison.
  EXPECT_GT(verified, 200);
  EXPECT_GT(unverified, 0);
}

}  // namespace
