// Marovane: the words after the program name are the command line.
#include "marovane/program_entry.h"

int main(int argc, char** argv) { return marovane::app_main(argc - 1, argv + 1); }
