/*
 * Holds one atomic pointer to the function table in use, which starts at a static table of stubs
 * so that a lookup works before an image class installs its own.
 */
#include "marovane/features/pair_image_access.h"

#include <atomic>

namespace {

int Zero(const BasicImage*) { return 0; }
int MinusOne(const BasicImage*) { return -1; }
float NoFocal(const BasicImage*) { return 0.0f; }
std::string Empty(const BasicImage*) { return std::string(); }
const FloatMatrix* NoLocations(const BasicImage*) { return nullptr; }
const ByteMatrix* NoDescriptors(BasicImage*, int) { return nullptr; }
const uint8_t* NoPixels(BasicImage*) { return nullptr; }
void Nothing(BasicImage*) {}
int NoJpeg(const uint8_t*, int, int, const std::string&) { return 0; }

// Filled by position: the entries must follow the member order of PairImageAccess.
const PairImageAccess kFeatureless = {Zero,  Empty,  Empty,       Empty,         MinusOne, Zero,
                                      Zero,  NoFocal, NoLocations, NoDescriptors, NoPixels, Nothing,
                                      NoJpeg};

std::atomic<const PairImageAccess*> current{&kFeatureless};

}  // namespace

const PairImageAccess& PairImages() { return *current.load(std::memory_order_acquire); }

// Stores the pointer, not a copy, so the table must outlive its readers.
void SetPairImageAccess(const PairImageAccess* access) {
  current.store(access ? access : &kFeatureless, std::memory_order_release);
}
