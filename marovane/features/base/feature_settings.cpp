/*
 * Holds the one settings object, built on first use; C++ makes that initialisation thread-safe.
 */
#include "marovane/features/base/feature_settings.h"

namespace marovane {

FeatureSettings& GetFeatureSettings() {
  static FeatureSettings settings;
  return settings;
}

}  // namespace marovane
