// The orientation bin (5 degrees, 0..35) of an edge direction in radians,
// shared by the dominant-direction histograms. The offset of 362 degrees
// puts directions a little below a bin border into the bin above.
#pragma once

namespace marovane {

int EdgeOrientationBin(float angle);

}  // namespace marovane
