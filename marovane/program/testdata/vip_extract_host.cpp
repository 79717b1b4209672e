// A host program of libmarovane.so, as another program would be: it loads
// the library from the path given, calls InitializeDll (logging on) and
// ExtractVIP once, and prints the sizes of the two lists it got.
// vip_extract_host LIBRARY PHOTO DEPTH CAMERA FX CX FY CY MODE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/library.h"

struct VipRecordBytes {
  uint8_t bytes[76];
};

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr, "usage: vip_extract_host LIBRARY PHOTO DEPTH CAMERA FX CX FY CY MODE\n");
    return 2;
  }
  platform::DynamicLibrary engine;
  if (!engine.Open(argv[1])) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], platform::DynamicLibrary::LastError().c_str());
    return 3;
  }
  auto initialize = engine.Function<int (*)(int, int)>("InitializeDll");
  auto extract = engine.Function<void (*)(const char*, const char*, const char*, const double*, int,
                                          std::vector<VipRecordBytes>*, std::vector<uint8_t>*)>("ExtractVIP");
  if (!initialize || !extract) return 4;
  initialize(0, 0);
  const double K[9] = {std::atof(argv[5]), 0, std::atof(argv[6]), 0, std::atof(argv[7]), std::atof(argv[8]), 0, 0, 1};
  std::vector<VipRecordBytes> vips;
  std::vector<uint8_t> descriptors;
  extract(argv[2], argv[3], argv[4], K, std::atoi(argv[9]), &vips, &descriptors);
  std::printf("vips=%zu bytes=%zu\n", vips.size(), descriptors.size());
  return 0;
}
