// Tests that need a window system. Without DISPLAY they are skipped with the
// reason; with MAROVANE_REQUIRE_DISPLAY set (scripts/test sets it around its
// Xvfb pass) a missing display fails them instead, so CI never passes a
// window test it did not run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {

inline bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && display[0];
}

inline bool DisplayRequired() {
  const char* required = std::getenv("MAROVANE_REQUIRE_DISPLAY");
  return required && required[0] && required[0] != '0';
}

// Every test of a program needs the display: its SetUp skips them all.
class NeedsDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

}  // namespace platform

// Returns from the calling test (or set-up) when there is no display.
#define MV_SKIP_WITHOUT_DISPLAY()                                                     \
  do {                                                                                \
    if (!::platform::HasDisplay()) {                                                  \
      if (::platform::DisplayRequired()) FAIL() << "no display: DISPLAY is not set";  \
      GTEST_SKIP() << "needs a window system: DISPLAY is not set";                    \
    }                                                                                 \
  } while (0)

inline void platform::NeedsDisplayEnvironment::SetUp() { MV_SKIP_WITHOUT_DISPLAY(); }
