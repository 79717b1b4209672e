// Test main: a widget application on the offscreen platform (no display, no
// GL), numbers in the C locale as the program has them.
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>

// Qt's offscreen platform plugin never frees its screen; that is not ours to
// report in the sanitizer run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
