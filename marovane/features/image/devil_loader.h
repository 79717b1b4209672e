// The plug-in reader for image types the program does not read itself,
// built on the image library DevIL, which is opened at run time by file
// name and never linked. DevIL keeps one global bound image, so every use of
// it runs under one process-wide lock; any thread may call.
#pragma once

namespace marovane {

class BitmapRGBI;

// Reads any image DevIL knows into a 24-bit bitmap; 1 on success, 0 when
// DevIL is missing or cannot read the file.
int LoadImageWithDevIL(BitmapRGBI* bitmap, const char* path);

}  // namespace marovane
