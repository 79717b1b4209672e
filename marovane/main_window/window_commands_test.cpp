// The misc group through the dispatcher: its dialogs, help pages, switches
// and the locked view.
#include "marovane/main_window/window_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/main_window/menu_checks.h"
#include "marovane/main_window/numeric_dialogs.h"
#include "marovane/sfm/config/vi_var.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"
#include "marovane/main_window/view_capture.h"

namespace marovane {
namespace {

// Holds what the latest dialog was asked and how many dialogs there have been.
struct Asked {
  std::string title, initial;
  int count = 0;
};
// It lives at namespace scope so that the dialog hook, a lambda without captures, can write to it.
Asked asked;

// Each test sends its numbers through the window's on_command, so the route to the misc group is
// covered along with the action itself.
class MiscCommands : public OneMainWindowTest {
 protected:
  void SetUp() override {
    OneMainWindowTest::SetUp();
    // The hook is a global that a test may replace. It is saved here and put back in TearDown,
    // even when a check fails on the way.
    saved_dialog_ = GetTextDialogHook;
    asked = Asked();
  }
  void TearDown() override {
    GetTextDialogHook = saved_dialog_;
    OneMainWindowTest::TearDown();
  }
  decltype(GetTextDialogHook) saved_dialog_ = nullptr;
};

TEST_F(MiscCommands, DetectorDialogsAskWithTheirStartTextAndACancelChangesNothing) {
  GetTextDialogHook = [](void*, std::string*, const char* title, const char* initial) {
    asked.title = title;
    asked.initial = initial;
    ++asked.count;
    return 0;
  };
  // The mode before the commands is kept, because a cancelled dialog must not reach
  // SetDetectionMode.
  const int mode = DetectionMode;
  const struct {
    int command;
    const char* title;
    const char* initial;
  } cases[] = {{33180, "Quillon Param", "-v 1 -fo -1 -tc2 7680"},
               {33372, "server port", "YOUR-Quillon-server 7777 -fo -1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    window_->on_command(c.command);
    EXPECT_EQ(asked.title, c.title);
    EXPECT_EQ(asked.initial, c.initial);
    EXPECT_EQ(DetectionMode, mode);
  }
  // Two commands, two dialogs: neither asks twice and neither skips its question.
  EXPECT_EQ(asked.count, 2);
}

TEST_F(MiscCommands, HelpPagesWithoutTheirAddressSaySoInTheStatusBar) {
  // The variables are removed first, so that an address set on the machine running the test cannot
  // open a browser.
  unsetenv("MAROVANE_DOC_URL");
  unsetenv("MAROVANE_FORUM_URL");
  window_->on_command(33476);
  EXPECT_EQ(frame_->Status(), "No documentation address is set (MAROVANE_DOC_URL)");
  window_->on_command(33502);
  EXPECT_EQ(frame_->Status(), "No forum address is set (MAROVANE_FORUM_URL)");
  TempFolder folder;
  const std::string program = ProgramFolder;
  // The new temporary folder holds no readme, which forces the missing-file message. The real
  // program folder is put back before the check.
  ProgramFolder = folder.path();
  window_->on_command(33484);
  ProgramFolder = program;
  // The path and the file name join without a separator between them, so the folder's path ends
  // with one.
  EXPECT_EQ(frame_->Status(), folder.path() + "README.md is missing");
}

// Checks the build's output and not the window: MAROVANE_BIN_DIR comes from the build, and the
// stream is good only if the file could be opened.
TEST_F(MiscCommands, TheBuildPutsTheReadmeBesideTheProgram) {
  EXPECT_TRUE(std::ifstream(std::string(MAROVANE_BIN_DIR) + "/README.md").good());
}

// Each switch flips what its check mark reads, and back.
TEST_F(MiscCommands, SwitchesFlipTheirSettingAndBack) {
  SfmMainWindow& w = *window_;
  SfmParams& p = w.workspace.params;
  const struct {
    int command;
    // Reads the setting as one number. Where a command keeps two places in step, both are packed
    // into it: the file title mode and its global copy read 0 when both are off and 11 when both
    // are on.
    std::function<int()> read;
  } cases[] = {
      {33185, [&] { return p.radialDistortion; }},
      {33191, [&] { return p.multiThreadedMatching != 0; }},
      {33201, [&] { return p.removeUnstableTracks ? 1 : 0; }},
      {33210, [&] { return p.searchMultipleModels; }},
      {33228, [&] { return p.fileTitleMode * 10 + MatchFileTitleMode; }},
      {33229, [&] { return p.lessVisualizationData; }},
      {33459, [&] { return p.forceCompressedIndexing; }},
      {33460, [] { return PreferGpuBundle; }},
      {33477, [] { return GetFeatureSettings().asynchronousWrite.load(); }},
      {33499, [] { return GetFeatureSettings().noStationaryPoints.load(); }},
      {33296, [] { return GetFeatureSettings().mutualBestMatch.load(); }},
      {33279, [] { return PoseAmbiguityCheck.load(); }},
      {33035, [] { return ScaledSampsonSwitch.load(); }},
      {33298, [] { return SmallFeaturesSwitch.load(); }},
      {33256, [] { return FacadeDisplaySwitch.load(); }},
      {33161, [&] { return w.aligner.faster_transform ? 1 : 0; }},
      {33384, [&] { return w.repetition.settings.row_mode.load(); }},
      {33451, [&] { return w.dark_background.load(); }},
      {33505, [&] { return w.vision_flip.load(); }},
      {33465, [&] { return w.on_top * 10 + (frame_->on_top ? 1 : 0); }},
      {33203, [&] { return w.lower_priority; }},
  };
  // Each command is sent twice. The second run proves the way back and also restores the globals,
  // which outlive this window and would otherwise leak into later tests.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const int start = c.read();
    w.on_command(c.command);
    const int flipped = c.read();
    EXPECT_NE(flipped, start);
    w.on_command(c.command);
    EXPECT_EQ(c.read(), start);
  }
  // The two-valued ones take these values.
  w.on_command(33384);
  // The loop only asks for a different value, so the unusual pair of 0 and 3 is pinned here.
  EXPECT_EQ(w.repetition.settings.row_mode, 3);
  w.on_command(33465);
  EXPECT_TRUE(frame_->on_top);
  EXPECT_EQ(w.on_top, 1);
}

// The second press takes the early return in LockView, which switches the replay off without
// recording again.
TEST_F(MiscCommands, LockCurrentViewRecordsOneFrameForReplayAndUnlocks) {
  window_->on_command(33441);
  EXPECT_EQ(window_->use_display_list, 1);
  window_->on_command(33441);
  EXPECT_EQ(window_->use_display_list, 0);
}

// "Reload All Settings" hands vi.var's repetition folders to the manager.
TEST_F(MiscCommands, ReloadingTheSettingsHandsOverTheRepetitionFolders) {
  TempFolder folder("mv_reload_");
  // Loading the settings without a path reads vi.var from this folder, so the command picks up the
  // file written next.
  SetConfigFolder(folder.path());
  // Binary mode keeps the \r\n line ends as written. The stream is a temporary that closes at the
  // end of the statement, so the file is complete before the command reads it.
  std::ofstream(folder.path() + "vi.var", std::ios::binary)
      << "param_rep_database_folder  /zubud\r\nparam_rep_experiment_folder /x/\r\n";
  window_->on_command(33152);
  // A folder without a final slash gains one, /zubud becoming /zubud/, while /x/ stays as it is.
  // The extra blank before the value is skipped.
  EXPECT_EQ(window_->repetition.database_folder, "/zubud/");
  EXPECT_EQ(window_->repetition.experiment_folder, "/x/");
  // A folder the file does not mention stays empty and gets no slash.
  EXPECT_EQ(window_->repetition.middlebury_folder, "");
  // The configuration folder is set back and the settings are loaded once more, so the test's
  // paths do not stay behind in the manager.
  SetConfigFolder("");
  window_->on_command(33152);
}

}  // namespace
}  // namespace marovane
