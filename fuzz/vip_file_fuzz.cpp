// libFuzzer target of the VIP file pair: the input is a 4-byte little-endian
// length n, then n bytes of the ".vip" file and the ".vd" file after them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "marovane/vip/image_3d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = fuzz::ScratchFolder() + "input";
  if (size < 4) return 0;
  const uint32_t announced = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                             static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  const size_t n = std::min<size_t>(announced, size - 4);
  marovane::Image3D image(nullptr);
  image.SetPath(base + ".ppm");
  // The ".vd" last: a pair is never older in its ".vd".
  if (!fuzz::WriteInput(image.VipFilePath(), data + 4, n)) return 0;
  if (!fuzz::WriteInput(image.DescriptorFilePath(), data + 4 + n, size - 4 - n)) return 0;
  image.LoadVIPFile();
  return 0;
}
