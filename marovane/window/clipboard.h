// The clipboard of window mode: a picture given as device-independent
// bitmap rows goes on it. GUI thread.
#pragma once

#include <cstdint>

namespace marovane {

// dib_rows: height rows of DibRowStride(width) bytes, bottom row first,
// blue-green-red. Nothing when width x height is 0.
void CopyDibToClipboard(const uint8_t* dib_rows, int width, int height);

}  // namespace marovane
