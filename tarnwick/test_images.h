// Synthetic grey images shared by the tests of this folder: constant
// images, single Gaussian blobs and a deterministic textured scene.
#pragma once

#include <cmath>
#include <string>

#include "platform/random.h"
#include "tarnwick/image.h"

namespace tarnwick {
namespace testing_images {

inline Image Constant(int rows, int cols, float value) {
  Image image = NewImage(rows, cols);
  for (size_t i = 0; i < image.Size(); ++i) image.pixels[i] = value;
  return image;
}

// A bright Gaussian blob of the given sigma on a dark ground.
inline Image Blob(int rows, int cols, float row, float col, float sigma) {
  Image image = NewImage(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double d2 = (r - row) * (r - row) + (c - col) * (c - col);
      image.At(r, c) = static_cast<float>(0.1 + 0.8 * std::exp(-d2 / (2.0 * sigma * sigma)));
    }
  }
  return image;
}

// Blobs and bars of random size (sigma from min_sigma to min_sigma + span),
// place and contrast, quantised to bytes as a PGM would carry them.
inline Image Texture(int rows, int cols, unsigned seed, int shapes, double min_sigma = 1.5, double span = 5.0) {
  platform::SeedRand15(seed);
  auto uniform = [] { return platform::Rand15() / 32767.0; };
  std::vector<double> acc(static_cast<size_t>(rows) * cols, 0.5);
  for (int s = 0; s < shapes; ++s) {
    const double r0 = uniform() * rows, c0 = uniform() * cols;
    const double sigma = min_sigma + uniform() * span;
    const double amp = (uniform() - 0.5) * 0.7;
    const double stretch = 1.0 + uniform() * 1.5;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const double dr = (r - r0) / sigma, dc = (c - c0) / (sigma * stretch);
        acc[static_cast<size_t>(r) * cols + c] += amp * std::exp(-0.5 * (dr * dr + dc * dc));
      }
    }
  }
  Image image = NewImage(rows, cols);
  for (size_t i = 0; i < acc.size(); ++i) {
    double v = std::floor(acc[i] * 255.0 + 0.5);
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    image.pixels[i] = static_cast<float>(v * (1.0 / 255));
  }
  return image;
}

// Clockwise quarter turn: out[r][c] = in[rows - 1 - c][r].
inline Image RotateQuarter(const Image& in) {
  Image out = NewImage(in.cols, in.rows);
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) out.At(r, c) = in.At(in.rows - 1 - c, r);
  }
  return out;
}

// The image as a binary PGM text.
inline std::string ToPgm(const Image& image) {
  std::string pgm = "P5\n" + std::to_string(image.cols) + " " + std::to_string(image.rows) + "\n255\n";
  for (size_t i = 0; i < image.Size(); ++i) {
    pgm += static_cast<char>(static_cast<int>(image.pixels[i] * 255.0f + 0.5f));
  }
  return pgm;
}

}  // namespace testing_images
}  // namespace tarnwick
