#include "marovane/features/base/colour_map.h"

namespace marovane {

namespace {

float JetRamp(float v) {
  if (v < 0.125f || v > 0.875f) return 0.0f;
  if (v < 0.375f) return 4.0f * (v - 0.125f);
  if (v < 0.625f) return 1.0f;
  return 1.0f - 4.0f * (v - 0.625f);
}

}  // namespace

void JetColour(float value, float rgb[3]) {
  if (!(value >= 0.0f)) value = 0.0f;  // NaN too
  if (value > 1.0f) value = 1.0f;
  float below = value - 0.25f;
  float above = value + 0.25f;
  rgb[0] = JetRamp(below);
  rgb[1] = JetRamp(value);
  rgb[2] = JetRamp(above);
}

void HsvToRgb(const float hsv[3], float rgb[3]) {
  float h = hsv[0], s = hsv[1], v = hsv[2];
  if (s == 0.0f) {
    rgb[0] = rgb[1] = rgb[2] = v;
    return;
  }
  float h6 = h * 6.0f;
  // Truncation toward zero, range-checked before the conversion: a hue just
  // below 0 still falls in sector 0; a huge or NaN hue is black.
  int sector = h6 > -1.0f && h6 < 6.0f ? static_cast<int>(h6) : -1;
  float f = h6 - static_cast<float>(sector);
  float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  for (int i = 0; i < 3; ++i) rgb[i] = sector >= 0 ? table[sector][i] : 0.0f;
}

}  // namespace marovane
