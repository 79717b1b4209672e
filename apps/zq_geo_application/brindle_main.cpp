// brindle: the Saffrel Velmora geo utility. No argument is interpreted.
#include "apps/zq_geo_application/geo_application.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Numbers read and written with '.' whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  return runGeoUtility(app);
}
