#include "marovane/program/task_thread.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "marovane/program/batch_feature_detection.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/scratch_buffer.h"
#include "marovane/features/base/task.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/features/pairs/record_saver.h"
#include "marovane/main_window/menu_checks.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/vip/model_aligner.h"
#include "platform/file_system.h"

namespace marovane {

SfmMainWindow* TaskOwnerWindow = nullptr;
void (*TaskThreadStartedHook)(int task) = nullptr;

namespace {

std::atomic<int> last_exit_code{0};
// Task threads started and not yet ended: raised by a start before its
// thread exists, lowered when the thread's task has ended (the task mutex
// alone leaves the start gap open). A count, since a detached start does not
// wait for a running task.
std::atomic<int> task_active{0};
// Guards TaskOwnerWindow, the window whose task runs and the deferred close
// against the window's destruction: the ending task touches its window only
// under it.
std::mutex owner_mutex;
SfmMainWindow* running_owner = nullptr;
SfmMainWindow* close_after_task = nullptr;

// One run of a task: its window (null in the batch modes) and whether Ctrl
// was held when it started.
struct TaskRun {
  int task;
  SfmMainWindow* window;
  bool ctrl;
  SfmWorkspace* workspace() const { return window ? &window->workspace : nullptr; }
  const std::string& path() const { return window->file_chooser.current_path; }
  ImagePair* pair() const { return window ? window->workspace.GetCurrentPair() : nullptr; }
};

// A body returns false when its input could not be read or it failed.
using TaskBody = bool (*)(const TaskRun& run);

// What a body does to its window happens on the GUI thread.
void ToView(const TaskRun& run, int mode) {
  SfmMainWindow* w = run.window;
  w->post_to_gui([w, mode] { set_view_mode(*w, mode, 0); });
}
void Retitle(const TaskRun& run) {
  SfmMainWindow* w = run.window;
  w->post_to_gui([w] { update_view_title(*w, 0); });
}
void RefreshChecks(const TaskRun& run) { run.window->post_menu_refresh(); }
void Refresh(const TaskRun& run) { run.window->workspace.PostRefresh(); }
void Redraw(const TaskRun& run) { run.window->SignalRedraw(); }
int ViewMode(const TaskRun& run) { return run.window->view_mode; }

bool RunBenchmark(const TaskRun&) { return BenchmarkDescriptorKernel(); }

// With a window the batch run works on the window's workspace, else on one
// of its own that goes with the run.
bool RunBatchReconstruction(const TaskRun& run) {
  std::unique_ptr<SfmWorkspace> own;
  SfmWorkspace* workspace = run.workspace();
  if (!workspace) {
    own = std::make_unique<SfmWorkspace>();
    workspace = own.get();
  }
  const bool done = workspace->RunBatch(BatchOptionWord.c_str(), InputPath.c_str(), BatchOutputPath.c_str(),
                                        BatchUserDataPath.empty() ? nullptr : BatchUserDataPath.c_str());
  own.reset();
  TrimTaskLog(1);
  return done;
}

bool RunBatchDetection(const TaskRun&) { return RunBatchFeatureDetection(); }

// Bodies of the window's tasks (they need their window).
bool ComputePutative(const TaskRun& run) {
  if (ImagePair* pair = run.pair()) pair->ComputePutativeMatches(true, 0);
  Refresh(run);
  return true;
}

bool VerifyLoosely(const TaskRun& run) {
  LogPrintf("NOTE: loose thresholds used for manual update\r\n");
  LooseThresholds loose;
  if (ImagePair* pair = run.pair()) pair->VerifyGeometry();
  Refresh(run);
  return true;
}

bool ComputeMissingMatches(const TaskRun& run) {
  run.workspace()->ComputeMissingMatches(nullptr);
  return true;
}

bool RunFullSfm(const TaskRun& run) {
  ToView(run, 4);
  run.workspace()->RunFullSfm();
  return true;
}

bool ComputeMissingFMatrices(const TaskRun& run) {
  run.workspace()->ComputeMissingFMatrices();
  FlushMatchRecords();
  return true;
}

NvmSaveKind SaveKindOf(int task) {
  return task == 33200 ? NvmSaveKind::Compact : task == 33223 ? NvmSaveKind::SelectedModel : NvmSaveKind::Full;
}

bool SaveNvm(const TaskRun& run) { return run.workspace()->SaveNvm(run.path(), SaveKindOf(run.task)); }

// 33045 replaces, 33202 adds.
bool OpenNvMatch(const TaskRun& run) {
  SfmMainWindow* w = run.window;
  w->workspace.OpenNvMatch(run.path(), run.task == 33202 ? 1 : 0);
  w->post_to_gui([w] {
    update_view_title(*w, 0);
    update_menu_checks(*w);
    ShowTaskLog(1);
  });
  return true;
}

bool TwoViewUpdate(const TaskRun& run) {
  LogPrintf("NOTE: loose thresholds used for manual update\r\n");
  {
    LooseThresholds loose;
    two_view_update(*run.workspace());
  }
  Refresh(run);
  return true;
}

bool FindHomography(const TaskRun& run) {
  if (ImagePair* pair = run.pair()) pair->ComputeHomographyInliers(1);
  Refresh(run);
  return true;
}

bool BundleAdjust(const TaskRun& run) {
  if (HeldKeys.shift) {
    run.workspace()->ReparameterizeAndBundle();
  } else {
    run.workspace()->BundleAdjustModels(run.ctrl ? 1 : 0, 0);
  }
  Refresh(run);
  return true;
}

// With Ctrl the growth stops after one added image.
bool ComputeRemainingPhotos(const TaskRun& run) {
  ToView(run, 4);
  if (run.ctrl) TaskAbortRequested = 1;
  run.workspace()->ComputeRemainingPhotos();
  return true;
}

bool FindMorePoints(const TaskRun& run) {
  run.workspace()->FindMorePoints(nullptr);
  return true;
}

bool LoadVipModel(const TaskRun& run) {
  load_vip_model(run.window->aligner, run.path());
  Retitle(run);
  return true;
}

bool MatchVipModels(const TaskRun& run) {
  const int mode = run.task == 33088 ? 0 : run.task == 33093 ? 1 : run.task == 33096 ? 2 : -1;
  run.window->aligner.MatchModels(mode);
  return true;
}

bool SaveVipMatches(const TaskRun& run) {
  ModelAligner& aligner = run.window->aligner;
  aligner.SaveMatches(aligner.ResolveOutputPath("match.txt").c_str());
  return true;
}

bool MatchFeatures3D(const TaskRun& run) {
  run.window->aligner.MatchFeatures3D(run.task == 33103);
  return true;
}

VIPModel& CurrentVipModel(const TaskRun& run) {
  ModelAligner& aligner = run.window->aligner;
  return aligner.models[aligner.current_model == 1 ? 1 : 0];
}

// 33125 on all images, 33247 re-detects on the planes.
bool ComputeVips(const TaskRun& run) {
  // The matches point into the VIPs about to be replaced.
  run.window->aligner.ResetMatches();
  CurrentVipModel(run).ComputeVIPs(run.task == 33125 ? 1 : -1);
  run.window->aligner.ResetMatches();
  return true;
}

bool ExpandVipModel(const TaskRun& run) {
  run.window->aligner.ResetMatches();
  CurrentVipModel(run).ExpandInPath();
  run.window->aligner.ResetMatches();
  return true;
}

bool AddChosenImages(const TaskRun& run) {
  run.workspace()->AddImages(run.window->file_chooser.selected, 0);
  Retitle(run);
  return true;
}

bool AddFolderImages(const TaskRun& run) {
  run.workspace()->AddFolderImages(0);
  return true;
}

bool ComputeNewModel(const TaskRun& run) {
  ToView(run, 4);
  run.workspace()->ComputeNewModel(1);
  return true;
}

bool UpdatePairGeometry(const TaskRun& run) {
  run.workspace()->ApplyFixedCalibration();
  run.workspace()->UpdatePairwiseGeometry(run.ctrl ? 0 : 1);
  FlushMatchRecords();
  return true;
}

bool SaveSeparateModels(const TaskRun& run) { return run.workspace()->SaveSeparateModels(run.path()); }

bool FilterBadPoints(const TaskRun& run) {
  run.workspace()->FilterBadPoints(run.ctrl ? 1 : 0);
  return true;
}

bool MatchImageToModel(const TaskRun& run) {
  SfmWorkspace& ws = *run.workspace();
  run.window->aligner.MatchImageToModel(ws.Image(ws.currentImage));
  return true;
}

bool SortVips(const TaskRun& run) {
  run.window->aligner.SortVIPsBySize();
  return true;
}

bool AnalyzeRepetition(const TaskRun& run) {
  run.window->repetition.AnalyzeCurrent(run.ctrl);
  Redraw(run);
  return true;
}

bool GuidedMatch(const TaskRun& run) {
  run.workspace()->GuidedMatchCurrentPair();
  return true;
}

// The calibration text the command put into the option word.
bool SetFixedCalibration(const TaskRun& run) {
  run.workspace()->SetFixedCalibration(BatchOptionWord.c_str());
  RefreshChecks(run);
  return true;
}

bool MatchRepetitions(const TaskRun& run) {
  if (ViewMode(run) == 15) run.window->repetition.MatchRepetitions();
  return true;
}

bool UpdatePointColors(const TaskRun& run) {
  run.workspace()->UpdatePointColors(run.ctrl ? 1 : 0);
  return true;
}

bool SaveSubsetMatchFiles(const TaskRun& run) {
  run.workspace()->SaveSubsetMatchFiles();
  return true;
}

// The analyzer bodies act on the current analyzer, when there is one.
RepetitionAnalyzer* Analyzer(const TaskRun& run) { return run.window->repetition.current(); }

bool AnalyzeDenseRepetition(const TaskRun& run) {
  if (RepetitionAnalyzer* a = Analyzer(run)) a->PrintDenseExcludedNotice();
  Redraw(run);
  return true;
}

bool SearchRepetition(const TaskRun& run) {
  SfmMainWindow* w = run.window;
  if (!w->repetition.SearchRepetitionPatch()) {
    w->post_to_gui([w] { w->browser.SetMessage("No Match Found", 1, 0.2f, true); });
    return true;
  }
  // The results name database photographs, which the browser loads.
  const std::vector<std::string> paths = w->repetition.GetSearchResults();
  w->post_to_gui([w, paths] {
    w->browser.ShowSearchResults(paths);
    set_view_mode(*w, 13, 0);
    w->SetZoom(0.0);
    w->ScaleView(0.8);
    w->SignalRedraw();
    w->browser.SetMessage("Top Matches Found", 5, 0.01f, true);
  });
  return true;
}

// A two-corner rectangle is selected when two pick points exist.
bool SelectedRectangle(float rect[4]) {
  if (PickPoints.count != 2) return false;
  for (int k = 0; k < 2; ++k) {
    rect[2 * k] = PickPoints.xy[k][0];
    rect[2 * k + 1] = PickPoints.xy[k][1];
  }
  return true;
}

// In mode 15 the analyzer's image has no descriptor of its own yet.
bool RectangleDescriptor(const TaskRun& run) {
  float rect[4];
  if (!SelectedRectangle(rect) || ViewMode(run) != 0) return true;
  SfmWorkspace& ws = *run.workspace();
  if (BasicImage* image = ws.Image(ws.currentImage)) image->PrintRectDescriptor(rect);
  return true;
}

bool RectangleEntropy(const TaskRun& run) {
  float rect[4];
  if (!SelectedRectangle(rect) || ViewMode(run) != 15) return true;
  if (RepetitionAnalyzer* a = Analyzer(run)) a->AnalyzeRectangleEntropy(rect[0], rect[1], rect[2], rect[3]);
  return true;
}

bool LoadRepetitionDatabase(const TaskRun& run) {
  run.window->repetition.LoadDatabase();
  run.workspace()->AddImages(run.window->repetition.GetDatabaseImages(), 0);
  Retitle(run);
  return true;
}

bool UpdateThumbnails(const TaskRun& run) {
  run.workspace()->UpdateThumbnails();
  return true;
}

bool RepetitionDescriptors(const TaskRun& run) {
  if (RepetitionAnalyzer* a = Analyzer(run)) a->ComputeREPDescriptors();
  Redraw(run);
  return true;
}

bool CameraFromRepetition(const TaskRun& run) {
  if (RepetitionAnalyzer* a = Analyzer(run)) a->AnalyzeCameraParam(1);
  Redraw(run);
  return true;
}

bool OrthoRepetition(const TaskRun& run) {
  const int mode = ViewMode(run);
  if (mode != 15 && mode != 16) return true;
  if (RepetitionAnalyzer* a = Analyzer(run)) a->AnalyzeOrthoRepetition(run.ctrl);
  Redraw(run);
  return true;
}

bool ReflectiveSymmetry(const TaskRun& run) {
  if (RepetitionAnalyzer* a = Analyzer(run)) a->AnalyzeReflectiveSymmetry();
  Redraw(run);
  return true;
}

bool WeakTriplets(const TaskRun& run) {
  run.workspace()->WriteTripletCommands(nullptr);
  return true;
}

bool ToggleProjectionDistortion(const TaskRun& run) {
  run.workspace()->ToggleProjectionDistortion();
  RefreshChecks(run);
  return true;
}

// 33471 and 34010 run the dense tools, 34009 and 34011 export for them.
bool DenseReconstruction(const TaskRun& run) {
  SfmWorkspace& ws = *run.workspace();
  switch (run.task) {
    case 34009:
      ws.RunDenseReconstruction(run.path(), 1, 1, true);
      break;
    case 34011:
      ws.RunDenseReconstruction(run.path(), 2, 1, true);
      break;
    default:
      ws.RunDenseReconstruction(run.path(), 1, 0, !ws.viewOptions.singleModelView || run.task == 34010);
      break;
  }
  return true;
}

// 33473 the verified matches, 33503 the putative ones.
bool ExportPairwiseMatches(const TaskRun& run) {
  run.workspace()->ExportPairwiseMatches(run.path().c_str(), run.task == 33473 ? 1 : 0);
  return true;
}

bool ImportFeatureMatches(const TaskRun& run) {
  run.workspace()->ImportFeatureMatches(run.path().c_str());
  run.workspace()->ComputeMissingFMatrices();
  FlushMatchRecords();
  return true;
}

// The path names the pair list.
bool ComputeSpecifiedMatches(const TaskRun& run) {
  run.workspace()->ComputeMissingMatches(run.path().c_str());
  return true;
}

bool NoOperation(const TaskRun&) { return true; }

bool WatchFolder(const TaskRun& run) {
  run.workspace()->WatchFolderForImages();
  return true;
}

// The scene graph is laid out here; the browser takes it on the GUI thread.
bool ShowSpanningForest(const TaskRun& run) {
  auto list = std::make_shared<std::vector<BasicImage*>>();
  auto grid = std::make_shared<IntMatrix>();
  run.workspace()->LayoutSpanningForest(*list, *grid);
  SfmMainWindow* w = run.window;
  w->post_to_gui([w, list, grid] {
    w->browser.ShowSceneGraph(*list, *grid, {}, true);
    set_view_mode(*w, 1, 0);
    w->post_command(32805);
  });
  return true;
}

bool RepetitionExperiment(const TaskRun& run) {
  if (ViewMode(run) == 15) run.window->repetition.RunRepetitionExperiment(run.window);
  return true;
}

struct TaskRow {
  int task;
  const char* title;  // null: no begin line and no timing
  TaskBody body;
  bool needs_window;
};

// Numbers not listed have no body: the thread does nothing and ends (33101,
// 33157 among those the window issues).
constexpr TaskRow kTasks[] = {
    {kTaskBenchmark, "Something testing job", &RunBenchmark, false},
    {33018, "Compute putative matches", &ComputePutative, true},
    {33023, "Use RANSAC to find inliers", &VerifyLoosely, true},
    {33033, "Compute Missing Pairwise Matching", &ComputeMissingMatches, true},
    {33041, "Run full 3D reconstruction", &RunFullSfm, true},
    {33043, "Compute  Missing Pairwise F-Matrix", &ComputeMissingFMatrices, true},
    {33044, nullptr, &SaveNvm, true},
    {33045, "Load existing N-View match", &OpenNvMatch, true},
    {33046, "Compute structures from two images", &TwoViewUpdate, true},
    {kTaskBatchReconstruction, "Marovane 3D reconstruction", &RunBatchReconstruction, false},
    {33059, "Find homography matches", &FindHomography, true},
    {33061, "Compute Bundle Adjustment", &BundleAdjust, true},
    {33065, "Compute remaining photos", &ComputeRemainingPhotos, true},
    {33066, "Find more 3D points", &FindMorePoints, true},
    {33085, "Load vip models", &LoadVipModel, true},
    {33088, "Match vip models", &MatchVipModels, true},
    {33090, "Output vip model match", &SaveVipMatches, true},
    {33093, "Align vip models for sim.", &MatchVipModels, true},
    {33096, "Match vip models for sim. ", &MatchVipModels, true},
    {33103, "Match 3D models using SIFT + 3D", &MatchFeatures3D, true},
    {33104, "Match 3D models using MSER + 3D", &MatchFeatures3D, true},
    {33125, nullptr, &ComputeVips, true},
    {33156, "Expand vip model", &ExpandVipModel, true},
    {33166, nullptr, &AddChosenImages, true},
    {33186, "Add all JPEGs in current path", &AddFolderImages, true},
    {33200, nullptr, &SaveNvm, true},
    {33202, "Add existing N-View match", &OpenNvMatch, true},
    {33212, "Compute a new 3D model", &ComputeNewModel, true},
    {33220, "Update Fundamental/Essential Matrix", &UpdatePairGeometry, true},
    {33223, nullptr, &SaveNvm, true},
    {33226, nullptr, &SaveSeparateModels, true},
    {33236, "Filter 3D points by largest projectoin error", &FilterBadPoints, true},
    {33243, "Match current image to current model", &MatchImageToModel, true},
    {33247, nullptr, &ComputeVips, true},
    {33252, "Sort All VIPs", &SortVips, true},
    {33255, "Match vip models, guided", &MatchVipModels, true},
    {33258, "analyze repetition", &AnalyzeRepetition, true},
    {33277, "Compute guided matches", &GuidedMatch, true},
    {33299, "Modifying Calibration", &SetFixedCalibration, true},
    {33339, "Match reptition", &MatchRepetitions, true},
    {33367, "Update 3D Point Color", &UpdatePointColors, true},
    {33368, "Save Subset MatchFile", &SaveSubsetMatchFiles, true},
    {33385, "analyze dense repetition", &AnalyzeDenseRepetition, true},
    {33391, "Search Repetition", &SearchRepetition, true},
    {33393, "Extract SIFT for a rectangle", &RectangleDescriptor, true},
    {33395, "Analyze entropy for a rectangle", &RectangleEntropy, true},
    {33397, "Load ZubudDB", &LoadRepetitionDatabase, true},
    {33405, "Update Photo Thumbnails", &UpdateThumbnails, true},
    {33406, "analyze repetition features", &RepetitionDescriptors, true},
    {33418, "analyze camera from repetition", &CameraFromRepetition, true},
    {33447, "analyze orthognal reconstruction", &OrthoRepetition, true},
    {33449, "Analyze reflective symmetry", &ReflectiveSymmetry, true},
    {33453, "Find weak triplets", &WeakTriplets, true},
    {33458, "Converting Projection Model", &ToggleProjectionDistortion, true},
    {33471, "Run dense reconstruction", &DenseReconstruction, true},
    {33473, "Export Pairwise F-Matrix Matches", &ExportPairwiseMatches, true},
    {33486, "Import Pairwise Feature Matches", &ImportFeatureMatches, true},
    {33487, "Compute Specified Pairwise Matching", &ComputeSpecifiedMatches, true},
    {33491, "Bundled Calibration", &NoOperation, false},
    {33492, "Watching for new images in current path", &WatchFolder, true},
    {33503, "Export Pairwise Feature Matches", &ExportPairwiseMatches, true},
    {kTaskBatchDetection, "Run QUILLON on image list", &RunBatchDetection, false},
    {34000, nullptr, &ShowSpanningForest, true},
    {34008, "Run repetition experiment", &RepetitionExperiment, true},
    {34009, "Export Data for CMVS/PMVS", &DenseReconstruction, true},
    {34010, "Run dense reconstruction", &DenseReconstruction, true},
    {34011, "Export Data for CMP-MVS", &DenseReconstruction, true},
};

const TaskRow* FindTask(int task) {
  for (const TaskRow& row : kTasks) {
    if (row.task == task) return &row;
  }
  return nullptr;
}

// The thread's whole run for the owner it was started for; a started thread
// (not a direct call) lowers the active count once its task has ended,
// before it reports to its window.
int RunTaskThread(int task, bool started, SfmMainWindow* owner) {
  const TaskRun run{task, owner, owner && HeldKeys.ctrl};
  const TaskRow* row = FindTask(task);
  int exit_code = 0;
  if (row) {
    BeginTask(row->title);
    // The analyzers the task works on outlive every photo switch meanwhile.
    std::optional<RepetitionManager::AnalyzerUse> use;
    if (owner) use.emplace(owner->repetition, true);
    // Without its window a window's task has nothing to work on.
    bool ran = !row->needs_window || owner ? row->body(run) : false;
    use.reset();
    // EndTask clears the abort flag.
    exit_code = ran && TaskAbortRequested == 0 ? 0 : 1;
    EndTask();
  } else {
    // As EndTask would: an abort raised meanwhile must not reach the next task.
    TaskThreadHandle.EndClear();
  }
  GetThreadScratchBuffer(nullptr, 0);
  last_exit_code = exit_code;
  std::lock_guard<std::mutex> lock(owner_mutex);
  if (started) --task_active;
  // A window destroyed meanwhile (only at shut-down) is no longer named.
  if (owner && owner == TaskOwnerWindow) owner->set_status_text(kTextTaskEnded);
  if (owner && close_after_task == owner) {
    if (owner->frame()) owner->frame()->PostClose();
    close_after_task = nullptr;
  }
  if (owner && running_owner == owner) running_owner = nullptr;
  return 1;
}

// The new thread waits until its handle is stored, so the handle always
// names the thread that runs and an abort right after the start reaches it.
platform::Thread StartThread(int task, SfmMainWindow* owner, std::function<void()> before_run) {
  auto go = std::make_shared<std::promise<void>>();
  std::shared_future<void> ready = go->get_future().share();
  platform::Thread thread = platform::Thread::Start([task, owner, ready] {
    ready.wait();
    if (TaskThreadStartedHook) TaskThreadStartedHook(task);
    RunTaskThread(task, true, owner);
  });
  if (!thread) {
    --task_active;
    return thread;
  }
  TaskThreadHandle.Set(thread);
  if (before_run) before_run();
  go->set_value();
  return thread;
}

}  // namespace

platform::Thread start_task_detached(int task) {
  {
    std::lock_guard<std::mutex> lock(owner_mutex);
    TaskOwnerWindow = nullptr;
  }
  ++task_active;
  return StartThread(task, nullptr, nullptr);
}

bool StartWindowTask(SfmMainWindow& window, int task) {
  if (task == kTaskQuit) {
    AbortRunningTask();
    return false;
  }
  int none = 0;
  bool refused = !task_active.compare_exchange_strong(none, 1);
  // A task may also have begun outside these starts (its thread holds the
  // task mutex).
  if (!refused && !IsTaskIdle()) {
    --task_active;
    refused = true;
  }
  if (refused) {
    window.set_status_text(kTextTaskRefused);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(owner_mutex);
    TaskOwnerWindow = &window;
    running_owner = &window;
  }
  const int lower = window.lower_priority;
  platform::Thread thread = StartThread(task, &window, [&window, lower] {
    // A new thread has its starter's priority (the GUI thread's); it is only
    // lowered, so a niced program logs no refused change at every start.
    if (lower) SetTaskThreadBackground(1);
    char text[128];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (std::strftime(text, sizeof text, kTextTaskStarted, &local) == 0) text[0] = 0;
    window.set_status_text(text);
  });
  if (!thread) {
    LogPrintf("ERROR: the task thread could not be started\r\n");
    return false;
  }
  return true;
}

int run_task(int task) {
  SfmMainWindow* owner;
  {
    std::lock_guard<std::mutex> lock(owner_mutex);
    owner = TaskOwnerWindow;
  }
  return RunTaskThread(task, false, owner);
}

bool TaskThreadActive() { return task_active > 0; }

bool DeferCloseUntilTaskEnds(SfmMainWindow* window) {
  std::lock_guard<std::mutex> lock(owner_mutex);
  if (task_active == 0 || running_owner != window) return false;
  close_after_task = window;
  AbortRunningTask();
  window->set_status_text(kTextClosingAfterTask);
  return true;
}

void ForgetTaskOwner(SfmMainWindow* window) {
  std::lock_guard<std::mutex> lock(owner_mutex);
  if (TaskOwnerWindow == window) TaskOwnerWindow = nullptr;
  if (running_owner == window) running_owner = nullptr;
  if (close_after_task == window) close_after_task = nullptr;
}

void InstallTaskThread() {
  TaskThreadLink.start = &StartWindowTask;
  TaskThreadLink.start_detached = [](int task) { start_task_detached(task); };
  TaskThreadLink.active = &TaskThreadActive;
  TaskThreadLink.defer_close = &DeferCloseUntilTaskEnds;
  TaskThreadLink.forget = &ForgetTaskOwner;
}

void two_view_update(SfmWorkspace& workspace) {
  ImagePair* pair = workspace.GetCurrentPair();
  if (!pair || !pair->ImagesReady()) return;
  if (pair->putativeCount == 0) pair->LoadPutativeMatches();
  pair->ComputePutativeMatches(false, 0);
  pair->VerifyGeometry();
}

void load_vip_model(ModelAligner& aligner, const std::string& path) {
  int slot = aligner.current_model == 1 ? 1 : 0;
  for (int k = 0; k < 2; ++k) {
    if (aligner.models[k].images.empty()) {
      slot = k;
      break;
    }
  }
  // Before the load frees or moves any VIP the lists point at; after it for
  // the new reference offsets.
  aligner.ResetMatches();
  aligner.models[slot].Load(path.c_str());
  {
    // The model just loaded is the one the VIP commands and views act on.
    ScopedGLMutex lock(aligner.models[0].window);
    aligner.current_model = slot;
  }
  aligner.ResetMatches();
  std::string file = path;
  std::replace(file.begin(), file.end(), '\\', '/');
  aligner.load_folder = file.empty() ? "" : platform::AbsolutePath(file);
  const size_t slash = aligner.load_folder.find_last_of('/');
  aligner.load_folder.erase(slash == std::string::npos ? 0 : slash + 1);
}

int LastTaskExitCode() { return last_exit_code; }

}  // namespace marovane
