/*
 * Turns the command line into a plan, stores the plan in the globals that the batch tasks read,
 * runs the chosen task on its thread and returns its exit code. PlanCommandLine only fills a
 * CommandLinePlan by walking the kModes table, whose rows name the reader for their words;
 * StorePlan then does the writing. app_main ties these together: hooks and paths come first, then
 * the plan, the log, the stored values and the task. Window mode leaves this path early and stores
 * nothing, and a plan without a task prints the usage text.
 */
#include "marovane/program/program_entry.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "marovane/console/console_commands.h"
#include "marovane/program/engine_hooks.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/log_session.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/base/task.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/program/task_thread.h"
#include "platform/crash_signal.h"

namespace marovane {

namespace {

using Words = const char* const*;

// A word left off the end of the command line reads as empty, so optional words need no check by
// the caller.
std::string WordOr(int count, Words words, int index) { return index < count ? words[index] : ""; }

void TakeDetectorWords(int count, Words words, int first, CommandLinePlan* plan) {
  for (int i = first; i < count; ++i) plan->detector_words.push_back(words[i]);
}

// "sfm[options] input [output] [user data] [detector words]": with +import or
// +pairs the fourth word is only the user-data path, otherwise it is also the
// first detector word.
void ReadSfmWords(int count, Words words, CommandLinePlan* plan) {
  plan->option_word = words[0];
  // Reading words[1] needs no check, because the table admits this mode only with two words or
  // more.
  plan->input = words[1];
  plan->output = WordOr(count, words, 2);
  plan->user_data = WordOr(count, words, 3);
  bool pairs_given = plan->option_word.find("+import") != std::string::npos ||
                     plan->option_word.find("+pairs") != std::string::npos;
  // With "sfm in.txt out.nvm a b", a is the user data and the detector words are a and b; with
  // "sfm+pairs in.txt out.nvm a b" only b is a detector word.
  TakeDetectorWords(count, words, pairs_given ? 4 : 3, plan);
}

// "quillon[+ascii] list [detector words]"
void ReadQuillonWords(int count, Words words, CommandLinePlan* plan) {
  plan->option_word = words[0];
  plan->input = words[1];
  // "quillon" has 7 letters, so "quillon+ascii" leaves "+ascii" and the bare word leaves an empty
  // string.
  plan->user_data = std::string(words[0]).substr(7);
  TakeDetectorWords(count, words, 2, plan);
}

// "flickr tags list-or-folder"
void ReadFlickrWords(int, Words words, CommandLinePlan* plan) {
  plan->user_data = words[1];
  plan->input = words[2];
}

enum class Compare { kPrefix, kWhole, kWholeNoCase };

// One command-line mode. min_words counts the mode word itself, and a null read means that the
// mode takes nothing from the words after it.
struct ModeRow {
  const char* word;
  Compare compare;
  int min_words;
  ProgramMode mode;
  int task;
  bool log_file;
  void (*read)(int count, Words words, CommandLinePlan* plan);
};

// The first matching row wins; any other first word prints the usage text.
constexpr ModeRow kModes[] = {
    {"sfm", Compare::kPrefix, 2, ProgramMode::kSfm, kTaskBatchReconstruction, true, &ReadSfmWords},
    {"quillon", Compare::kPrefix, 2, ProgramMode::kQuillon, kTaskBatchDetection, true, &ReadQuillonWords},
    {"flickr", Compare::kWhole, 3, ProgramMode::kFlickr, kTaskDownload, true, &ReadFlickrWords},
    {"test", Compare::kWholeNoCase, 1, ProgramMode::kTest, kTaskBenchmark, false, nullptr},
};

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    // The casts matter: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // Equal only if both words ended together: "tes" against "test" stops with a letter left over
  // and fails.
  return *a == *b;
}

bool WordMatches(const ModeRow& row, const char* word) {
  switch (row.compare) {
    case Compare::kPrefix:
      // Compares only the length of the row's word, so "sfm+pairs" matches "sfm" and the options
      // stay attached to the word.
      return std::strncmp(word, row.word, std::strlen(row.word)) == 0;
    case Compare::kWhole:
      return std::strcmp(word, row.word) == 0;
    case Compare::kWholeNoCase:
      return EqualsIgnoringCase(word, row.word);
  }
  return false;
}

// Stores what the plan's task reads.
void StorePlan(const CommandLinePlan& plan) {
  std::vector<const char*> detector_words;
  // These pointers borrow the text of the plan's own strings, so they hold only while
  // plan.detector_words is unchanged.
  for (const std::string& word : plan.detector_words) detector_words.push_back(word.c_str());
  int detector_count = static_cast<int>(detector_words.size());
  switch (plan.mode) {
    case ProgramMode::kSfm:
      BatchOptionWord = plan.option_word;
      SetInputPath(plan.input);
      BatchOutputPath = plan.output;
      BatchUserDataPath = plan.user_data;
      // Without detector words the call is left out, and this function leaves the detector's
      // settings alone.
      if (detector_count >= 1) SetGpuDetectorParams(detector_count, detector_words.data());
      break;
    case ProgramMode::kQuillon:
      if (detector_count >= 1) SetGpuDetectorParams(detector_count, detector_words.data());
      InputPath = plan.input;
      ExpandToFullPath(InputPath);
      BatchUserDataPath = plan.user_data;
      break;
    case ProgramMode::kFlickr:
      BatchUserDataPath = plan.user_data;
      // An input containing ".txt" is stored exactly as given; any other is taken as a folder,
      // which is created for the download.
      if (plan.input.find(".txt") != std::string::npos) {
        InputPath = plan.input;
      } else {
        SetInputPath(plan.input);
        CreateFolder(plan.input);
      }
      break;
    default:
      break;
  }
}

}  // namespace

CommandLinePlan PlanCommandLine(int count, Words words) {
  count = std::min(count, kMaxCommandWords);
  CommandLinePlan plan;
  // With no words the plan goes back with its default values.
  if (count <= 0) return plan;
  plan.mode = ProgramMode::kUsage;
  for (const ModeRow& row : kModes) {
    // A matching word with too few words after it is passed over as well, so "sfm" alone ends in
    // the usage mode.
    if (count < row.min_words || !WordMatches(row, words[0])) continue;
    plan.mode = row.mode;
    plan.task = row.task;
    plan.log_file = row.log_file;
    if (row.read) row.read(count, words, &plan);
    break;
  }
  return plan;
}

void LogUsage() {
  LogString(
      "\n"
      "------------------------------------------------\n"
      "Marovane Version = 0.5.18\r\n"
      "Marovane sfm[sfm_option][pmvs_option] input output.nvm [user_data_path]\n"
      "sfm_option = [+resume/+loadnvm/+pairs/+import/][calibration]\n"
      "    +resume : grow the models in the input NVM (add new images from input.txt)\n"
      "    +loadnvm: load NVM file for PMVS step\n"
      "    +pairs:   match pairs from [user_data_path]; run sparse reconstruction\n"
      "    +import:  load feature matches from [user_data_path]; run sparse reconstruction\n"
      "    default:  compute missing pairwise matches; run sparse reconstruction\n"
      "calibration = [+k=fx,cx,fy,cy/]\n"
      "    For example: +k=1024,800,1024,600\n"
      "pmvs_option = [+pmvs/+cmvs/+cmp/]\n"
      "    +cmvs:   undistort images, run CMVS/genOption, skip PMVS\n"
      "    +pmvs:   undistort images, run CMVS/genOption/PMVS\n"
      "    +cmp:    undistort images, write p-matrice for CMP-MVS\n"
      "    default: skip the entire dense reconstruction\n"
      "[input] can be the following: \n"
      "    a TXT file containing all relative/absolute image paths,\n"
      "    a folder path to look for .jpg files\n"
      "    an existing NVM file\n"
      "\n"
      "------------------------------------------------\n"
      "Marovane quillon[+ascii] image_list_file\n");
  LogString("\n------------------------------------------------\n");
  LogString("To use Marovane in a batch file in Windows,\n    you need to use <cmd /c Marovane options>\n");
}

void InstallWindowCalls() {
  InstallConsole();
  InstallTaskThread();
}

int app_main(int count, Words words) {
  // PlanCommandLine applies the same limit itself, so it can also be called directly with a longer
  // list.
  count = std::min(count, kMaxCommandWords);
  // The hooks come before the other start-up calls, so that code reached from those finds its
  // pointers set.
  InstallEngineHooks();
  InitApplicationPaths();
  platform::InstallCrashMessage("Segmentation Fault ??\r\n");
  CommandLinePlan plan = PlanCommandLine(count, words);
  if (plan.mode == ProgramMode::kWindow) {
    InstallWindowCalls();
    return marovane::RunWindowMode();
  }
  InitLogWindowOrConsole(plan.log_file ? ProgramFolder.c_str() : nullptr, 0);
  // Has to come before the task starts, because the task's thread reads these globals.
  StorePlan(plan);
  int exit_code = kExitUsage;
  if (plan.task != 0) {
    platform::Thread task = start_task_detached(plan.task);
    WaitForTaskThread();
    // EndTask clears the handle before the thread has quite finished.
    task.WaitFor(-1);
    // Read only after both waits, when the thread can no longer change the result.
    exit_code = LastTaskExitCode();
  } else {
    LogUsage();
  }
  // Comes after the task has ended, so the log stays open for everything it writes.
  ShutdownLogAndTask();
  return exit_code;
}

}  // namespace marovane
