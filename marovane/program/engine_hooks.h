// Connects the engine's layers where a lower one calls up: vi.var applies
// its detection and matcher modes through the feature library wrapper, the
// hidden windows of the wrapper get their EGL surfaces, start-up gets the
// DevIL reader and the numerics warm-up. Called once on
// the first thread, by the program and by the engine library.
#pragma once

namespace marovane {

void InstallEngineHooks();

}  // namespace marovane
