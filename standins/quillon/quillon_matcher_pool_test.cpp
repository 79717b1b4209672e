// The matcher's own worker pool: one matcher called again and again, its
// pool made again when the thread count changes, gives at every thread
// count the pairs it gives on one. Short enough for the ThreadSanitizer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "standins/quillon/quillon_matcher.h"

namespace {

// b holds a's descriptors with noise among unrelated ones, so that the
// ratio and mutual tests decide many rows.
// Unit descriptor of 512 from 128 values.
void Normalise(const double* v, uint8_t* out) {
  double sum = 0;
  for (int k = 0; k < 128; ++k) sum += v[k] * v[k];
  for (int k = 0; k < 128; ++k) out[k] = static_cast<uint8_t>(std::min(255.0, v[k] * 512 / std::sqrt(sum)));
}

struct Sets {
  int na = 1024, nb = 800;
  std::vector<uint8_t> a, b;
  std::vector<float> la, lb;
  Sets() : a(size_t(na) * 128), b(size_t(nb) * 128), la(2 * size_t(na)), lb(2 * size_t(nb)) {
    std::mt19937 random(11);
    double v[128];
    for (int i = 0; i < na + nb; ++i) {
      for (double& x : v) x = random() % 1024;
      Normalise(v, i < na ? &a[size_t(i) * 128] : &b[size_t(i - na) * 128]);
    }
    for (int i = 0; i < na; i += 3) {
      const int j = (i * 7) % nb;
      for (int k = 0; k < 128; ++k) v[k] = std::max(0.0, a[size_t(i) * 128 + k] + double(random() % 41) - 20);
      Normalise(v, &b[size_t(j) * 128]);
      la[2 * i] = lb[2 * j] = float(j % 100);
      la[2 * i + 1] = lb[2 * j + 1] = float(j / 100);
    }
  }
};

std::vector<int32_t> MatchOnce(quillon::CpuMatcher& m, const Sets& s, bool guided, int mutual) {
  std::vector<int32_t> pairs(2 * size_t(s.na));
  auto* out = reinterpret_cast<int32_t(*)[2]>(pairs.data());
  const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, F[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  const int n = guided ? m.GuidedMatch(s.na, out, I, F, 0.7f, 0.8f, 3.0f, 1e6f, mutual)
                       : m.Match(s.na, out, 0.7f, 0.8f, mutual);
  pairs.resize(2 * size_t(n));
  return pairs;
}

TEST(CpuMatcherPool, EveryThreadCountGivesTheOneThreadPairs) {
  Sets s;
  quillon::CpuMatcher matcher(8192);
  matcher.SetDescriptors(0, s.na, s.a.data(), -1);
  matcher.SetDescriptors(1, s.nb, s.b.data(), -1);
  matcher.SetLocations(0, s.la.data(), 0);
  matcher.SetLocations(1, s.lb.data(), 0);
  const char* saved = std::getenv("MAROVANE_THREADS");
  const std::string keep = saved ? saved : "";
  std::vector<int32_t> expected[2][2];
  for (const char* threads : {"1", "8", "3"}) {
    SCOPED_TRACE(threads);
    setenv("MAROVANE_THREADS", threads, 1);
    for (int guided = 0; guided < 2; ++guided) {
      for (int mutual = 0; mutual < 2; ++mutual) {
        std::vector<int32_t> got = MatchOnce(matcher, s, guided, mutual);
        if (threads[0] == '1') {
          EXPECT_GT(got.size(), 300u);
          expected[guided][mutual] = got;
        } else {
          EXPECT_EQ(got, expected[guided][mutual]) << "guided " << guided << " mutual " << mutual;
        }
      }
    }
  }
  if (saved) {
    setenv("MAROVANE_THREADS", keep.c_str(), 1);
  } else {
    unsetenv("MAROVANE_THREADS");
  }
}

}  // namespace
