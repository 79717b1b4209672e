// The export through which another program extracts the VIPs of one
// depth-carrying photograph (defined in libmarovane.so, which runs it under
// the exports' mutex, without a window). The host calls InitializeDll first.
#pragma once

#include <cstdint>
#include <vector>

#include "marovane/vip/image_3d.h"

// Loads the photo, its camera (with K, row-major 3 x 3) and depth file and
// computes its VIPs (mode 0 reuses its .vip file, 1 computes, -1 recomputes on
// the planes present); vips and descriptors (128 bytes a VIP) are replaced,
// empty when the photo cannot be opened or the extraction failed. Without a
// feature detector (the feature library on the library path, beside the host
// program or beside libmarovane.so, or the console detector beside the host)
// nothing is computed or written and one "ERROR: " line says where it looked.
extern "C" void ExtractVIP(const char* photo, const char* depth, const char* camera, const double* K, int mode,
                           std::vector<marovane::VIPRecord>* vips, std::vector<uint8_t>* descriptors);
