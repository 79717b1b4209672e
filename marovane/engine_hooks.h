// Connects the engine's layers where a lower one calls up: vi.var applies
// its detection and matcher modes through the feature library wrapper, and
// the hidden windows of the wrapper get their EGL surfaces. Called once on
// the first thread, by the program and by the engine library.
#pragma once

void InstallEngineHooks();
