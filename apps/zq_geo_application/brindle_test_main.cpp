// Test main of the geo utility: the real window on the offscreen platform,
// with its settings in a folder of the test's own, chosen before the
// application object exists.
#include <QApplication>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>

// Qt's offscreen platform plugin never frees its screen; that is not ours to
// report in the sanitizer run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName(QStringLiteral("quenlo-arbe"));
  QCoreApplication::setApplicationName(QStringLiteral("VELMORA_GEO_APPLICATION"));
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
