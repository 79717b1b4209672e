/*
 * Builds one shared settings object on first use, returned by reference.
 */
#include "marovane/features/feature_settings.h"

FeatureSettings& GetFeatureSettings() {
  static FeatureSettings settings;
  return settings;
}
