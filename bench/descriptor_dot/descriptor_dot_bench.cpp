// The all-pairs descriptor table per kernel, and the five-point solver: the
// two inner loops of pair matching and verification.
#include <benchmark/benchmark.h>

#include <vector>

#include "marovane/features/estimators/five_point_solver.h"
#include "marovane/features/geometry/matrix2d.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "platform/random.h"

using namespace marovane;

namespace {

void DotTable(benchmark::State& state, DotKernel kernel) {
  // A kernel this CPU lacks is reported as skipped before any of its code can run.
  if (!DotKernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  // Reseeding at every call gives each kernel the same descriptors for a given count, so their
  // timings compare like with like.
  platform::SeedRand15(1);
  ByteMatrix first(kDescriptorBytes, count), second(kDescriptorBytes, count);
  for (int i = 0; i < count * kDescriptorBytes; ++i) {
    first.data[i] = static_cast<uint8_t>(platform::Rand15());
    second.data[i] = static_cast<uint8_t>(platform::Rand15());
  }
  // Widened before multiplying. At a count of 4096 the table has 16,777,216 entries, or 64 MB.
  std::vector<int32_t> table(static_cast<size_t>(count) * count);
  for (auto _ : state) {
    ComputeDescriptorDotMatrixWith(kernel, count, count, first.rows, second.rows, table.data());
    benchmark::DoNotOptimize(table.data());
  }
  // One item is one dot product, so a count of 1024 gives 1,048,576 items per iteration. The
  // 64-bit iteration count comes first and keeps the whole product in 64 bits.
  state.SetItemsProcessed(state.iterations() * count * count);
}

void FivePoint(benchmark::State& state) {
  // DoNotOptimize keeps the result alive, so the solver call can't be dropped as unused.
  for (auto _ : state) benchmark::DoNotOptimize(FivePointWarmUp());
}

}  // namespace

BENCHMARK_CAPTURE(DotTable, portable, DotKernel::kPortable)->Arg(1024);
BENCHMARK_CAPTURE(DotTable, sse2, DotKernel::kSse2)->Arg(1024)->Arg(4096);
BENCHMARK_CAPTURE(DotTable, avx2, DotKernel::kAvx2)->Arg(1024)->Arg(4096);
BENCHMARK_CAPTURE(DotTable, avx512, DotKernel::kAvx512)->Arg(1024)->Arg(4096);
BENCHMARK_CAPTURE(DotTable, avx512vnni, DotKernel::kAvx512Vnni)->Arg(1024)->Arg(4096);
BENCHMARK(FivePoint);

BENCHMARK_MAIN();
