// Patch-based multi-view stereo of one cluster: patches (centre, normal,
// reference view) seeded from the sparse points, scored by normalised
// cross-correlation, refined, expanded over image cells and filtered by
// visibility. Results do not depend on the thread count.
#pragma once

#include <string>

namespace dense {

// Reconstructs cluster option of folder F (trailing '/') and writes
// F/models/<option>.ply and .patch. False with error set on failure.
bool RunPatchStereo(const std::string& F, const std::string& option, std::string* error);

}  // namespace dense
