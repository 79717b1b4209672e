// A test fixture with one main window made on the fake window system.
#pragma once

#include <gtest/gtest.h>

#include "marovane/testing/test_window_system.h"

namespace marovane {

class OneMainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ActiveWindowSystem = &system_;
    ASSERT_TRUE(create_main_window());
    window_ = system_.windows[0];
    frame_ = system_.frames[0];
  }
  void TearDown() override {
    DestroyAllMainWindows();
    ActiveWindowSystem = nullptr;
  }

  FakeSystem system_;
  SfmMainWindow* window_ = nullptr;
  FakeFrame* frame_ = nullptr;
};

}  // namespace marovane
