// Test support: one field of the process-wide feature settings changed for a
// scope and put back when the scope ends, also when an assertion ends the
// test early. Test code only.
#pragma once

#include <atomic>

#include "marovane/features/base/feature_settings.h"

namespace marovane {

template <class T>
class ScopedFeatureSetting {
 public:
  ScopedFeatureSetting(std::atomic<T> FeatureSettings::*field, T value)
      : field_(field), saved_((GetFeatureSettings().*field_).load()) {
    (GetFeatureSettings().*field_) = value;
  }
  ~ScopedFeatureSetting() { (GetFeatureSettings().*field_) = saved_; }
  ScopedFeatureSetting(const ScopedFeatureSetting&) = delete;
  ScopedFeatureSetting& operator=(const ScopedFeatureSetting&) = delete;

 private:
  std::atomic<T> FeatureSettings::*field_;
  T saved_;
};

}  // namespace marovane
