// Test main of the GL tests: a widget application on the X display (xcb),
// made only when tests run, so that listing them needs no display.
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>

#include "platform/testing/needs_display.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  // Without a display every test skips, saying why.
  ::testing::AddGlobalTestEnvironment(new platform::NeedsDisplayEnvironment);
  if (!listing && platform::HasDisplay()) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    app.reset(new QApplication(argc, argv));
    std::setlocale(LC_NUMERIC, "C");
  }
  return RUN_ALL_TESTS();
}
