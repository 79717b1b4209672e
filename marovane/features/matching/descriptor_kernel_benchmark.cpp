// The "test" job: one all-pairs descriptor table of 8192 x 8192.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/features/matching/descriptor_dot_products.h"

namespace marovane {

namespace {
// Memory from malloc has to go back through free, not through the delete that unique_ptr uses by
// default.
struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;
}  // namespace

// Runs the table once with the kernel chosen for this CPU. False means one of the three buffers
// could not be allocated; true says that the run finished, not that the results were compared with
// anything.
bool BenchmarkDescriptorKernel() {
  constexpr size_t kCount = 8192;
  Block first(static_cast<uint8_t*>(std::malloc(kCount * kDescriptorBytes)));
  Block second(static_cast<uint8_t*>(std::malloc(kCount * kDescriptorBytes)));
  // 256 MB of results.
  Block table(static_cast<uint8_t*>(std::malloc(kCount * kCount * sizeof(int32_t))));
  if (!first || !second || !table) {
    LogPrintf("ERROR: not enough memory for the descriptor benchmark\r\n");
    return false;
  }
  // Constant bytes make each cell of the table 128 * 2 * 5 = 1280.
  std::memset(first.get(), 2, kCount * kDescriptorBytes);
  std::memset(second.get(), 5, kCount * kDescriptorBytes);
  // The kernel call takes arrays of row pointers, so each contiguous block gets one.
  std::vector<const uint8_t*> rows1(kCount), rows2(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    rows1[i] = first.get() + i * kDescriptorBytes;
    rows2[i] = second.get() + i * kDescriptorBytes;
  }
  ComputeDescriptorDotMatrix(static_cast<int>(kCount), static_cast<int>(kCount), rows1.data(), rows2.data(),
                             reinterpret_cast<int32_t*>(table.get()));
  return true;
}

}  // namespace marovane
