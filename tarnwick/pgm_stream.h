// Binary PGM (P5) in and out of a stdio stream. The reader refuses what it
// cannot read whole and reads nothing past the pixel block; the caller
// owns the stream and prints the failure text.
#pragma once

#include <cstdio>

#include "tarnwick/image.h"

namespace tarnwick {

extern const char kPgmError[];

// false for anything but a complete P5 image with positive sides and a
// maximum value of at most 255. Pixels become byte / 255.
bool LoadPgmStream(FILE* stream, Image* image);
// "P5" header, then trunc(value * 255) clamped to 0..255 per pixel.
bool StorePgmStream(FILE* stream, const Image& image);
void SkipPgmComments(FILE* stream);

}  // namespace tarnwick
