// Marovane: the words after the program name are the command line.
#include "marovane/program/program_entry.h"

#ifdef MAROVANE_WITH_WINDOWS
#include "marovane/window/window_application.h"
#endif

int main(int argc, char** argv) {
#ifdef MAROVANE_WITH_WINDOWS
  // Only window mode opens it: the batch modes make no application object.
  marovane::InstallQtWindowSystem(argc, argv);
#endif
  return marovane::app_main(argc - 1, argv + 1);
}
