#include "tarnwick/tarnwick_program.h"

#include <cstring>

#include "tarnwick/detector.h"
#include "tarnwick/keypoint_text.h"
#include "tarnwick/pgm_stream.h"

namespace tarnwick {

// Streams are always binary here, so the text-mode switches of the original
// platform have nothing to do and cannot fail.
int RunTarnwick(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err) {
  bool display = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-display") == 0) {
      display = true;
    } else {
      std::fprintf(err, "Invalid command line argument: %s\n", argv[i]);
      return 1;
    }
  }
  std::fprintf(err, "Finding keypoints...\n");
  Image image;
  if (!LoadPgmStream(in, &image)) {
    std::fputs(kPgmError, err);
    return 1;
  }
  const std::vector<Keypoint> keys = DetectKeypoints(image);
  if (!display) {
    PrintKeypointText(out, keys, err);
    return 0;
  }
  MarkKeypoints(&image, keys, err);
  StorePgmStream(out, image);
  std::fprintf(err, "PGM file output.\n");
  return 0;
}

}  // namespace tarnwick
