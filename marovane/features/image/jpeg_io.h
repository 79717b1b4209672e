// JPEG reading and writing of BitmapRGBI (the members LoadJpeg and SaveJpeg)
// through libjpeg's 6b interface. While a header is read every APP1 segment
// goes whole to the program's EXIF reader; its results belong to that one
// decompression, so reads on several threads share nothing.
#pragma once

#include <cstdint>

struct jpeg_decompress_struct;

namespace marovane {

// Runs the EXIF reader on one APP1 segment (without its length bytes) and
// keeps the results with the decompression, which must be one that
// BitmapRGBI::LoadJpeg set up.
void HandleApp1Segment(jpeg_decompress_struct* decompression, const uint8_t* segment, int64_t length);

}  // namespace marovane
