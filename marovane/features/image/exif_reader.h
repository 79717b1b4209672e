// The program's own EXIF reader: a silent, bounds-checked walk over the TIFF
// directories of one APP1 segment that keeps only what the reconstruction
// needs (focal length, focal-plane resolution, EXIF image size, 35 mm
// equivalent, GPS). Pure function of its input; any thread.
#pragma once

#include <cstdint>

namespace marovane {

struct ExifGpsRecord {
  double latitude[3] = {0, 0, 0};   // degrees, minutes, seconds
  double longitude[3] = {0, 0, 0};
  double altitude = 0;              // metres, negative below sea level
  bool south = false;
  bool west = false;

  double SignedLatitude() const;
  double SignedLongitude() const;
};

// Reads the segment (its contents after the two length bytes). Changes
// nothing when it is not a usable EXIF block; after a good check it always
// writes exifWidth and exifHeight, and the focal values and the GPS record
// only when the block yields them.
void ReadExifFocalAndGps(const uint8_t* segment, int64_t length, double* focalX, double* focalY, int* exifWidth,
                         int* exifHeight, ExifGpsRecord* gps);

}  // namespace marovane
