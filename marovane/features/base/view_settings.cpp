/*
 * Defines the shared drawing settings with their start values and asks a hook for the view scale,
 * a null hook giving 1.
 */
#include "marovane/features/base/view_settings.h"

namespace marovane {

std::atomic<float> FeatureScaleFactor{6.0f};
std::atomic<int> FeatureDisplayStyle{0};
std::atomic<int> FacadeDisplaySwitch{0};

namespace {
float NoView() { return 1.0f; }
}  // namespace

float (*GetModelViewScaleHook)() = &NoView;

float GetModelViewScale() { return GetModelViewScaleHook ? GetModelViewScaleHook() : 1.0f; }

}  // namespace marovane
