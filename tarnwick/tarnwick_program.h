// The tarnwick program: options, PGM on the input stream, keypoint text or a
// marked PGM on the output stream, progress and errors on the error stream.
// Returns the exit code; called once per run from main (and by tests).
#pragma once

#include <cstdio>

namespace tarnwick {

int RunTarnwick(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err);

}  // namespace tarnwick
