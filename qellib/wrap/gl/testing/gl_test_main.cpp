// Test main of the GL tests: a GUI application on the X display (xcb), made
// only when tests run, so that listing them needs no display.
#include <wrap/gl/testing/gl_test_context.h>

#include <QGuiApplication>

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
  std::unique_ptr<QGuiApplication> app;
  // Without a display every test skips, saying why.
  ::testing::AddGlobalTestEnvironment(new platform::NeedsDisplayEnvironment);
  if (!listing && platform::HasDisplay()) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    app.reset(new QGuiApplication(argc, argv));
    std::setlocale(LC_NUMERIC, "C");
  }
  const int result = RUN_ALL_TESTS();
  qel::gltest::ReleaseContext();
  return result;
}
