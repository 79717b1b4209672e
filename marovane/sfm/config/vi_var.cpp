/*
 * Loads and saves the settings file as two blocks, each driven by its own key table: one lives in
 * the SfmParams object, the other in the process-wide FeatureSettings. Load passes over the
 * parameter block first, since that pass may switch the stream to another file, then rewinds
 * whichever file is open for the second block. Once both are read it derives the ransac cap,
 * rewrites a file of another version, and hands the two modes to the hooks.
 */
#include "marovane/sfm/config/vi_var.h"

#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

// Written into the file and compared on loading. Raising it makes Load rewrite an older file at
// the next reading without a bad value.
constexpr int kConfigVersion = 34;

// The version last read from any file; 0 until one carried it. Never cleared.
std::atomic<int> LastConfigVersion{0};

std::string& ConfigFolder() {
  static std::string folder;
  return folder;
}

int NoDetectionMode(int, const char*) { return 0; }
void NoMatcherMode(int, int, int) {}

using Line = ConfigLine<FeatureSettings>;
using F = FeatureSettings;

// The comment texts go into the file as they stand, so changing one changes the written bytes. A
// mirrored key stores its value in two fields.
ConfigTable<FeatureSettings> MakeTable() {
  return {
      Line::Comment("###################################################"),
      Line::Comment("#GPU/CPU settings for feature detection and matching"),
      Line::Comment("#Whether we enable GPU feature detection "),
      Line::Comment("# 0: cpu(tarnwick.exe or sift), 1: GLSL, 2 CUDA, 3, customize"),
      Line::Key("param_use_quillon", &F::configuredDetectionMode, 1),
      Line::Text("param_use_quillon_customize", &F::customDetectorParams, "-fo -1 -v 0 -tc2 7680"),
      Line::Comment("#Device for sift matching (0: cpu, 1: glsl, 2+: cuda if compiled in Quillon.dll)"),
      Line::Key("param_use_quillonmatcher", &F::matcherModeSetting, 1),
      Line::Key("param_cpu_quillonmatch_num_thread", &F::cpuMatchThreadCount, 2),
      Line::Blank(),
      Line::Comment("#Feature matching parameters"),
      Line::Comment("#Max features used in gpu sift matching"),
      Line::Mirrored("param_gpu_match_fmax", &F::gpuMatchMaxFeatures, &F::matcherMaxFeatures, 8192),
      Line::Comment("#Max sift matching distance"),
      Line::Key("param_sift_max_dist", &F::siftMaxDist, 0.7),
      Line::Comment("#Max sift matching distance ratio"),
      Line::Key("param_sift_max_dist_ratio", &F::siftMaxDistRatio, 0.8),
      Line::Comment("#Mutual best match or not"),
      Line::Key("param_quillonmatch_mbm", &F::mutualBestMatch, 1),
      Line::Comment("#Filter the stationary point matching"),
      Line::Key("param_no_stationary_points", &F::noStationaryPoints, 0),
      Line::Blank(),
      Line::Comment("#Two-view geometry estimation parameters"),
      Line::Comment("#Threshold for esitmating F in ransac"),
      Line::Key("param_ransac_f_threshold", &F::ransacFThreshold, 2),
      Line::Comment("#Threshold for esitmating H in ransac"),
      Line::Key("param_ransac_h_threshold", &F::ransacHThreshold, 4),
      Line::Comment("#Maximum iterations in ransac"),
      Line::Key("param_ransac_max_sample", &F::ransacMaxSample, 1000),
      Line::Blank(),
      Line::Comment("#Whethere to reorder writes, which may be faster for NFS; (beta)"),
      Line::Key("param_asynchronous_write", &F::asynchronousWrite, 0),
      Line::Blank(),
      Line::Comment("#Configuration version"),
      Line::VersionKey("param_config_version"),
      Line::Blank(),
      // Read, never written: an older name of param_gpu_match_fmax.
      Line::Mirrored("param_quillonmatch_fmax", &F::gpuMatchMaxFeatures, &F::matcherMaxFeatures, 8192)
          .ReadOnlyKey(),
  };
}

}  // namespace

int (*SetDetectionModeHook)(int mode, const char* parameters) = NoDetectionMode;
void (*SetMatcherModeHook)(int mode, int toggle, int mutualBest) = NoMatcherMode;

const ConfigTable<FeatureSettings>& GpuSectionKeyTable() {
  static const ConfigTable<FeatureSettings> table = MakeTable();
  return table;
}

void SetConfigFolder(const std::string& folder) { ConfigFolder() = folder; }

std::string GetConfigFilePath() {
  // No separator is added here: "/data/" gives "/data/vi.var", but "/data" would give
  // "/datavi.var".
  const std::string& folder = ConfigFolder().empty() ? ProgramFolder : ConfigFolder();
  return folder + "vi.var";
}

int GetConfigVersion() { return kConfigVersion; }

bool IsConfigVersionCurrent() { return LastConfigVersion == kConfigVersion; }

ConfigPassResult ReadConfigGpuSection(std::istream& in, const std::string& source) {
  // The pass before may have run to the end of the file, and seekg fails while the stream's fail
  // bit is set.
  in.clear();
  in.seekg(0);
  ConfigPassResult result = ReadConfigPass(in, GpuSectionKeyTable(), GetFeatureSettings(), source);
  // A file without a version leaves the number of an earlier file in place.
  if (result.versionSeen) LastConfigVersion = result.version;
  return result;
}

void WriteConfigGpuSection(std::ostream& out) {
  WriteConfigLines(out, GpuSectionKeyTable(), GetFeatureSettings(), kConfigVersion);
}

bool SfmParams::Write(const char* path) const {
  // Written beside the file and renamed over it: another process (or a
  // workspace made in parallel) reading it never sees half a file.
  std::ostringstream out;
  // A string stream starts with the global locale, which could write 0.7 as 0,7; Load sets the
  // same classic locale to read it back.
  out.imbue(std::locale::classic());
  WriteConfigLines(out, SfmParamsKeyTable(), *this, kConfigVersion);
  WriteConfigGpuSection(out);
  ReplacingFile file(path);
  return file.Open() && file.Write(out.str()) && file.Commit();
}

void SfmParams::Load(const char* path) {
  std::ifstream in;
  std::string readPath;
  if (path && *path) {
    readPath = path;
    in.open(readPath, std::ios::binary);
  }
  if (!in.is_open()) {
    // From here readPath names the default file, so a later rewrite goes there and not to the path
    // given.
    readPath = GetConfigFilePath();
    in.open(readPath, std::ios::binary);
  }
  // Neither file opens: the current values are saved, and the ransac cap and both hooks are left
  // alone.
  if (!in.is_open()) {
    Write(readPath.c_str());
    return;
  }
  in.imbue(std::locale::classic());

  auto reopen = [&in](const std::string& next) {
    // Reusing the stream keeps its locale and lets the second pass read the file switched to.
    in.close();
    in.clear();
    in.open(next, std::ios::binary);
    return in.is_open();
  };
  ConfigPassResult first = ReadConfigPass(in, SfmParamsKeyTable(), *this, readPath, reopen);
  if (first.switched) readPath = first.switchedPath;
  // Clamped before the possible rewrite, so a 0 read from an old file is written back as 1.
  if (bundleFullFrequency < 1) bundleFullFrequency = 1;

  ConfigPassResult second = ReadConfigGpuSection(in, readPath);
  FeatureSettings& settings = GetFeatureSettings();
  // ransacMaxSample keeps the value read, for writing back: 50 stays 50 there while the cap
  // becomes 100.
  settings.ransacIterationCap = settings.ransacMaxSample > 100 ? settings.ransacMaxSample.load() : 100;

  // After a bad value the file still holds the user's later settings, which
  // were not read: rewriting it would replace them with the current values.
  int version = second.versionSeen ? second.version : 0;
  // The version compared is this file's own, not LastConfigVersion, which may stem from an earlier
  // file. A missing version counts as 0 and so leads to a rewrite.
  if (version != kConfigVersion && !first.badValue && !second.badValue) Write(readPath.c_str());

  SetDetectionModeHook(settings.configuredDetectionMode, nullptr);
  SetMatcherModeHook(settings.matcherModeSetting, 0, -1);
}

}  // namespace marovane
