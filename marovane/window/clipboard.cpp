/*
 * Turns a bottom-up blue-green-red bitmap into a top-down RGB image and puts that on the system
 * clipboard.
 */
#include "marovane/window/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "marovane/features/image/dib_conversion.h"

namespace marovane {

void CopyDibToClipboard(const uint8_t* dib_rows, int width, int height) {
  if (!dib_rows || width <= 0 || height <= 0) return;
  QImage image(width, height, QImage::Format_RGB888);
  // Null when the pixels can't be allocated; the clipboard then keeps what it had.
  if (image.isNull()) return;
  const int64_t stride = DibRowStride(width);
  for (int y = 0; y < height; ++y) {
    // With height 3, y = 0 reads stored row 2.
    const uint8_t* from = dib_rows + (height - 1 - y) * stride;
    uint8_t* to = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
  }
  QGuiApplication::clipboard()->setImage(image);
}

}  // namespace marovane
