// The centred position of a feature, the form every reprojection test of the
// reconstruction uses: relative to the fixed calibration's principal point
// (y scaled by fx / fy) when the photo points at one, else to the image centre.
// Reads the image only; any thread that may read the image may call it.
#pragma once

namespace marovane {

class BasicImage;

// False, with (0, 0), when the image holds no location row for the feature.
bool GetCenteredFeature(const BasicImage& image, int feature, float* xy);
bool GetCenteredFeature(const BasicImage& image, int feature, double* xy);

}  // namespace marovane
