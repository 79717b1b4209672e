// Putative matching of two sets of 8192 descriptors on one thread: the
// tracker matcher with each tracker kernel, and for comparison the full
// dot-product table followed by the table scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/features/matching/putative_matching.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

// Half of the second set are noisy copies of the first set's descriptors.
void Sets(int count, ByteMatrix& one, ByteMatrix& two) {
  // Reseeding here gives every benchmark the same two sets, so their times and match counts can be
  // compared.
  platform::SeedRand15(1);
  pairtest::RandomDescriptors(one, count);
  pairtest::RandomDescriptors(two, count);
  for (int j = 0; j < count; j += 2) {
    for (int c = 0; c < 128; ++c) {
      // At 8192 descriptors the factor 5 sends each even j to a different source row: j = 2000
      // copies row 10000 % 8192 = 1808. The noise runs from -4 to 4, and the clamp below stops it
      // wrapping round in a byte.
      const int v = one[(j * 5) % count][c] + platform::Rand15() % 9 - 4;
      two[j][c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

void Trackers(benchmark::State& state, TrackerKernel kernel) {
  // Tested before any setup, so a CPU without the kernel reports a skipped benchmark and does not
  // run its instructions.
  if (!TrackerKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  ByteMatrix one, two;
  Sets(count, one, two);
  IntMatrix out;
  int matches = 0;
  for (auto _ : state) {
    matches = MatchDescriptorsCpu(one, two, DescriptorMatchOptions{}, out, kernel);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["matches"] = matches;
  // An item is one pair of descriptors, 67,108,864 per iteration at 8192. The product starts from
  // the 64-bit iteration count, so it is not computed in int.
  state.SetItemsProcessed(state.iterations() * count * count);
}

void FullTable(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ByteMatrix one, two;
  Sets(count, one, two);
  // At 8192 descriptors this takes 256 MiB. It is allocated outside the timed loop, so the figures
  // cover filling and scanning the table.
  std::vector<int32_t> table(static_cast<size_t>(count) * count);
  IntMatrix out;
  int matches = 0;
  for (auto _ : state) {
    ComputeDescriptorDotMatrix(count, count, one.rows, two.rows, table.data());
    matches = SelectDescriptorMatches(count, count, table.data(), DescriptorMatchOptions{}, out, true);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["matches"] = matches;
  state.SetItemsProcessed(state.iterations() * count * count);
}

}  // namespace

BENCHMARK_CAPTURE(Trackers, avx512vnni, TrackerKernel::kAvx512Vnni)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Trackers, avx2, TrackerKernel::kAvx2)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Trackers, portable, TrackerKernel::kPortable)->Arg(8192)->Unit(benchmark::kMillisecond);
// The fixed count of two replaces the library's own choice of iterations.
BENCHMARK(FullTable)->Arg(8192)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  // Has to come before the benchmarks run, so that the dot-product table is also measured on one
  // thread.
  UseSingleThreadedBlas();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
