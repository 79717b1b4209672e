/*
 * Runs the repetition analysis of one photograph from opening it to the closing log lines.
 * SetImagePath loads the photo and requests vanishing-point detection; RunAnalysis then detects
 * from scratch, detects again or only rebuilds the repetitions, and RunTail adds vertical periods,
 * element groups and features. DetectRepetition is the middle part, in which each stage works on
 * what the previous one left in the members, so the order of the calls matters. A second
 * horizontal direction is analysed by a child analyzer of the same class. Clearing and replacing
 * results takes the window's mutex, because the renderer reads the same lists.
 */
#include "marovane/rep/repetition_analyzer.h"

#include <cstring>
#include <utility>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/gpu_library.h"

namespace marovane {
namespace {

constexpr const char* kSeparator = "-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-";

// Silences the log for a scope, whatever way the scope is left.
class QuietLog {
 public:
  // A counter rather than a flag, so that nested quiet scopes do not switch the log back on early.
  QuietLog() { LogQuietCount.fetch_add(1); }
  ~QuietLog() { LogQuietCount.fetch_sub(1); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

// The analysis passes its own detector words; when it ends, however, the
// configured arguments hold again for every later detection.
class RestoreDetectorParams {
 public:
  RestoreDetectorParams() = default;
  ~RestoreDetectorParams() { GpuLibrary::Get().ApplyDetectorParams(); }
  RestoreDetectorParams(const RestoreDetectorParams&) = delete;
  RestoreDetectorParams& operator=(const RestoreDetectorParams&) = delete;
};

// An empty name or one starting with '?' stands for no photograph.
bool IsUnused(const BasicImage& image) { return image.name()[0] == '\0' || image.name()[0] == '?'; }

// A detection that finds nothing says at which stage, so that a view left
// blank is explained in the log.
bool Ended(const char* stage) {
  LogPrintf("INFO: no repetition: %s\r\n", stage);
  return false;
}

}  // namespace

RepetitionAnalyzer::RepetitionAnalyzer(RepetitionManager* owner, GLContext* window)
    : original_image(new BasicImage(window, false, true)),
      rectified_image(new BasicImage(window, false, true)),
      gl_window(window),
      manager(owner) {
  rectified_image->SetPath("*");
  repetitions.reserve(10);
}

// The child is released here, inside the lock; left to the member destructors it would go after
// the lock had ended. Its back pointer is cut first so that it does not refer to an analyzer being
// destroyed.
RepetitionAnalyzer::~RepetitionAnalyzer() {
  ScopedGLMutex lock(gl_window);
  ClearRepetitions();
  if (next_analyzer && next_analyzer->parent_analyzer == this) next_analyzer->parent_analyzer = nullptr;
  next_analyzer.reset();
}

void RepetitionAnalyzer::SetGLContext(GLContext* window) {
  gl_window = window;
  original_image->glContext = window;
  rectified_image->glContext = window;
}

// A bin of -1 means there is none, and one equal to the first adds nothing. A child answers false,
// which keeps the recursion to one level.
bool RepetitionAnalyzer::HasSecondHorizontalVP() const {
  return second_horizontal_bin != horizontal_bin && second_horizontal_bin != -1 && !is_child;
}

// An unused image on either side counts as a match; only two real photos are compared.
bool RepetitionAnalyzer::MatchesImage(const BasicImage& photo) const {
  if (IsUnused(photo) || IsUnused(*original_image)) return true;
  return original_image->SameBasePath(photo) != 0;
}

bool RepetitionAnalyzer::LacksRepetitions() const { return IsUnused(*original_image) || repetitions.empty(); }

// The old results are dropped before the open is tried, so a failure leaves the analyzer empty
// rather than with the previous photo's data.
void RepetitionAnalyzer::SetImagePath(const char* path) {
  if (!path || path[0] == '\0') return;
  ClearResults();
  bool opened = false;
  {
    QuietLog quiet;
    ScopedGLMutex lock(gl_window);
    original_image->OpenImage(path, 24);
    opened = original_image->PhotoINFO::width > 0 && !IsUnused(*original_image);
    if (opened) {
      ByteMatrix grey;
      opened = original_image->GetGreyImage(grey);
      grey_image = std::move(grey);
      if (opened && original_image->count > 0) original_image->GetDescriptors(-1);
    }
    // The photo and its grey copy are dropped together, so that later stages do not meet one
    // without the other.
    if (!opened) {
      original_image->Reset();
      grey_image.Release();
    }
    MarkChanged();
  }
  // Reported only after the quiet scope has closed, since the message would otherwise be silenced
  // too.
  if (!opened) {
    LogPrintf("ERROR: cannot open %s\r\n", path);
    return;
  }
  needs_vp_detection = 1;
  DetectMiddleburyImage();
}

void RepetitionAnalyzer::SetImage(BasicImage* photo) {
  if (!photo || IsUnused(*photo)) return;
  if (!IsUnused(*original_image) && original_image->SameBasePath(*photo)) return;
  SetImagePath(photo->GetFullPath().c_str());
}

void RepetitionAnalyzer::RunAnalysis() {
  RestoreDetectorParams restore;
  describe_error_logged = 0;
  if (DetectMiddleburyImage()) return;
  if (original_image->count == 0) {
    LogPrintf("WARNING: %s has no features to analyse\r\n", IsUnused(*original_image) ? "the analyzer" : original_image->name());
    return;
  }
  LogPrintf("%s\r\n", kSeparator);
  if (needs_vp_detection) {
    LogPrintf("%.16s: [%dx%d] [%d] [%.0f]\r\n", original_image->name(), original_image->PhotoINFO::width,
              original_image->PhotoINFO::height, original_image->count, original_image->focalLength);
    if (!repetitions.empty()) ClearResults();
    if (!DetectEdges()) return;
    CollectEdgePoints();
    ClusterPhotoFeatures();
    FindDominantOrientations();
  } else if (force_detection) {
    ClearResults();
  } else {
    // Re-evaluation of the kept candidates and axes: repetitions rebuilt.
    UploadRectifiedImage();
    // The earlier tail's vertical records must go before the candidates are evaluated again;
    // RunTail computes them anew.
    DropVerticalCandidates();
    ClearRepetitions();
    ComputeRepeatingElements();
    RunTail();
    return;
  }
  // Raised only for the start of DetectRepetition, which lowers it once the vanishing points are
  // estimated, or at once for a user rectification.
  force_detection = 1;
  bool found = DetectRepetition();
  // A user rectification does not depend on the direction bins, so it has no second direction to
  // try and goes straight to the tail.
  if (!user_rectified) {
    if (!found) {
      if (!HasSecondHorizontalVP()) return;
      LogPrintf("Try the second horizontal VP\r\n");
      // Both bins are now equal, for example 9 and 9 after 0 and 9, so HasSecondHorizontalVP turns
      // false and the same direction is not analysed again in a child.
      horizontal_bin = second_horizontal_bin;
      if (!DetectRepetition()) return;
    } else if (!is_child) {
      FindSecondHorizontalOrientation();
    }
  }
  RunTail();
}

void RepetitionAnalyzer::RunTail() {
  ComputeVerticalRepetition();
  ParseVerticalRepetition();
  SegmentRepeatingElements();
  if (settings().no_rep_descriptor.load() == 0) ComputeREPDescriptors();
  // True remakes the REP rectangles, as those of an earlier run would not reflect the groups just
  // segmented.
  BuildElementFeatureSets(true);
  PrintRepetitions(true);
  LogPrintf("\r\n%s\r\n", kSeparator);
}

bool RepetitionAnalyzer::DetectRepetition() {
  if (user_rectified) {
    force_detection = 0;
  } else {
    const bool rectified = EstimateVanishingPoints();
    force_detection = 0;
    if (!rectified) return Ended("the vanishing points give no rectification");
    if (IsSecondVPTooClose()) return Ended("the horizontal vanishing point is the parent's");
    if (!RefineVanishingPoints()) return Ended("the refinement of the vanishing points found no horizontal repetition");
    // Tested again because the refinement may have moved the point onto the parent's direction.
    if (IsSecondVPTooClose()) return Ended("the refined horizontal vanishing point is the parent's");
    ComputePhotoRepetition();
    if (photo_intervals.empty()) {
      const Vec3f& h = vanishing_points[0];
      // A third coordinate of 0 is a point at infinity without pixel coordinates; otherwise (1200,
      // 300, 2) is logged as (600, 150).
      if (h[2] == 0) return Ended("no repeating interval in the photograph toward the horizontal vanishing point");
      LogPrintf("INFO: no repetition: no repeating interval in the photograph toward the horizontal vanishing point "
                "(%.0f, %.0f)\r\n", h[0] / h[2], h[1] / h[2]);
      return false;
    }
  }
  if (!ComputeRectifiedSize(settings().mag.load())) return Ended("no rectified image");
  if (!DetectRectifiedFeatures(settings().fu.load())) return Ended("no features in the rectified image");
  ComputeRectifiedRepetition();
  ComputeSymmetryAxes();
  ComputeRepeatingElements();
  // One retry with forced detection; the homography stays, and only the stages that depend on the
  // features run again. A child does without it.
  if (repetitions.empty() && !upsampled && !is_child) {
    LogPrintf("INFO: upsample to get more features\r\n");
    DetectRectifiedFeatures(1);
    ComputeRectifiedRepetition();
    ComputeSymmetryAxes();
    // Even with no repetition found, the first pass may have left strips, column tests and grids,
    // which go before the second pass.
    ClearRepetitions();
    ComputeRepeatingElements();
  }
  if (repetitions.empty()) return Ended("no repeated element among the features of the rectified image");
  return true;
}

// Returns the child's number of repetitions, or of its vanishing points when it has none; if
// nothing was kept, the result is the bin itself, not a count.
int RepetitionAnalyzer::AnalyzeSecondHorizontalVP() {
  if (!HasSecondHorizontalVP()) return second_horizontal_bin;
  LogPrintf("\r\nExaming the second horizontal VP\r\n");
  std::unique_ptr<RepetitionAnalyzer> child;
  {
    ScopedGLMutex lock(gl_window);
    // Taken out of the member under the lock, so the renderer cannot reach the child while it is
    // being analysed.
    child = std::move(next_analyzer);
  }
  if (!child) {
    child.reset(new RepetitionAnalyzer(manager, gl_window));
    child->SetImage(original_image.get());
  }
  // These fields are set after SetImage, whose clearing of the results would reset is_child and
  // the parent's vanishing points.
  child->parent_analyzer = this;
  child->parent_vanishing_points = vanishing_points;
  child->is_child = 1;
  child->RunAnalysis();
  child->parent_analyzer = nullptr;
  int kept = 0;
  if (!child->repetitions.empty()) {
    kept = static_cast<int>(child->repetitions.size());
  } else if (!child->vanishing_points.empty()) {
    kept = static_cast<int>(child->vanishing_points.size());
  }
  // The local pointer deletes the child on this return, and next_analyzer stays empty.
  if (kept == 0) return second_horizontal_bin;
  ScopedGLMutex lock(gl_window);
  next_analyzer = std::move(child);
  MarkChanged();
  return kept;
}

// Repetitions hold bare pointers into the strips and grids, so all of them go under one lock; a
// reader between the steps could otherwise follow a freed grid.
void RepetitionAnalyzer::ClearRepetitions() {
  ScopedGLMutex lock(gl_window);
  dense_regions.clear();
  repetitions.clear();
  column_tests.clear();
  strips.clear();
  strip_pairs.clear();
  grids.clear();
  MarkChanged();
}

void RepetitionAnalyzer::ClearDenseResult() {
  if (dense_regions.empty()) return;
  ScopedGLMutex lock(gl_window);
  dense_regions.clear();
  // The points belong to the regions: a later photo must not export them.
  dense_points.clear();
  dense_result.Clear();
  dense_maps.present = 0;
  dense_maps.kind = 0;
  MarkChanged();
}

void RepetitionAnalyzer::ClearResults() {
  ScopedGLMutex lock(gl_window);
  // Must come before the regions are emptied below: with no regions it returns at once and would
  // leave the dense points and maps behind.
  ClearDenseResult();
  vp_lines.clear();
  vanishing_points.clear();
  initial_vanishing_points.clear();
  user_rectified = 0;
  photo_intervals.clear();
  interval_candidates.clear();
  symmetry_axes.clear();
  row_labels.clear();
  column_labels.clear();
  merged_column_labels.clear();
  repetitions.clear();
  rep_rectangles.clear();
  element_features.clear();
  rep_feature_data.ClearFeatures();
  dense_regions.clear();
  ClearRepetitions();
  // Allows the next detection its one upsampling retry again.
  upsampled = 0;
  is_child = 0;
  parent_vanishing_points.clear();
  entropy_rectangle_values.clear();
  entropy_records[3].Clear();
  next_analyzer.reset();
  repetitions.reserve(10);
  rep_features.clear();
  MarkChanged();
}

void RepetitionAnalyzer::PrintDenseExcludedNotice() {
  static const char* const kLines[] = {
      "***************************************",
      "This function is exluded from this release because of",
      "the dependency on GPLed GCOptmization. You can ",
      "download the standalone Quorrel Code from my ",
      "website to run this function offline. This binary includes",
      "3D depth computation and all the related visualizaton ",
      "for the repetition analysis project.",
      "***************************************",
  };
  for (const char* line : kLines) LogPrintf("%s\r\n", line);
}

void RepetitionAnalyzer::AnalyzeOrthoRepetition(bool) {}

int RepetitionAnalyzer::PrintRepetitions(bool list_only) {
  LogPrintf("\r\n-----------------------------------------------------\r\n");
  for (size_t i = 0; i < repetitions.size(); ++i) {
    const Repetition& r = repetitions[i];
    // Indices count half intervals, so first 2 and last 8 give (8 - 2) / 2 + 1 = 4 elements. The
    // letter c marks a higher-level repetition.
    LogPrintf("#%d: [%d][%c][%.1f -> %.1f] [Y: %.1f - %.1f]\r\n", static_cast<int>(i + 1), r.ElementCount(),
              r.higher_level ? 'c' : ' ', r.interval, r.GetFittedInterval(), r.top, r.bottom);
  }
  const int count = static_cast<int>(repetitions.size());
  if (list_only) return count;
  if (vanishing_points.size() == 2) {
    const Vec3f& a = vanishing_points[0];
    const Vec3f& b = vanishing_points[1];
    LogPrintf("VP [%.0f, %.0f][%.0f, %.0f]\r\n", a[0] / a[2], a[1] / a[2], b[0] / b[2], b[1] / b[2]);
    PrintRectification();
  }
  return count;
}

}  // namespace marovane
