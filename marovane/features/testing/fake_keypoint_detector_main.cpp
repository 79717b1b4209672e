// A stand-in for the keypoint detector program in the detection tests: a
// binary PGM on standard input, keypoint text on standard output (one
// keypoint per 16 x 16 block that is not black, descriptors of norm 509).
// FAKE_DETECTOR_EXIT=n makes it print nothing and exit with n.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "Invalid command line argument: %s\n", argv[1]);
    return 1;
  }
  if (const char* code = std::getenv("FAKE_DETECTOR_EXIT")) return std::atoi(code);
  int width = 0, height = 0, maxValue = 0;
  if (std::fgetc(stdin) != 'P' || std::fgetc(stdin) != '5' ||
      std::scanf("%d %d %d", &width, &height, &maxValue) != 3 || width <= 0 || height <= 0 || maxValue > 255) {
    std::fprintf(stderr, "ERROR: Input is not a standard raw PGM file.\n");
    return 1;
  }
  std::fgetc(stdin);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height);
  if (std::fread(pixels.data(), 1, pixels.size(), stdin) != pixels.size()) return 1;
  struct Key {
    int row, column;
  };
  std::vector<Key> keys;
  for (int r = 0; r + 16 <= height; r += 16) {
    for (int c = 0; c + 16 <= width; c += 16) {
      long sum = 0;
      for (int y = r; y < r + 16; ++y)
        for (int x = c; x < c + 16; ++x) sum += pixels[static_cast<size_t>(y) * width + x];
      if (sum > 0) keys.push_back({r + 8, c + 4});
    }
  }
  std::printf("%d %d\n", static_cast<int>(keys.size()), 128);
  for (const Key& k : keys) {
    std::printf("%4.2f %4.2f %4.2f %4.3f", static_cast<float>(k.row), static_cast<float>(k.column), 2.0f, 0.25f);
    for (int i = 0; i < 128; ++i) {
      if (i % 20 == 0) std::printf("\n");
      std::printf(" %d", 45);
    }
    std::printf("\n");
  }
  return 0;
}
