// velmora_server INDEX.kvx: the stand-in aligner service.
#include "standins/aligner/velmora_service.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runVelmoraServer(app.arguments());
}
