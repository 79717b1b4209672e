/*
 * Pins the numbers behind the browsing order, from the distance of two shots and its colour
 * functions, through clustering and accumulation, up to whole thread runs. The distance weights
 * are process-wide, so each test that measures distances directly sets them first. The run tests
 * start real threads and collect their signals with spies. They use positions to decide the order,
 * which keeps the expected results small enough to work out by hand, and the photo cache left by
 * one run is what the next run is checked against.
 */
#include "apps/scenegen/order_and_semantic_thread.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cmath>
#include <limits>

namespace {

ShotFeatures at(float x, float y = 0, float z = 0) {
  ShotFeatures f;
  f.time = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0));
  f.position[0] = x;
  f.position[1] = y;
  f.position[2] = z;
  return f;
}

// Each row changes one feature or one weight against the same reference shot, so a wrong result
// points to a single term. Identical shots give 1, not 0, for the time, direction and signature
// terms. Time counts only forward, at 100 per second: 3 seconds later gives 300, 3 seconds earlier
// gives 1. Directions count hundredths of a degree, so 180 degrees give 18000.
TEST(ShotDistance, TermsAndWeightsAsDefined) {
  const ShotFeatures same = at(0);
  ShotFeatures later = same, opposite = same, apart = same, deeper = same, far = same, nanDepth = same;
  later.time = same.time.addSecs(3);
  later.direction[2] = 0;
  for (ShotFeatures* f : {&opposite}) f->direction[2] = -1;
  const_cast<ShotFeatures&>(same).direction[2] = 1;
  // These copies start with a zero direction and get the reference shot's z of 1, so each differs
  // from it in one feature only.
  for (ShotFeatures* f : {&later, &apart, &deeper, &far, &nanDepth}) f->direction[2] = 1;
  apart.position[0] = 3;
  apart.position[1] = 4;
  deeper.depth = 7.9f;
  // Far beyond the range of int, yet its square, 1e36, still fits a float, so the row tests the
  // clamp on a finite distance.
  far.position[0] = 1e18f;
  nanDepth.depth = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  // The rows hold references to the shots above, not copies. The weights follow
  // setDistanceWeights, whose order differs from that of the thread's constructor.
  const struct {
    const char* name;
    float w[7];  // time, histogram, grid, direction, position, depth, offset
    const ShotFeatures& a;
    const ShotFeatures& b;
    int distance;
  } cases[] = {
      {"identical, time only", {1, 0, 0, 0, 0, 0, 0}, same, same, 1},
      {"weights normalised", {2, 0, 0, 0, 0, 0, 0}, same, same, 1},
      {"identical, six equal weights", {1, 1, 1, 1, 1, 1, 0}, same, same, 0},
      {"b three seconds later", {1, 0, 0, 0, 0, 0, 0}, same, later, 300},
      {"b earlier", {1, 0, 0, 0, 0, 0, 0}, later, same, 1},
      {"opposite directions", {0, 0, 0, 1, 0, 0, 0}, same, opposite, 18000},
      {"equal directions", {0, 0, 0, 1, 0, 0, 0}, same, same, 1},
      {"positions 3-4-5", {0, 0, 0, 0, 1, 0, 0}, same, apart, 5},
      {"depths 0 and 7.9", {0, 0, 0, 0, 0, 1, 0}, same, deeper, 7},
      {"identical signatures", {0, 1, 1, 0, 0, 0, 0}, same, same, 1},
      {"offset only", {0, 0, 0, 0, 0, 0, 1}, same, apart, 1},
      {"weights summing to 0", {1, 0, 0, 0, -1, 0, 0}, same, apart, 0},
      {"a depth that is not a number", {0, 0, 0, 0, 0, 1, 0}, same, nanDepth, 0},
      {"a huge distance is clamped", {0, 0, 0, 0, 1, 0, 0}, same, far, INT_MAX},
      {"an infinite weight counts 0", {inf, 0, 0, 0, 0, 0, 0}, same, same, 0},
  };
  for (const auto& c : cases) {
    // All seven weights are replaced for each row, so none carries over from the row before.
    setDistanceWeights(c.w[0], c.w[1], c.w[2], c.w[3], c.w[4], c.w[5], c.w[6]);
    EXPECT_EQ(shotDistance(c.a, c.b), c.distance) << c.name;
  }
}

// Channels run from 0 to 255 and XYZ is scaled so that white has Y = 100, which gives L = 116 * 1
// - 16 = 100 with a and b near 0.
TEST(ShotDistance, ColoursInLab) {
  float xyz[3], lab[3];
  srgbToXyz(255, 255, 255, xyz);
  EXPECT_NEAR(xyz[0], 95.05, 0.01);
  EXPECT_NEAR(xyz[1], 100.0, 0.01);
  xyzToLab(xyz, lab);
  EXPECT_NEAR(lab[0], 100.0, 0.01);
  EXPECT_NEAR(lab[1], 0.0, 0.05);
  srgbToXyz(0, 0, 0, xyz);
  xyzToLab(xyz, lab);
  EXPECT_NEAR(lab[0], 0.0, 1e-3);
  const float black[3] = {0, 0, 0}, white[3] = {100, 0, 0};
  EXPECT_FLOAT_EQ(labDistance(black, white), 100.0f);
  // Values count modulo 256: 256 is black, and black against white is
  // 100 per colour, times 10, over the colours compared.
  int p[16] = {}, q[16] = {};
  // A step of 4 makes four colours of 16 values; the first three values of each are its channels
  // and the fourth stays 0.
  for (int k = 0; k < 16; k += 4) {
    p[k] = p[k + 1] = p[k + 2] = 256;
    q[k] = q[k + 1] = q[k + 2] = 255;
  }
  // Four colours at 100 each, times 10, over 4 gives 1000.
  EXPECT_NEAR(signatureDistance(p, q, 16, 4), 1000.0f, 0.5f);
  // Equal signatures give the lower bound 1, in line with the identical rows of the distance
  // table.
  EXPECT_EQ(signatureDistance(p, p, 16, 4), 1.0f);
}

TEST(ShotOrder, ClustersChainedByNearestNeighbours) {
  // Only position counts, so the distances below are plain lengths cut to whole numbers: from (0,
  // 0) to (1, 29.99) is 30.007, which counts as 30.
  setDistanceWeights(0, 0, 0, 0, 1, 0, 0);
  // D01 = 2, D02 = D12 = 30: threshold 6, clusters {0, 1} and {2}.
  const QVector<ShotFeatures> three = {at(0), at(2), at(1, 29.99f)};
  EXPECT_EQ(computeShotOrder(three), (QVector<int>{0, 1, 2}));
  // The first shot starts at 0, the next adds 2 and the last adds 30, giving 32.
  EXPECT_EQ(computeSemanticValues(three, {0, 1, 2}), (QVector<int>{0, 2, 32}));

  // The largest cluster comes first; the lone far shot last.
  const QVector<ShotFeatures> four = {at(100), at(0), at(1), at(2)};
  const QVector<int> order = computeShotOrder(four);
  EXPECT_EQ(order, (QVector<int>{1, 2, 3, 0}));
  // Values are indexed by shot, not by place in the order. Along 1, 2, 3, 0 the sums are 0, 1, 2
  // and 2 + 98 = 100, and the 100 belongs to shot 0.
  EXPECT_EQ(computeSemanticValues(four, order), (QVector<int>{100, 0, 1, 2}));

  // One shot or none leaves no pair to measure, and both must still give a valid result.
  EXPECT_EQ(computeShotOrder({at(5)}), (QVector<int>{0}));
  EXPECT_TRUE(computeShotOrder({}).isEmpty());
  EXPECT_EQ(computeSemanticValues({at(5)}, {0}), (QVector<int>{0}));
}

// The photos are saved as PNG because it is lossless; the exact bin counts and cell means below
// depend on unchanged colours.
TEST(ShotFeatureBuilders, HistogramAndGridOfAPhoto) {
  QTemporaryDir dir;
  QImage halves(8, 4, QImage::Format_RGB32);
  halves.fill(QColor(255, 0, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x) halves.setPixel(x, y, qRgb(0, 0, 255));
  const QString path = dir.filePath("halves.png");
  ASSERT_TRUE(halves.save(path));
  int histogram[64], grid[48];
  colourHistogram(path, histogram);
  // A bin is (red / 64) * 16 + (green / 64) * 4 + blue / 64, so pure red falls into 3 * 16 = 48
  // and pure blue into 3. Each half has 4 x 4 = 16 pixels.
  EXPECT_EQ(histogram[48], 16) << "red";
  EXPECT_EQ(histogram[3], 16) << "blue";
  colourGrid(path, 4, 4, grid);
  // Cells are 2 x 1 here; each holds (blue, green, red).
  EXPECT_EQ(grid[0], 0);
  EXPECT_EQ(grid[2], 255);
  // Cells run row by row with three values each, so this is the last cell of the top row, in the
  // blue half.
  EXPECT_EQ(grid[3 * 3 + 0], 255);
  EXPECT_EQ(grid[3 * 3 + 2], 0);

  // Cells cut by the border are divided by the whole cell's area.
  QImage white(5, 5, QImage::Format_RGB32);
  white.fill(Qt::white);
  const QString whitePath = dir.filePath("white.png");
  ASSERT_TRUE(white.save(whitePath));
  // Five pixels over four cells round up to cells of 2 x 2. The third column holds only pixel
  // column 4, so its mean is 255 * 2 / 4 = 127, and the fourth starts at pixel 6, past the edge.
  colourGrid(whitePath, 4, 4, grid);
  EXPECT_EQ(grid[0], 255);
  EXPECT_EQ(grid[2 * 3], 127) << "one column of two";
  EXPECT_EQ(grid[3 * 3], 0) << "outside the photo";
  EXPECT_EQ(grid[(2 * 4 + 0) * 3], 127) << "one row of two";

  // Both arrays still hold values from the photos above, so the zeros show that a failed read
  // clears them.
  colourHistogram(dir.filePath("missing.jpg"), histogram);
  colourGrid(dir.filePath("missing.jpg"), 4, 4, grid);
  for (int v : histogram) EXPECT_EQ(v, 0);
  for (int v : grid) EXPECT_EQ(v, 0);
}

qel::Shot cameraAt(float x) {
  qel::Shot s;
  s.position[0] = x;
  return s;
}

// Runs a thread to its end and gives its order and semantic values.
struct RunResult {
  // Both stay empty unless their signal came exactly once, so a missing or repeated signal fails
  // the caller's comparison.
  QVector<int> order, semantic;
  QList<int> featuresProgress;
};
// The spies are attached before the start so that no signal is missed. They record in the emitting
// thread itself, so everything is there once wait returns, although no event loop runs here.
RunResult runThread(OrderAndSemanticThread& thread) {
  QSignalSpy order(&thread, &OrderAndSemanticThread::newOrder);
  QSignalSpy semantic(&thread, &OrderAndSemanticThread::newSemantic);
  QSignalSpy features(&thread, &OrderAndSemanticThread::featuresProgress);
  thread.start();
  EXPECT_TRUE(thread.wait(20000));
  RunResult r;
  if (order.size() == 1) r.order = order[0][0].value<QVector<int>>();
  if (semantic.size() == 1) r.semantic = semantic[0][0].value<QVector<int>>();
  for (const QList<QVariant>& args : features) r.featuresProgress << args[0].toInt();
  return r;
}

TEST(OrderAndSemanticRuns, ReuseCachedPhotosWithThisRunsCameras) {
  qRegisterMetaType<QVector<int>>("QVector<int>");
  QTemporaryDir dir;
  QStringList photos;
  for (int i = 0; i < 3; ++i) {
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(QColor(40 * i, 100, 200 - 50 * i));
    photos << dir.filePath(QStringLiteral("p%1.png").arg(i));
    ASSERT_TRUE(image.save(photos.last()));
  }
  // Order by position only (p2), semantic by position too (p8).
  OrderAndSemanticThread first(photos, {cameraAt(0), cameraAt(2), cameraAt(50)}, {1, 1, 1}, 0, 0, 1, 0, 0, 0, 0,
                               0, 1, 0, 0, 0);
  // The counter covers the whole process, so only its change across a run means anything.
  const int readsBefore = OrderAndSemanticThread::photosRead();
  RunResult r = runThread(first);
  EXPECT_EQ(r.order, (QVector<int>{0, 1, 2}));
  // The steps are 2 and 48, so the sums are 0, 2 and 50.
  EXPECT_EQ(r.semantic, (QVector<int>{0, 2, 50}));
  EXPECT_EQ(r.featuresProgress, (QList<int>{0, 33, 66, 100}));
  EXPECT_GT(OrderAndSemanticThread::photosRead(), readsBefore);
  const QVector<ShotFeatures> cached = OrderAndSemanticThread::cachedFeatures();
  ASSERT_EQ(cached.size(), 3);
  // Photo 1 is filled with (40, 100, 150), which falls into bin 0 + 4 + 2 = 6 with all of its 192
  // pixels.
  EXPECT_EQ(cached[1].histogram[(40 / 64) * 16 + (100 / 64) * 4 + 150 / 64], 16 * 12);

  // The photos are gone: a second run with other cameras and weights reads
  // none, yet orders by the new cameras.
  for (const QString& p : photos) QFile::remove(p);
  const int reads = OrderAndSemanticThread::photosRead();
  OrderAndSemanticThread second(photos, {cameraAt(50), cameraAt(2), cameraAt(0)}, {1, 1, 1}, 0, 0, 1, 0, 0, 0, 0,
                                0, 0, 1, 0, 0);
  r = runThread(second);
  EXPECT_EQ(OrderAndSemanticThread::photosRead(), reads);
  EXPECT_EQ(r.featuresProgress.last(), 100);
  EXPECT_EQ(r.order, (QVector<int>{1, 2, 0})) << "the new cameras' order; the old ones gave 0, 1, 2";
  // Reading the removed photo again would have given zeros, so the full bin shows that the cached
  // features were kept.
  EXPECT_EQ(OrderAndSemanticThread::cachedFeatures()[1].histogram[(40 / 64) * 16 + (100 / 64) * 4 + 150 / 64],
            16 * 12);

  // A shorter list trims the cache.
  OrderAndSemanticThread shorter(photos.mid(0, 2), {cameraAt(0), cameraAt(1)}, {1, 1}, 0, 0, 1, 0, 0, 0, 0, 0, 1,
                                 0, 0, 0);
  r = runThread(shorter);
  EXPECT_EQ(OrderAndSemanticThread::cachedFeatures().size(), 2);
  EXPECT_EQ(r.order, (QVector<int>{0, 1}));
}

// The photos do not exist, so their features are zeros and the camera positions alone decide. The
// lists differ in length, 300 against 3, so a cache shared by both runs at once would show in the
// sizes or the order.
TEST(OrderAndSemanticRuns, TwoRunsAtOnceEachGetTheirOwnResult) {
  qRegisterMetaType<QVector<int>>("QVector<int>");
  QStringList many, few;
  QVector<qel::Shot> manyShots, fewShots;
  for (int i = 0; i < 300; ++i) {
    many << QStringLiteral("/nowhere/m%1.jpg").arg(i);
    manyShots << cameraAt(float(i));
  }
  for (int i = 0; i < 3; ++i) {
    few << QStringLiteral("/nowhere/f%1.jpg").arg(i);
    fewShots << cameraAt(float(10 - i));
  }
  OrderAndSemanticThread a(many, manyShots, QVector<float>(300, 1), 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  OrderAndSemanticThread b(few, fewShots, {1, 1, 1}, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  QSignalSpy orderA(&a, &OrderAndSemanticThread::newOrder), orderB(&b, &OrderAndSemanticThread::newOrder);
  // The second run starts without waiting for the first, so both want the cache and the weights at
  // the same time.
  a.start();
  b.start();
  ASSERT_TRUE(a.wait(30000));
  ASSERT_TRUE(b.wait(30000));
  ASSERT_EQ(orderA.size(), 1);
  ASSERT_EQ(orderB.size(), 1);
  EXPECT_EQ(orderA[0][0].value<QVector<int>>().size(), 300);
  EXPECT_EQ(orderB[0][0].value<QVector<int>>(), (QVector<int>{0, 1, 2}));
}

}  // namespace
