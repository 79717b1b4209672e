// A library for the loader tests, found in the program folder.
extern "C" int PluginAnswer() { return 42; }
