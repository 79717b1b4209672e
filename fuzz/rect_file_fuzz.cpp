// libFuzzer target of the ".rect" REP feature reader: the input is the file;
// whatever it yields is compared and printed as the window would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "marovane/rep/rep_feature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchFolder() + "input.rect8";
  if (!fuzz::WriteInput(path, data, size)) return 0;
  std::vector<marovane::REPFeature> features;
  marovane::ReadRectFile(path, features);
  for (const marovane::REPFeature& f : features) {
    marovane::REPDistance(f, features.front(), true, true, true);
    marovane::REPDistance(features.back(), f, true, true, false);
    for (int level = 0; level < f.level_count; ++level) f.PrintLevel(level);
  }
  return 0;
}
