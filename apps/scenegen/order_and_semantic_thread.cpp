/*
 * Puts the shots of a dataset in an order where neighbours resemble each other, and gives each
 * shot a running value along that order. A run first fills a cache with colour signatures, camera
 * and depth per photo, then sets the order weights, builds a matrix of pair distances, groups
 * close shots into clusters and chains them. It then sets the semantic weights and adds up the
 * distances between consecutive shots. Cache and weights are shared by all runs in the process, so
 * a run holds one lock from start to end. Results leave through signals, and an interruption ends
 * the run without the results still due.
 */
#include "apps/scenegen/order_and_semantic_thread.h"

#include "platform/thread_count.h"
#include "platform/worker_pool.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// time, histogram, grid, direction, position, depth, offset
float distanceWeights[7] = {0, 0, 0, 0, 0, 0, 0};
// Indexed by row, not by path. It outlives the thread objects, so a later run over the same list
// need not decode the photos again.
QVector<ShotFeatures> featureCache;
// Held for a whole run: the cache and the weights are one run's at a time.
QMutex runLock;
// Atomic because pool workers decode photos at the same time and each one increments it.
std::atomic<int> photoReads{0};

constexpr int kHistogramLength = 16, kHistogramStep = 4;
constexpr int kGridLength = 48, kGridStep = 3;
constexpr int kHistogramColours = kHistogramLength / kHistogramStep;
constexpr int kGridColours = kGridLength / kGridStep;

// The integer part of a double; not finite counts 0 and a huge value is
// clamped, so no conversion is undefined.
int truncated(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}
int clampToInt(int64_t v) { return int(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX)); }

// exp(e ln |b|) in single precision, as the colour formulas are defined.
float power(float base, float exponent) { return std::exp(exponent * std::log(std::fabs(base))); }

// Only the low eight bits of each value count, so a pixel count of 300 is taken as 44. Grid
// averages already lie in 0 to 255 and pass unchanged.
void labOf(const int* v, float* lab) {
  float xyz[3];
  srgbToXyz(float(unsigned(v[0]) & 255u), float(unsigned(v[1]) & 255u), float(unsigned(v[2]) & 255u), xyz);
  xyzToLab(xyz, lab);
}

// The Lab colours a signature compares, computed once per shot.
struct SignatureColours {
  float histogram[kHistogramColours][3];
  float grid[kGridColours][3];
};

// Converting once per shot keeps the costly colour formulas out of the pair loop: 1000 shots need
// 1000 conversions instead of two for each of 499500 pairs.
SignatureColours signatureColours(const ShotFeatures& f) {
  SignatureColours c;
  for (int i = 0; i < kHistogramColours; ++i) labOf(f.histogram + i * kHistogramStep, c.histogram[i]);
  for (int i = 0; i < kGridColours; ++i) labOf(f.grid + i * kGridStep, c.grid[i]);
  return c;
}

float colourDistance(const float (*a)[3], const float (*b)[3], int colours) {
  float sum = 0;
  for (int i = 0; i < colours; ++i) sum += labDistance(a[i], b[i]);
  // Ten times the mean colour distance, but at least 1: four colours that each differ by 2 sum to
  // 8 and give 20. Keep this the same as signatureDistance, or the matrix and shotDistance will
  // disagree.
  const float d = sum * 10.0f / float(colours);
  return d < 1.0f ? 1.0f : d;
}

// Whole seconds from a to b (toward zero), as QDateTime::secsTo counts them,
// from the times in milliseconds since the epoch.
int timeTerm(int64_t aMs, int64_t bMs) {
  const int64_t s = (bMs - aMs) / 1000;
  // Three seconds forward give 300; no difference or a step back gives 1. The result therefore
  // depends on which shot comes first.
  const double scaled = double(s) * 100.0;
  return scaled > 0 ? truncated(scaled) : 1;
}

// A shot without a valid time counts as taken at the epoch.
int64_t millisecondsOf(const ShotFeatures& f) { return f.time.isValid() ? f.time.toMSecsSinceEpoch() : 0; }

// The colour terms come in ready made, so the matrix can use its precomputed colours while
// shotDistance works from the raw signatures. The result can be 0.
int distanceOf(const ShotFeatures& a, const ShotFeatures& b, int64_t aMs, int64_t bMs, float histogram, float grid) {
  const float* w = distanceWeights;
  const int T = timeTerm(aMs, bMs);
  const int H = truncated(histogram);
  const int G = truncated(grid);
  const int A = directionDistance(a.direction, b.direction);
  const int P = positionDistance(a.position, b.position);
  // The fraction is dropped before weighting: depths 2.7 and 1.2 differ by 1.5 and count as 1, and
  // differences below 1 count as 0.
  const int D = truncated(std::fabs(double(a.depth) - double(b.depth)));
  // Float addition depends on grouping, so rearranging these terms can change the truncated
  // distance and with it the order.
  const float sum = float(D) * w[5] + (float(T) * w[0] + float(H) * w[1] + float(G) * w[2] + float(A) * w[3] +
                                       float(P) * w[4]) + w[6];
  return truncated(sum);
}

// Shots chained within one cluster from its member at position start.
void chainCluster(const std::vector<int>& members, int start, const std::vector<int>& d, int n,
                  std::vector<bool>* visited, QVector<int>* order) {
  int current = start;
  (*visited)[members[current]] = true;
  order->append(members[current]);
  const int m = int(members.size());
  for (int left = m - 1; left > 0; --left) {
    // Greedy step to the nearest unvisited member. The scan starts just after the current position
    // and wraps round, and the strict comparison lets the first of equals win: from position 2 of
    // 4 it tries 3, 0, 1.
    int best = -1;
    for (int step = 1; step < m; ++step) {
      const int p = (current + step) % m;
      if ((*visited)[members[p]]) continue;
      if (best < 0 || d[members[current] * n + members[p]] < d[members[current] * n + members[best]]) best = p;
    }
    current = best;
    (*visited)[members[current]] = true;
    order->append(members[current]);
  }
}

}  // namespace

// Weights are scaled to sum to 1, so 1, 1 and 2 with the rest zero become 0.25, 0.25 and 0.5. A
// sum of zero sets them all to 0. Nothing is locked here; run calls this while holding runLock.
void setDistanceWeights(float time, float histogram, float grid, float direction, float position, float depth,
                        float offset) {
  const float w[7] = {time, histogram, grid, direction, position, depth, offset};
  float sum = 0;
  for (float v : w) sum += v;
  for (int i = 0; i < 7; ++i) distanceWeights[i] = sum != 0 ? w[i] / sum : 0.0f;
}

void srgbToXyz(float r, float g, float b, float* xyz) {
  float c[3] = {r, g, b};
  for (float& v : c) {
    v /= 255.0f;
    // Undoes the sRGB transfer curve, which is linear near black and a power law above the
    // threshold.
    v = v > 0.04045f ? power((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
    v *= 100.0f;
  }
  xyz[0] = c[0] * 0.4124f + c[1] * 0.3576f + c[2] * 0.1805f;
  xyz[1] = c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f;
  xyz[2] = c[0] * 0.0193f + c[1] * 0.1192f + c[2] * 0.9505f;
}

// The divisors are the reference white, so white gives t = 1 and L = 100 with a and b at 0, while
// black gives 16/116 and L = 0.
void xyzToLab(const float* xyz, float* lab) {
  float t[3] = {xyz[0] / 95.047f, xyz[1] / 100.0f, xyz[2] / 108.883f};
  for (float& v : t) v = v > 0.008856f ? power(v, 1.0f / 3.0f) : 7.787f * v + 16.0f / 116.0f;
  lab[0] = 116.0f * t[1] - 16.0f;
  lab[1] = 500.0f * (t[0] - t[1]);
  lab[2] = 200.0f * (t[1] - t[2]);
}

float labDistance(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// Needs a step of at least 3, because labOf reads three values at each position. Identical
// signatures give 1, not 0.
float signatureDistance(const int* p, const int* q, int length, int step) {
  float sum = 0;
  for (int k = 0; k < length; k += step) {
    float a[3], b[3];
    labOf(p + k, a);
    labOf(q + k, b);
    sum += labDistance(a, b);
  }
  const float d = sum * 10.0f / float(length / step);
  return d < 1.0f ? 1.0f : d;
}

int directionDistance(const float* a, const float* b) {
  float u[3] = {a[0], a[1], a[2]}, v[3] = {b[0], b[1], b[2]};
  // The braces hold pointers to the local copies, so normalising leaves the caller's vectors
  // alone. A zero vector stays zero instead of being divided by 0.
  for (float* w : {u, v}) {
    const float norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (norm > 0)
      for (int i = 0; i < 3; ++i) w[i] /= norm;
  }
  // Equal directions give 0, raised to 1 below; perpendicular ones give 9000 and opposite ones
  // 18000. A zero vector counts as perpendicular.
  const float x = (1.0f - (u[0] * v[0] + u[1] * v[1] + u[2] * v[2])) * 0.5f * 18000.0f;
  return truncated(std::max(x, 1.0f));
}

int positionDistance(const float* a, const float* b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return truncated(std::max(std::sqrt(d0 * d0 + d1 * d1 + d2 * d2), 1.0f));
}

// Uses whichever weights were set last, so call setDistanceWeights first.
int shotDistance(const ShotFeatures& a, const ShotFeatures& b) {
  return distanceOf(a, b, millisecondsOf(a), millisecondsOf(b),
                    signatureDistance(a.histogram, b.histogram, kHistogramLength, kHistogramStep),
                    signatureDistance(a.grid, b.grid, kGridLength, kGridStep));
}

QVector<int> computeShotOrder(const QVector<ShotFeatures>& features) {
  const int n = features.size();
  // Fewer than two shots have no pairs, and the mean below would divide by zero.
  if (n < 2) return n == 1 ? QVector<int>{0} : QVector<int>();
  std::vector<SignatureColours> colours;
  colours.reserve(size_t(n));
  for (const ShotFeatures& f : features) colours.push_back(signatureColours(f));

  std::vector<int64_t> ms(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ms[size_t(i)] = millisecondsOf(features[i]);
  // Rows on all cores: each entry depends only on its pair, so the matrix
  // does not depend on the thread count.
  std::vector<int> d(size_t(n) * size_t(n), 0);
  std::atomic<bool> stopped{false};
  // Taken before the pool starts, because on a worker currentThread would name the worker and not
  // the thread that is asked to stop.
  QThread* const caller = QThread::currentThread();
  platform::WorkerPool pool(platform::DefaultThreadCount());
  pool.For(n, 8, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      if (caller->isInterruptionRequested()) stopped = true;
      if (stopped) return;
      // Only pairs with j above i are computed, and each row is written by the one worker that has
      // it, so the matrix needs no lock. The time term thus runs from the lower row to the higher.
      for (int j = i + 1; j < n; ++j)
        d[size_t(i) * n + j] = std::max(
            1, distanceOf(features[i], features[j], ms[size_t(i)], ms[size_t(j)],
                          colourDistance(colours[i].histogram, colours[j].histogram, kHistogramColours),
                          colourDistance(colours[i].grid, colours[j].grid, kGridColours)));
    }
  });
  // The matrix may be incomplete here, so no order is derived from it.
  if (stopped) return {};
  int64_t sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      // Mirrored because the clustering and chaining below look up pairs in either direction.
      d[size_t(j) * n + i] = d[size_t(i) * n + j];
      sum += d[size_t(i) * n + j];
    }
  const int64_t pairs = int64_t(n) * (n - 1) / 2;
  // A third of the mean distance, in whole numbers: pairs of 10, 20 and 60 have mean 30 and
  // threshold 10. If all weights are zero, each pair is 1 and the threshold 0, so no shots are
  // grouped and the result is plain row order.
  const int64_t threshold = sum / pairs / 3;

  std::vector<int> cluster(size_t(n), -1);
  std::vector<std::vector<int>> clusters;
  // The first unassigned row seeds a cluster and takes the free rows closer to it than the
  // threshold. Only the distance to the seed counts, so two members may lie further apart than
  // that. With a threshold of 10, a row at exactly 10 stays out.
  for (int i = 0; i < n; ++i) {
    if (cluster[i] >= 0) continue;
    const int c = int(clusters.size());
    clusters.push_back({i});
    cluster[i] = c;
    for (int j = 0; j < n; ++j) {
      if (j == i || cluster[j] >= 0 || d[size_t(i) * n + j] >= threshold) continue;
      cluster[j] = c;
      clusters[c].push_back(j);
    }
  }

  QVector<int> order;
  order.reserve(n);
  std::vector<bool> visited(size_t(n), false), chained(clusters.size(), false);
  // The largest cluster opens the order, the earliest one on a tie, and its chain begins at its
  // seed.
  int first = 0;
  for (int c = 1; c < int(clusters.size()); ++c)
    if (clusters[c].size() > clusters[first].size()) first = c;
  chained[first] = true;
  chainCluster(clusters[first], 0, d, n, &visited, &order);
  // Each round looks from the last shot placed to the clusters still open and enters the nearest
  // one at its nearest member. Clusters are disjoint and chained once, so each row appears exactly
  // once in the order.
  for (size_t done = 1; done < clusters.size(); ++done) {
    const int last = order.back();
    int bestCluster = -1, bestMember = 0, bestDistance = 0;
    for (int c = 0; c < int(clusters.size()); ++c) {
      if (chained[c]) continue;
      int member = 0;
      for (int p = 1; p < int(clusters[c].size()); ++p)
        if (d[size_t(last) * n + clusters[c][p]] < d[size_t(last) * n + clusters[c][member]]) member = p;
      const int distance = d[size_t(last) * n + clusters[c][member]];
      if (bestCluster < 0 || distance < bestDistance) {
        bestCluster = c;
        bestMember = member;
        bestDistance = distance;
      }
    }
    chained[bestCluster] = true;
    chainCluster(clusters[bestCluster], bestMember, d, n, &visited, &order);
  }
  return order;
}

// The value is the distance travelled along the order, stored by row: order 2, 0, 1 with steps 5
// and 3 gives row 2 the value 0, row 0 the value 5 and row 1 the value 8. An empty order gives all
// zeros.
QVector<int> computeSemanticValues(const QVector<ShotFeatures>& features, const QVector<int>& order) {
  QVector<int> values(features.size(), 0);
  if (order.isEmpty()) return values;
  // Summed in 64 bits and clamped only when stored, so a long order cannot wrap round.
  int64_t value = 0;
  values[order[0]] = 0;
  for (int k = 1; k < order.size(); ++k) {
    value += shotDistance(features[order[k - 1]], features[order[k]]);
    values[order[k]] = clampToInt(value);
  }
  return values;
}

namespace {

QImage photoPixels(const QString& path) {
  ++photoReads;
  // The scan lines are later read as QRgb, which this 32-bit format guarantees. A photo that
  // cannot be read stays a null image and yields all-zero signatures.
  return QImage(path).convertToFormat(QImage::Format_RGB32);
}

void histogramOf(const QImage& image, int* histogram) {
  std::fill(histogram, histogram + 64, 0);
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // Two bits per channel give 64 bins: red 200, green 100, blue 30 fall in 3, 1 and 0, so bin 3
    // * 16 + 1 * 4 + 0 = 52. The caller's array must hold 64 entries.
    for (int x = 0; x < image.width(); ++x)
      ++histogram[(qRed(line[x]) / 64) * 16 + (qGreen(line[x]) / 64) * 4 + qBlue(line[x]) / 64];
  }
}

void gridOf(const QImage& image, int columns, int rows, int* grid) {
  std::fill(grid, grid + columns * rows * 3, 0);
  if (image.isNull()) return;
  const int w = image.width(), h = image.height();
  // With 4 columns the width is rounded up: 10 pixels give cells of 3, 3, 3 and 1, the last one
  // cut at the edge. Sums are still divided by the full cell area.
  const int cw = (w + 3) / columns, ch = (h + 3) / rows;
  const int64_t area = int64_t(cw) * ch;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      int64_t sums[3] = {0, 0, 0};  // blue, green, red
      for (int y = r * ch; y < std::min((r + 1) * ch, h); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = c * cw; x < std::min((c + 1) * cw, w); ++x) {
          sums[0] += qBlue(line[x]);
          sums[1] += qGreen(line[x]);
          sums[2] += qRed(line[x]);
        }
      }
      // The area is 0 when the image is too small for the grid, and such cells are set to 0
      // instead of dividing by it.
      for (int k = 0; k < 3; ++k) grid[(r * columns + c) * 3 + k] = area > 0 ? int(sums[k] / area) : 0;
    }
  }
}

// What a run keeps of a photo: both signatures from one decoding.
void readPhotoFeatures(ShotFeatures* f) {
  const QImage image = photoPixels(f->path);
  histogramOf(image, f->histogram);
  gridOf(image, 4, 4, f->grid);
}

}  // namespace

void colourHistogram(const QString& path, int* histogram) { histogramOf(photoPixels(path), histogram); }

void colourGrid(const QString& path, int columns, int rows, int* grid) {
  gridOf(photoPixels(path), columns, rows, grid);
}

QDateTime shotTime() { return QDateTime::currentDateTime(); }

// The twelve weights are two sets of six, p0 to p5 for the order and p6 to p11 for the semantic
// values. Each set is rearranged to match the arguments of setDistanceWeights: p4 and p5, the
// histogram and grid weights, move up behind p0. The offset is 0 in both.
OrderAndSemanticThread::OrderAndSemanticThread(const QStringList& paths, const QVector<qel::Shot>& shots,
                                               const QVector<float>& depths, float p0, float p1, float p2, float p3,
                                               float p4, float p5, float p6, float p7, float p8, float p9, float p10,
                                               float p11)
    : paths_(paths),
      shots_(shots),
      depths_(depths),
      orderWeights_{p0, p4, p5, p1, p2, p3, 0},
      semanticWeights_{p6, p10, p11, p7, p8, p9, 0} {}

// Waits for a run in progress to end. The lock is not recursive, so calling this from the run's
// own thread would block forever.
QVector<ShotFeatures> OrderAndSemanticThread::cachedFeatures() {
  QMutexLocker lock(&runLock);
  return featureCache;
}

int OrderAndSemanticThread::photosRead() { return photoReads; }

void OrderAndSemanticThread::run() {
  QMutexLocker lock(&runLock);
  emit featuresProgress(0);
  emit orderProgress(0);
  emit semanticProgress(0);
  const int n = paths_.size();
  // Photos not in the cache are decoded a block at a time on all cores;
  // progress then counts the shots of each finished block.
  platform::WorkerPool pool(platform::DefaultThreadCount());
  // Two photos per pool thread, so 4 threads give blocks of 8. An interruption is noticed between
  // blocks, and blocks already finished stay in the cache for the next run.
  const int block = std::max(1, pool.Threads() * 2);
  for (int start = 0; start < n; start += block) {
    if (isInterruptionRequested()) return;
    const int end = std::min(n, start + block);
    std::vector<ShotFeatures> read(size_t(end - start));
    std::vector<bool> needed(size_t(end - start), false);
    for (int i = start; i < end; ++i) {
      // A cached entry counts only if the same path stands in the same row, so inserting a photo
      // at the top makes the rows it shifts decode again.
      needed[size_t(i - start)] = !(i < featureCache.size() && featureCache[i].path == paths_[i]);
      read[size_t(i - start)].path = paths_[i];
    }
    // Workers fill their own element of read and only look at needed, whose packed bits could not
    // be written from several threads. The cache itself is changed on this thread alone.
    pool.Run(end - start, [&](int j) {
      if (needed[size_t(j)]) readPhotoFeatures(&read[size_t(j)]);
    });
    for (int i = start; i < end; ++i) {
      if (needed[size_t(i - start)]) {
        // What comes from the photo, and when it was first seen, stays cached.
        ShotFeatures& f = read[size_t(i - start)];
        f.time = shotTime();
        // Rows are handled in ascending order, so when row i is not cached yet the cache holds
        // exactly i entries and append puts it in the right place.
        if (i < featureCache.size())
          featureCache[i] = f;
        else
          featureCache.append(f);
      }
      // The camera and depth are this run's: the same photos may come back
      // with new cameras.
      ShotFeatures& f = featureCache[i];
      // Rows beyond the given shots or depths get the default camera and depth 0.
      const qel::Shot shot = i < shots_.size() ? shots_[i] : qel::Shot();
      for (int k = 0; k < 3; ++k) {
        f.direction[k] = shot.rotation(k, 2);
        f.position[k] = shot.position[k];
      }
      f.depth = i < depths_.size() ? depths_[i] : 0.0f;
      emit featuresProgress(truncated(double(i + 1) / double(n) * 100.0));
    }
  }
  // Drops the entries left over from a longer earlier list; by now the cache has at least n.
  featureCache.resize(n);

  const float* o = orderWeights_;
  setDistanceWeights(o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
  const QVector<int> order = computeShotOrder(featureCache);
  // An interrupted computeShotOrder returns an empty order, which must not be sent out as a
  // result.
  if (isInterruptionRequested()) return;
  emit newOrder(order);
  emit orderProgress(100);

  const float* s = semanticWeights_;
  // Replaces the order weights, so this must come after computeShotOrder and before
  // computeSemanticValues.
  setDistanceWeights(s[0], s[1], s[2], s[3], s[4], s[5], s[6]);
  emit newSemantic(computeSemanticValues(featureCache, order));
  emit semanticProgress(100);
}
