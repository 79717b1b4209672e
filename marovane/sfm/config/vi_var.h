// vi.var, the settings file of the program folder: where it is, its version,
// and its first section of detection and matching settings (FeatureSettings).
// SfmParams::Load and SfmParams::Write (sfm_params.h) read and write the whole
// file. Loading runs on one thread at a time, while no matching runs.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "marovane/features/base/feature_settings.h"
#include "marovane/sfm/config/config_table.h"

namespace marovane {

// Folder of the default vi.var, ending with a separator. Unset, it is the
// program folder (empty before start-up, which names the current directory).
void SetConfigFolder(const std::string& folder);
// The folder followed by "vi.var".
std::string GetConfigFilePath();

// The program's configuration version, 34.
int GetConfigVersion();
// Whether the version last read from any file equals GetConfigVersion()
// (nothing read yet counts as version 0).
bool IsConfigVersionCurrent();

// Second pass over an open stream, from its start, for the first-section keys
// only; `source` names the file in warnings. Records the version it reads as
// the version last read.
ConfigPassResult ReadConfigGpuSection(std::istream& in, const std::string& source);
// Writes the first section, with the program's version, CR LF line ends.
void WriteConfigGpuSection(std::ostream& out);

// The first-section keys in the order the file is written, then those only read.
const ConfigTable<FeatureSettings>& GpuSectionKeyTable();

// Applied after every reading: the detection mode and the matching device
// read. They belong to the feature library; until it installs them they do
// nothing. Called as SetDetectionModeHook(mode, null) and
// SetMatcherModeHook(device, 0, -1), which keeps the mutual-best switch.
extern int (*SetDetectionModeHook)(int mode, const char* parameters);
extern void (*SetMatcherModeHook)(int mode, int toggle, int mutualBest);

}  // namespace marovane
