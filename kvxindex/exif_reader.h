// The EXIF reader: reads a JPEG's markers up to the start of scan and fills
// the one process-wide record ImageInfo (frame size, camera, date, exposure,
// focal length, GPS texts, comment, thumbnail position). Module state is
// global: one call at a time, and callers read ImageInfo right after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

struct ImageInfoRecord {
  char fileName[261];
  int64_t fileDateTime;
  uint32_t fileSize;
  char cameraMake[32];
  char cameraModel[40];
  char dateTime[20];
  uint32_t height;
  uint32_t width;
  int orientation;
  int isColor;
  int process;
  int flashUsed;
  float focalLength;
  float exposureTime;
  float apertureFNumber;
  float distance;
  float ccdWidth;
  float exposureBias;
  float digitalZoomRatio;
  int focalLength35mmEquiv;
  int whiteBalance;
  int meteringMode;
  int exposureProgram;
  int exposureMode;
  int isoEquivalent;
  int lightSource;
  int distanceRange;
  double focalPlaneXRes;
  double focalPlaneUnitMm;
  int exifImageWidth;
  char comments[2000];
  int commentWidthChars;
  uint32_t thumbnailOffset;
  uint32_t thumbnailSize;
  uint32_t largestExifOffset;
  char thumbnailAtEnd;
  uint32_t thumbnailDirectory;  // block offset of the directory with the thumbnail tags; 0 none
  int thumbnailSizeOffset;
  int dateTimeOffsets[10];
  int numDateTimeTags;
  int gpsInfoPresent;
  char gpsLat[31];
  char gpsLong[31];
  char gpsAlt[20];
};

extern ImageInfoRecord ImageInfo;

// Reads the file into ImageInfo. False when the file is missing, its path
// too long, it is no JPEG or it is damaged beyond use; ImageInfo is then all
// zero. Nothing here ends the process.
bool readExifFile(const char* path);

// The APP1 Exif section of the last file read, from its two length bytes
// on; empty when it had none. Offsets in ImageInfo count from byte 8.
const std::vector<uint8_t>& exifSectionBytes();

// Sets the thumbnail length of that section to 0 and returns the length the
// section keeps once the thumbnail is cut off its end; 0 (with a non-fatal
// report where it is refused) when there is no thumbnail to cut.
int removeExifThumbnail();

// Lesser faults of the file being read: "\nNonfatal Error : " on the error
// stream with the file name and the formatted message, unless silenced.
void exifNonfatalError(const char* format, int a = 0, int b = 0);
// Off by default: every non-fatal fault is printed.
void setExifErrorsSilenced(bool silenced);
bool exifErrorsSilenced();
