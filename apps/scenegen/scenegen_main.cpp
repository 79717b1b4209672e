// scenegen: the Velmora scene generator.
#include "apps/scenegen/main_window.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt has taken the user's locale; numbers in files use '.'.
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName(QStringLiteral("qel"));
  QCoreApplication::setApplicationName(QStringLiteral("fotheranIndexGenerator"));
  MainWindow* window = new MainWindow(nullptr);
  window->show();
  return app.exec();
}
