// The files beside a depth-carrying photograph that are not tied to one
// image: the calibration file. The image's own readers are members of
// Image3D (depth_model_files.cpp). Callable from any thread.
#pragma once

namespace marovane {

// K (row-major 3x3) from "fx skew cx fy cy", the rest of that line ignored,
// then an optional scale applied to all five. False, K unchanged, when the
// path is empty, the file does not open or holds fewer than five numbers.
bool LoadCalibrationFile(const char* path, double* K);

}  // namespace marovane
