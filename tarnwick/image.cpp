#include "tarnwick/image.h"

#include <algorithm>

namespace tarnwick {

Image NewImage(int rows, int cols) {
  Image image;
  if (rows <= 0 || cols <= 0) return image;
  image.rows = rows;
  image.cols = cols;
  image.pixels.reset(new float[image.Size()]);
  return image;
}

Image CloneImage(const Image& image) {
  Image copy = NewImage(image.rows, image.cols);
  if (!copy.Empty()) std::copy(image.pixels.get(), image.pixels.get() + image.Size(), copy.pixels.get());
  return copy;
}

}  // namespace tarnwick
