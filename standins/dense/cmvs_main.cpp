// cmvs F maxImages nCPU: groups the exported cameras into clusters of at
// most maxImages targets by the sparse points they share, each with the
// neighbouring views that match best with its targets, and writes them to
// F/clusters.txt. Exit 0, or 2 with a message on standard error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "standins/dense/dense_files.h"

namespace {

constexpr int kNeighbours = 4;

int Fail(const std::string& message) {
  std::fprintf(stderr, "cmvs: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int maxImages = 0, cpus = 0;
  if (argc != 4 || !dense::ParseIntArg(argv[2], &maxImages) || !dense::ParseIntArg(argv[3], &cpus))
    return Fail("usage: cmvs F maxImages nCPU");
  maxImages = std::max(1, maxImages);
  const std::string F = dense::FolderWithSlash(argv[1]);
  dense::Bundle bundle;
  std::string error;
  if (!dense::ReadBundle(F + "bundle.rd.out", &bundle, &error)) return Fail(error);
  const int n = bundle.cameraCount;
  if (n <= 0) return Fail("no cameras in " + F + "bundle.rd.out");
  if (static_cast<double>(n) * n > 1e8) return Fail("too many cameras");

  std::vector<int> shared(static_cast<size_t>(n) * n, 0);
  for (const dense::SparsePoint& p : bundle.points) {
    for (size_t a = 0; a < p.cameras.size(); ++a)
      for (size_t b = a + 1; b < p.cameras.size(); ++b) {
        ++shared[p.cameras[a] * n + p.cameras[b]];
        ++shared[p.cameras[b] * n + p.cameras[a]];
      }
  }
  // Greedy growth in camera order: each cluster takes the free camera that
  // shares most with it until it is full.
  std::vector<char> taken(n, 0);
  std::vector<dense::Cluster> clusters;
  for (int seed = 0; seed < n; ++seed) {
    if (taken[seed]) continue;
    dense::Cluster c;
    c.targets.push_back(seed);
    taken[seed] = 1;
    std::vector<long long> link(n, 0);
    for (int j = 0; j < n; ++j) link[j] = shared[seed * n + j];
    while (static_cast<int>(c.targets.size()) < maxImages) {
      int best = -1;
      for (int j = 0; j < n; ++j) {
        if (!taken[j] && link[j] > 0 && (best < 0 || link[j] > link[best])) best = j;
      }
      if (best < 0) break;
      c.targets.push_back(best);
      taken[best] = 1;
      for (int j = 0; j < n; ++j) link[j] += shared[best * n + j];
    }
    std::sort(c.targets.begin(), c.targets.end());
    c.views = c.targets;
    // Neighbours: the cameras sharing most with the targets, at most
    // kNeighbours per target and half the targets' number in all.
    std::vector<char> in(n, 0);
    for (int t : c.targets) in[t] = 1;
    std::vector<long long> score(n, 0);
    for (int t : c.targets)
      for (int j = 0; j < n; ++j) score[j] += in[j] ? 0 : shared[t * n + j];
    std::vector<int> order;
    for (int j = 0; j < n; ++j) {
      if (score[j] > 0) order.push_back(j);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return score[a] > score[b]; });
    const size_t limit = std::min<size_t>(kNeighbours * c.targets.size(), std::max<size_t>(kNeighbours, c.targets.size() / 2));
    if (order.size() > limit) order.resize(limit);
    c.views.insert(c.views.end(), order.begin(), order.end());
    clusters.push_back(std::move(c));
  }
  if (!dense::WriteClusters(F + "clusters.txt", clusters, &error)) return Fail(error);
  std::printf("cmvs: %zu clusters of at most %d of %d images\n", clusters.size(), maxImages, n);
  return 0;
}
