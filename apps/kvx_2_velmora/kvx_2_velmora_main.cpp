// kvx_2_velmora INDEX.kvx: camera files for the aligner service.
#include "apps/kvx_2_velmora/velmora_converter.h"

#include <QCoreApplication>
#include <QDir>

#include <clocale>

int main(int argc, char** argv) {
  const QString startupFolder = QDir::currentPath();
  QCoreApplication app(argc, argv);
  // Numbers in the camera files use '.' whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  return runKvxToVelmora(app.arguments(), startupFolder);
}
