#include "marovane/task_thread.h"

#include <atomic>
#include <memory>

#include "marovane/batch_feature_detection.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/program_entry.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

SfmMainWindow* TaskOwnerWindow = nullptr;

namespace {

std::atomic<int> last_exit_code{0};

// A body returns false when its input could not be read or it failed.
using TaskBody = bool (*)();

bool RunBenchmark() { return BenchmarkDescriptorKernel(); }

// Without a main window the batch run has a workspace of its own.
bool RunBatchReconstruction() {
  auto workspace = std::make_unique<SfmWorkspace>();
  const bool done = workspace->RunBatch(BatchOptionWord.c_str(), InputPath.c_str(), BatchOutputPath.c_str(),
                                        BatchUserDataPath.empty() ? nullptr : BatchUserDataPath.c_str());
  workspace.reset();
  TrimTaskLog(1);
  return done;
}

struct TaskRow {
  int task;
  const char* title;  // null: no begin line and no timing
  TaskBody body;
};

// Numbers not listed have no body: the thread does nothing and ends.
constexpr TaskRow kTasks[] = {
    {kTaskBenchmark, "Something testing job", &RunBenchmark},
    {kTaskBatchReconstruction, "Marovane 3D reconstruction", &RunBatchReconstruction},
    {kTaskBatchDetection, "Run QUILLON on image list", &RunBatchFeatureDetection},
};

const TaskRow* FindTask(int task) {
  for (const TaskRow& row : kTasks) {
    if (row.task == task) return &row;
  }
  return nullptr;
}

}  // namespace

platform::Thread start_task_detached(int task) {
  TaskOwnerWindow = nullptr;
  platform::Thread thread = platform::Thread::Start([task] { run_task(task); });
  TaskThreadHandle.Set(thread);
  return thread;
}

int run_task(int task) {
  // The Ctrl sample and the status texts belong to tasks with a window.
  const TaskRow* row = FindTask(task);
  int exit_code = 0;
  if (row) {
    BeginTask(row->title);
    bool ran = row->body();
    // EndTask clears the abort flag.
    exit_code = ran && TaskAbortRequested == 0 ? 0 : 1;
    EndTask();
  } else {
    TaskThreadHandle.Clear();
  }
  last_exit_code = exit_code;
  return 1;
}

int LastTaskExitCode() { return last_exit_code; }

}  // namespace marovane
