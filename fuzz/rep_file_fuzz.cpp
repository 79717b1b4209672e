// libFuzzer target of the ".rep" repetition cache reader: the input is the
// cache file of a small photograph; what loads is printed ("info").
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"

namespace {

struct Photo {
  marovane::AnalyzerFixture fixture;
  bool open = (fuzz::ScratchFolder(), fixture.Open(marovane::FlatPhoto(64, 48), "photo", 8));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Photo photo;
  if (!photo.open) return 0;
  marovane::RepetitionAnalyzer& a = photo.fixture.analyzer;
  if (!fuzz::WriteInput(a.RepetitionFilePath(0), data, size)) return 0;
  if (a.LoadRepetitionFile(0)) photo.fixture.manager.ExecuteCommand("info");
  return 0;
}
