// Colour maps of the drawings: a jet ramp for values in 0..1 and an HSV to
// RGB conversion. Pure functions, any thread.
#pragma once

namespace marovane {

// Value clamped to 0..1: 0 dark blue (0, 0, 0.5), 0.5 green (0.5, 1, 0.5),
// 1 dark red (0.5, 0, 0).
void JetColour(float value, float rgb[3]);
// Hue (in turns), saturation and value in 0..1 to red, green and blue; a
// hue of 1 or more gives black.
void HsvToRgb(const float hsv[3], float rgb[3]);

}  // namespace marovane
