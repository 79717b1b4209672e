/*
 * Menu commands arrive by number at on_file_command, which turns them away while a task runs;
 * otherwise they act on the workspace at once, or ask for a file and start a task. The two dialog
 * helpers put the chosen path into window.file_chooser, where a command may still append an
 * extension, so the path has to be settled before StartTask is called. Current image, pair and
 * model indexes can name nothing usable, which is why the commands pass them through RealImage,
 * RealCurrentPair or HasCurrentModel first. Held CTRL and SHIFT keys select variants of several
 * commands, and view changes go through ShowMode.
 */
#include "marovane/main_window/file_commands.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/base/task.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/image/dib_conversion.h"
#include "marovane/features/image/image_list.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/task_link.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/vip/image_3d.h"
#include "marovane/main_window/window_commands.h"

namespace marovane {

// StartTask below calls through this pointer, so replacing it redirects the tasks started there.
// FlickrDownload does not pass here: it starts its task through TaskThreadLink directly.
bool (*FileCommandTaskStarter)(SfmMainWindow& window, int task) = &start_task;

namespace {

// The lists as the dialogs of the platform took them: pairs separated by
// NUL, two NULs at the end.
constexpr const char* kFilterTexts[kFileFilterCount] = {
    "Image Files(jpeg,ppm,pgm)\0*.jpg;*.gif;*.ppm;*.pgm\0All files(*.*)\0*.*\0",
    "JPEG File(*.jpg)\0*.jpg\0PPM File(*.ppm)\0*.ppm\0PGM File(*.pgm)\0*.pgm\0All Files(*.*)\0*.*\0",
    "Image Files (jpg, ppm, pgm)\0*.jpg;*.JPG;*.gif;*.ppm;*.pgm\0A Single Image List File (txt)\0*.txt\0",
    "Text File\0*.txt\0All Files\0*.*\0",
    "Feature Files (sift)\0*.sift;*.mser;*.quillon;\0All Files(*.*)\0*.*\0",
    "N-View Match File (nvm, txt)\0*.nvm;*.txt;*.out\0All JPEGs in Folder\0*.jpg\0Ground Control Points "
    "(gcp)\0*.gcp\0All Files(*.*)\0*.*\0",
    "N-View Match File (nvm, ply, txt, gcp)\0*.nvm;*.ply;*.txt;*.gcp\0",
    "KML File (kml)\0*.kml\0",
    "3D Model File (3dm,wrl,ppm)\0*.3dm;*.wrl;*.ppm\0",
    "VRML/PLY/TXT/OUT Files\0*.wrl;*.ply;*.txt;*.3d;*.sweep*;*.out\0",
    "PLY format\0*.ply;*.npts\0",
    "SWEEP format\0*.sweep;*.sweep1;*.sweep2;*.sweep3;*.sweep4;*.sweep5;*.sweep*\0",
    "3D Reconstruction\0*.patch;*.out\0",
    "NVM -> CMVS (use folder nvm.cmvs)\0*.nvm\0NVM -> CMP-MVS (use folder nvm.cmp)\0*.nvm\0",
};

constexpr const char* kSkipPixelLoading = "Click || Button when possible to skip pixel loading!";
constexpr const char* kControlPointHelp =
    "Control points works under the following Views:\r\nSingle Image and  N-View/Dense 3D Points\r\n"
    "---------------------------------------------------------\r\nBelow are the keyboard/mouse controls:\r\n"
    "CTRL  + Left Click: add or modify a point; \r\nCTRL  + Menu Click: clear existing data;\r\n"
    "SHIFT + Menu Click: apply transformation.\r\nESCAPE: quit the point selection mode.\r\n"
    "TAB: switch between dense & sparse points.\r\n\"Menu\" refers to \"GCP-based Transform\". \r\n"
    "---------------------------------------------------------\r\n";
// Printed by GpsRegistration only after an estimate has left a GPS transform in the model, since
// the keys it describes act on that transform.
constexpr const char* kGpsHelp =
    "Click \"Estimate Georeference\" again to re-estimate \r\nthe transformation (a MLE-SAC implementation) "
    "\r\n\r\nUse SHIFT+ \"Estimate Georeference\" to apply the\r\nestimated transformation to the 3D model. "
    "\r\n\r\nUse CTRL + \"GPS-based Transform\" to load a\r\nGPS location file instead of using EXIF. \r\n\r\n"
    "Press 'T' to show/hide cameras/points to examine\r\nthe transformation. RED (Camera) -> BLUE (GPS).\r\n\r\n"
    "NOTE: You should make a backup copy of the MVM\r\nPLY files before applying the "
    "transformation!!\r\n+++++++++++++++++++++++++++++\r\n";

// A window without a frame drops the text, so the commands can report without checking for a frame
// themselves.
void Status(SfmMainWindow& window, const char* text) {
  if (window.frame()) window.frame()->SetStatusText(text);
}

// Null without a frame; the text dialogs then get no parent window.
void* Parent(SfmMainWindow& window) { return window.frame() ? window.frame()->Handle() : nullptr; }

void WaitCursor(SfmMainWindow& window, bool on) {
  if (window.frame()) window.frame()->SetWaitCursor(on);
}

bool StartTask(SfmMainWindow& window, int task) { return FileCommandTaskStarter(window, task); }

void ShowMode(SfmMainWindow& window, int mode, int reset) { set_view_mode(window, mode, reset); }

// A task runs, or its thread has started and not yet taken the task mutex.
bool TaskRunning() {
  // Both tests are needed: a thread that has just started may not hold the task mutex yet, and in
  // that gap IsTaskIdle alone would let a second command through.
  if (!IsTaskIdle()) return true;
  platform::Thread thread = TaskThreadHandle.Get();
  return thread && thread.IsRunning();
}

// An image a command can work on: a slot with a name that is neither empty,
// nor an unused slot's "?", nor a placeholder's "*".
BasicImage* RealImage(SfmWorkspace& workspace, int index) {
  // Null covers an index without an image, so callers may pass a current index without checking
  // its range first.
  BasicImage* image = workspace.Image(index);
  if (!image) return nullptr;
  const char* name = image->name();
  // The first character alone decides: a name beginning with '?' or '*' is refused whatever
  // follows it, and a zero there means the name is empty.
  if (!name[0] || name[0] == '?' || name[0] == '*') return nullptr;
  return image;
}

// The current pair, or null unless both of its images are real. The indexes have to be in
// ascending order before GetPair is asked, so a pair such as (3, 1) counts as no pair.
ImagePair* RealCurrentPair(SfmWorkspace& workspace) {
  const IndexPair pair = workspace.currentPair;
  if (pair.first > pair.second || !RealImage(workspace, pair.first) || !RealImage(workspace, pair.second)) {
    return nullptr;
  }
  return workspace.GetPair(pair.first, pair.second);
}

// The index can outlive the models it counted: with one model in the list, currentModel 5 gives
// false, and so does a negative value. CurrentModel() is called in these commands only after this
// test.
bool HasCurrentModel(const SfmWorkspace& workspace) {
  return workspace.currentModel >= 0 && workspace.currentModel < static_cast<int>(workspace.models.size());
}

bool FileExists(const std::string& path) { return FileSizeAtLeast(path, 0) > 1; }

// The window's last pick (cameras of a rectangle), ended by -1; a deletion
// uses it up, as if its entries were written -1.
void DeleteWithPickList(SfmMainWindow& window, int whole) {
  std::vector<unsigned> pick;
  {
    // Picking frames write the buffer under the window lock.
    std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
    // The count and the entries are read under the same lock; taken separately, a frame drawn in
    // between could leave a count that does not fit the buffer.
    const int count = window.GetPickCount();
    pick.assign(window.pick_buffer().begin(), window.pick_buffer().begin() + count);
  }
  std::vector<int> list;
  // Compared by content with the pick that the previous deletion consumed. After deleting cameras
  // 3 and 7, a second command with the same buffer therefore passes only the end mark and does not
  // delete by stale names.
  if (pick != window.file_chooser.used_pick) {
    for (unsigned name : pick) list.push_back(static_cast<int>(name));
  }
  // The end mark goes in even when nothing was picked, so list.data() points at a valid entry and
  // the size is at least 1.
  list.push_back(-1);
  window.workspace.DeleteSelection(whole, list.data(), static_cast<int>(list.size()));
  // Remembered after the deletion, which makes this pick count as consumed the next time the
  // function runs.
  window.file_chooser.used_pick = pick;
}

// Opens a model through task 33045. A cancelled dialog leaves parameters, view and mode as they
// were; only the status text has changed by then.
void OpenModelFile(SfmMainWindow& window) {
  Status(window, kSkipPixelLoading);
  if (!choose_open_file(window, "Open Multi-View Match File", FileFilterId::kModel)) return;
  // Set before the task starts so that the load can see it. Opening without CTRL does not write
  // the option, so an earlier value stays in force.
  if (HeldKeys.ctrl) window.workspace.params.lessVisualizationData = 1;
  StartTask(window, 33045);
  window.SetCurrentView(4, 0);
  ShowMode(window, 1, 1);
}

void OpenMultipleImages(SfmMainWindow& window) {
  Status(window, kSkipPixelLoading);
  FileChooser& chooser = window.file_chooser;
  if (!choose_open_file(window, "Select Multiple Images or a Single List File", FileFilterId::kImagesOrList, true,
                        true)) {
    return;
  }
  // choose_open_file fills the selected list only for two or more files, so an empty list here
  // means exactly one file, held in current_path. It is either a list to expand or a single
  // photograph.
  if (chooser.selected.empty()) {
    std::string path = chooser.current_path;
    // Only the last three characters are compared, in lower case: "images.txt" is read as a list,
    // while "images.TXT" is taken as a photograph. The size test keeps the subtraction from
    // wrapping on very short paths.
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, "txt") == 0) {
      CollectImageList(path, chooser.selected);
    } else {
      chooser.selected.push_back(path);
    }
  }
  // The selected list must be complete by now, whether it came from the dialog, a list file or a
  // single photograph. An empty list file still starts the task.
  StartTask(window, 33166);
  if (!chooser.selected.empty()) {
    // Only mode 0 is left for mode 1 when there are images; other modes stay, so opening more
    // photographs in mode 4 keeps mode 4.
    if (window.view_mode == 0) ShowMode(window, 1, 0);
  } else {
    ShowMode(window, window.view_mode == 1 ? 1 : 0, 0);
  }
}

// Adds one image together with its feature file, whichever of the two was chosen. The partner is
// looked for under the same name first, and a second dialog appears only when it is not found.
// Cancelling either dialog adds nothing.
void OpenImageAndFeatures(SfmMainWindow& window) {
  FileChooser& chooser = window.file_chooser;
  if (!choose_open_file(window, "Select Image/Feature File", FileFilterId::kImages, true, false)) return;
  std::string chosen = chooser.current_path;
  const char* ext = GetFileExtension(chosen.c_str());
  // Both names start as the chosen path, and the branches below replace just the one that was not
  // chosen. For "x.sift", image becomes "x.jpg" while features stays "x.sift".
  std::string image = chosen, features = chosen;
  // strstr accepts extensions that merely contain "sift", whereas "mser" has to match exactly.
  if (ext && (std::strstr(ext, "sift") || std::strcmp(ext, "mser") == 0)) {
    ReplaceExtension(image, "jpg");
    if (!FileExists(image)) {
      if (!choose_open_file(window, "Select the Image File", FileFilterId::kImages, true, false)) return;
      image = chooser.current_path;
    }
  } else {
    if (ext) ReplaceExtension(features, "sift");
    // A name without an extension gives nothing to derive the feature file from, so the user is
    // asked at once.
    if (!ext || !FileExists(features)) {
      if (!choose_open_file(window, "Select the Feature File", FileFilterId::kFeatures)) return;
      features = chooser.current_path;
    }
  }
  WaitCursor(window, true);
  // A negative index means that no image of this title is in the workspace. A known title is left
  // alone: its features are not reloaded and the view mode does not change.
  if (window.workspace.FindImageByFileTitle(image.c_str()) < 0) {
    window.workspace.AddImage(image.c_str(), features.c_str(), 0);
    ShowMode(window, 0, 0);
  }
  WaitCursor(window, false);
}

void LoadFeatureFile(SfmMainWindow& window) {
  BasicImage* image = RealImage(window.workspace, window.workspace.currentImage);
  // The image is checked before the dialog opens, so the user is not asked for a file that nothing
  // could take.
  if (!image) return;
  if (!choose_open_file(window, "Select the Feature File", FileFilterId::kFeatures)) return;
  WaitCursor(window, true);
  {
    // The render thread draws the keypoints being replaced.
    ScopedGLMutex lock(&window);
    image->ReadSIFTB(window.file_chooser.current_path.c_str());
  }
  ShowMode(window, 0, 1);
  WaitCursor(window, false);
}

// Runs the feature computation on the GUI thread, with the wait cursor shown, rather than as a
// task. Mode 0 is shown again afterwards with the reset flag so that the view follows the new
// features.
void RecomputeCurrent(SfmMainWindow& window, bool mser) {
  BasicImage* image = RealImage(window.workspace, window.workspace.currentImage);
  if (!image) {
    Status(window, "No current image");
    return;
  }
  WaitCursor(window, true);
  const std::string path = image->GetFullPath();
  if (mser) {
    image->ComputeMser(path.c_str());
  } else {
    image->RecomputeFeatures(path.c_str());
  }
  ShowMode(window, 0, 1);
  WaitCursor(window, false);
}

void LoadPairGeometry(SfmMainWindow& window) {
  ImagePair* pair = RealCurrentPair(window.workspace);
  if (!pair) {
    Status(window, "No current pair");
    return;
  }
  BasicImage* image = window.workspace.Image(window.workspace.currentImage);
  MatchFile file;
  // The geometry is read only if the match file opens for the current image's path; otherwise the
  // pair keeps what it has.
  if (image && file.Open(image->path, 0)) pair->LoadGeometry(file);
}

void ExportVipImage(SfmMainWindow& window, int command) {
  // The mask keeps the index at 0 or 1, whatever current_model holds.
  VIPModel& model = window.aligner.models[window.aligner.current_model & 1];
  const int at = model.current_image;
  // The source is checked before AddImage below, so a refused command does not leave an empty slot
  // in the workspace.
  if (at < 0 || at >= static_cast<int>(model.images.size()) || !model.images[at]) return;
  Image3D* source = model.images[at];
  SfmWorkspace& workspace = window.workspace;
  // The slot starts without a name or features; the branch below fills it, either from the
  // exported features or by opening the source's photograph.
  BasicImage* target = workspace.Image(workspace.AddImage(nullptr, nullptr, 0));
  if (!target) return;
  if (command == 33102) {
    source->ExportVIPsAsSift(target);
  } else {
    target->OpenImage(source->GetFullPath(), 24);
  }
  ShowMode(window, 0, 0);
}

void SetAnalyzerType(SfmMainWindow& window, int type) { window.repetition.SetDisplayType(type); }

// The repetition view keeps its own photograph: one opened meanwhile is not
// handed over, so say which one the command works on.
void NoteAnalyzedPhoto(SfmMainWindow& window) {
  const BasicImage* shown = window.workspace.Image(window.workspace.currentImage);
  // The analyzer is looked up and read under the window lock, from the comparison to the log line.
  std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
  const RepetitionAnalyzer* analyzer = window.repetition.current();
  if (!shown || !analyzer || analyzer->original_image->SameBasePath(*shown)) return;
  const char* name = analyzer->original_image->name();
  LogPrintf("NOTE: the repetition view works on %s, not on %s: \"Single Image\" (View menu) and then this command "
            "analyse %s\r\n", name[0] ? name : "no photograph", shown->name(), shown->name());
}

void RunRepetitionCommand(SfmMainWindow& window, int command) {
  const int mode = window.view_mode;
  if (!(mode == 0 || mode == 1 || mode == 14 || mode == 15 || mode == 16)) return;
  if (mode == 0 || mode == 1 || mode == 14) {
    // These modes hand the current photograph to the repetition view. Modes 15 and 16 already work
    // on one and keep it, so there the command only notes a difference in the log.
    window.repetition.SetImage(window.workspace.Image(window.workspace.currentImage));
  } else {
    NoteAnalyzedPhoto(window);
  }
  // Written directly before the display type is set, so the type change happens with the
  // repetition mode already current; ShowMode below then performs the switch.
  window.view_mode = 15;
  // Commands 33258 and 33418 have no type of their own: they leave -1, and the view keeps the type
  // it shows.
  int type = -1;
  if (command == 33385) type = 12;
  if (command == 33406) type = 9;
  if (command == 33447) type = 17;
  if (command == 33449) type = 6;
  if (type >= 0) SetAnalyzerType(window, type);
  ShowMode(window, 15, 0);
  StartTask(window, command);
}

// What gets loaded depends on the view. Mode 13 loads the entry selected in the browser grid,
// modes 0, 1 and 14 hand over the current image first, and modes 15 and 16 reload for the
// photograph already there. Other modes do nothing.
void LoadCurrentRepetition(SfmMainWindow& window) {
  const int mode = window.view_mode;
  RepetitionManager& repetition = window.repetition;
  if (mode == 13) {
    const int selected = window.browser.grid().firstSelection;
    if (selected < 0) return;
    repetition.LoadDatabaseEntry(selected);
    ShowMode(window, 15, 0);
  } else if (mode == 0 || mode == 1 || mode == 14) {
    BasicImage* image = window.workspace.Image(window.workspace.currentImage);
    // An image with a count of zero is refused before the manager is given it, and the view stays
    // where it is.
    if (!image || image->count <= 0) return;
    repetition.SetImage(image);
    ShowMode(window, 15, 0);
    repetition.LoadCurrentRepetition();
  } else if (mode == 15) {
    SetAnalyzerType(window, 5);
    repetition.LoadCurrentRepetition();
  } else if (mode == 16) {
    window.view_mode = 15;
    SetAnalyzerType(window, 5);
    ShowMode(window, 15, 0);
    repetition.LoadCurrentRepetition();
  }
}

void SetFixedCalibration(SfmMainWindow& window) {
  SfmWorkspace& workspace = window.workspace;
  Status(window, "Calibration is disabled if you cancel the input");
  // The dialog starts from the calibration in force, or from the format itself when none is valid,
  // so confirming unchanged keeps the current values.
  BatchOptionWord = workspace.fixedCalibration.valid && workspace.fixedCalibration.text[0]
                        ? workspace.fixedCalibration.text
                        : "fx cx fy cy";
  char text[260];
  if (ShowGetTextDialog(Parent(window), text, sizeof text, "FORMAT: fx cx fy cy", BatchOptionWord.c_str())) {
    BatchOptionWord = text;
    StartTask(window, 33299);
  } else {
    // Null switches the fixed calibration off, so a cancel here is an action and not a no-op. The
    // word left in BatchOptionWord is then just the dialog's initial text.
    workspace.ParseFixedCalibration(nullptr);
  }
}

void DenseReconstruction(SfmMainWindow& window) {
  SfmWorkspace& workspace = window.workspace;
  if (workspace.CountRegisteredImages() < 1) return;
  // The keys are read before the modal dialog, so letting go of them while it is up does not
  // change which task starts.
  const bool ctrl = HeldKeys.ctrl;
  const bool all_models = workspace.viewOptions.singleModelView == 0 || HeldKeys.shift;
  const int filter = choose_save_file(window, "Select work space for MVS", FileFilterId::kMvs);
  if (!filter) return;
  // A reference, not a copy: the ".nvm" appended below lands in current_path, where the task
  // looks. "dense" becomes "dense.nvm", and "kept.nvm" stays.
  std::string& path = window.file_chooser.current_path;
  const char* ext = GetTailExtension(path.c_str(), 4);
  if (!ext || std::strcmp(ext, "nvm") != 0) path += ".nvm";
  // Filter 2 is the CMP-MVS entry of the kMvs list and wins over both keys. With filter 1, CTRL
  // comes next, and only then does SHIFT or an inactive single model view choose between 34010 and
  // 33471.
  if (filter == 2) {
    StartTask(window, 34011);
  } else if (ctrl) {
    StartTask(window, 34009);
  } else {
    StartTask(window, all_models ? 34010 : 33471);
  }
}

// SHIFT applies the transformation, CTRL clears the control data, and without keys the window
// enters point selection. With both held, SHIFT wins and nothing is cleared.
void GroundControlPoints(SfmMainWindow& window) {
  SfmWorkspace& workspace = window.workspace;
  if (workspace.CountImages() == 0) {
    LogPrintf("ERROR: no images in the workspace\r\n");
    return;
  }
  if (HeldKeys.shift || HeldKeys.ctrl) {
    // Both act on the current model, whose index may be stale.
    if (!HasCurrentModel(workspace)) {
      Status(window, "No current model");
      return;
    }
    if (HeldKeys.shift) {
      workspace.ApplyGeoRegistrationToCurrent();
    } else {
      workspace.CurrentModel()->geo.Clear();
      workspace.gcps.clear();
      // The picked index refers to the list that has just been emptied, so it has to go back to -1
      // with it.
      workspace.pickedControlPoint = -1;
    }
    return;
  }
  workspace.viewOptions.singleModelView = 1;
  workspace.viewOptions.viewSwitch13 = 1;
  Status(window, "* CTRL + left click to add or modify a point");
  LogPrintf("%s", kControlPointHelp);
}

void GpsRegistration(SfmMainWindow& window) {
  SfmWorkspace& workspace = window.workspace;
  // The view changes even when no model is current; only the steps after it need one.
  ShowMode(window, 4, 0);
  if (!HasCurrentModel(workspace)) {
    Status(window, "No current model");
    return;
  }
  SfmModel* model = workspace.CurrentModel();
  if (HeldKeys.shift) {
    model->ApplyGeoRegistration();
    return;
  }
  std::string list;
  // Cancelling this dialog does not cancel the command: list stays empty and the estimate below
  // gets null, just as it does without CTRL.
  if (HeldKeys.ctrl && choose_open_file(window, "<Filename Lat Lng (Alt)> List", FileFilterId::kText)) {
    list = window.file_chooser.current_path;
  }
  model->EstimateGpsRegistration(list.empty() ? nullptr : list.c_str());
  if (model->geo.HasGpsTransform()) LogPrintf("%s", kGpsHelp);
}

void FlickrDownload(SfmMainWindow& window) {
  char text[260];
  if (!ShowGetTextDialog(Parent(window), text, sizeof text, "Flickr Downloader: TAGS FOLDER",
                         "\"Piazza+dei+Miracoli\" D:\\data\\Piazza\\")) {
    return;
  }
  BatchUserDataPath = text;
  // The text is split at its first blank, so the tags cannot contain one but the folder can. In
  // the suggested text the blank is at index 21: the 21 characters before it, quotes included, are
  // the tags, and the folder begins at 22. Text without a blank starts nothing.
  const size_t blank = BatchUserDataPath.find(' ');
  if (blank == std::string::npos) return;
  const size_t rest = BatchUserDataPath.find_first_not_of(' ', blank);
  // The folder has to be taken out before the resize below cuts the same string down to the tags.
  InputPath = rest == std::string::npos ? std::string() : BatchUserDataPath.substr(rest);
  BatchUserDataPath.resize(blank);
  CreateFolder(InputPath);
  TaskThreadLink.start_detached(kTaskDownload);
}

// True means that a file was chosen; whether the task then started is not reported.
bool AskOpenThenStart(SfmMainWindow& window, const char* title, int task) {
  if (!choose_open_file(window, title, FileFilterId::kText)) return false;
  StartTask(window, task);
  return true;
}

}  // namespace

const char* FileFilterText(FileFilterId id) {
  const int index = static_cast<int>(id);
  // An id outside the table yields a list that ends at once, from which SplitFilterList makes no
  // pairs.
  return index >= 0 && index < kFileFilterCount ? kFilterTexts[index] : "\0";
}

std::vector<std::pair<std::string, std::string>> SplitFilterList(const char* list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!list) return pairs;
  // Each round consumes a description and its pattern, the + 1 stepping over the closing NUL.
  // "Text File\0*.txt\0All Files\0*.*\0" gives two pairs, then stops at the NUL that the compiler
  // adds to the literal.
  while (*list) {
    std::string description = list;
    list += description.size() + 1;
    // A NUL here means that the description was the last text. Reading on for a pattern would pass
    // the end of the list.
    if (!*list) break;
    std::string pattern = list;
    list += pattern.size() + 1;
    pairs.emplace_back(std::move(description), std::move(pattern));
  }
  return pairs;
}

int choose_open_file(SfmMainWindow& window, const char* title, FileFilterId filter, bool preview, bool multiple) {
  MainFrame* frame = window.frame();
  FileDialogProvider* dialogs = frame ? frame->FileDialogs() : nullptr;
  if (!dialogs) return 0;
  FileChooser& chooser = window.file_chooser;
  OpenDialogRequest request;
  request.parent = frame->Handle();
  request.title = title;
  request.filters = SplitFilterList(FileFilterText(filter));
  request.preview = preview;
  request.multiple = multiple;
  request.initial_name = chooser.last_open_name;
  std::vector<std::string> paths;
  // The Task Viewer steps behind the frame while the dialog is up.
  SetTaskLogTopmost(0, frame->Handle());
  // An accepted dialog without a usable first path counts as cancelled, because paths[0] becomes
  // the path that commands and tasks read. The result is stored first so that the Task Viewer is
  // restored on both outcomes.
  const bool chosen = dialogs->ChooseOpen(request, &paths) && !paths.empty() && !paths[0].empty();
  SetTaskLogTopmost(1, frame->Handle());
  if (!chosen) return 0;
  // Reached only after a choice: a cancel leaves the former selection, current path and initial
  // name intact.
  chooser.selected.clear();
  if (paths.size() > 1) chooser.selected = paths;
  chooser.current_path = paths[0];
  chooser.last_open_name = paths[0];
  return 1;
}

int choose_save_file(SfmMainWindow& window, const char* title, FileFilterId filter) {
  MainFrame* frame = window.frame();
  FileDialogProvider* dialogs = frame ? frame->FileDialogs() : nullptr;
  if (!dialogs) return 0;
  FileChooser& chooser = window.file_chooser;
  SaveDialogRequest request;
  request.parent = frame->Handle();
  request.title = title;
  request.filters = SplitFilterList(FileFilterText(filter));
  request.initial_name = chooser.last_save_name;
  std::string path;
  SetTaskLogTopmost(0, frame->Handle());
  const int index = dialogs->ChooseSave(request, &path);
  SetTaskLogTopmost(1, frame->Handle());
  if (index <= 0 || path.empty()) return 0;
  chooser.current_path = path;
  // This keeps the name as it was chosen. An extension that a caller appends later goes to
  // current_path only, so after "model.bin" was saved as "model.bin.nvm" the next dialog still
  // suggests "model.bin".
  chooser.last_save_name = path;
  return index > 1 ? index : 1;
}

// The extension decides before the command does: "ply", "txt", "cmd" and "gcp" are written at once
// whichever save command came in. Only the remaining names become NVM files, written here for
// 33282 and by a task otherwise.
void save_nvm_by_extension(SfmMainWindow& window, int command) {
  if (!choose_save_file(window, "Save Multi-View Match", FileFilterId::kModelSave)) return;
  SfmWorkspace& workspace = window.workspace;
  std::string& path = window.file_chooser.current_path;
  const char* found = GetFileExtension(path.c_str());
  // Copied because path may grow below, and a pointer into its text would not survive a
  // reallocation. No extension becomes an empty string, which falls through to the NVM branch.
  const std::string ext = found ? found : "";
  if (ext == "ply") {
    if (!HasCurrentModel(workspace)) {
      Status(window, "No current model");
      return;
    }
    workspace.CurrentModel()->SavePly(path, false, false);
  } else if (ext == "txt") {
    // Command 33044 passes false and gets a list of every image; the other save commands pass
    // true.
    workspace.SaveImageList(path.c_str(), command != 33044);
  } else if (ext == "cmd") {
    workspace.WriteMoveImagesScript(path.c_str());
  } else if (ext == "gcp") {
    workspace.SaveGcpFile(path.c_str());
  } else {
    // Unknown extensions are kept and extended: "model" becomes "model.nvm" and "model.bin"
    // becomes "model.bin.nvm".
    if (ext != "nvm") path += ".nvm";
    if (command == 33282) {
      workspace.SaveTwoViewNvm(path);
    } else {
      StartTask(window, command);
    }
  }
}

void save_captured_image(SfmMainWindow& window, BitmapRGBI& image, bool convert_rows) {
  // An empty capture returns before the dialog, so the user is not asked for a name that nothing
  // would be written to.
  if (image.width <= 0 || image.height <= 0 || !image.pixels) return;
  if (!choose_save_file(window, "Save Image to", FileFilterId::kJpeg)) return;
  BitmapRGBI picture;
  if (convert_rows) {
    BitmapFromDib(picture, image.pixels, image.width, image.height);
  } else {
    // Takes the pixels over from the caller's image, whereas the branch above builds a new picture
    // from them. It happens after the dialog, so a cancel leaves the caller's image as it was.
    picture.TakeFrom(image);
  }
  std::string path = window.file_chooser.current_path;
  const char* found = GetFileExtension(path.c_str());
  const std::string ext = found ? found : "";
  int written;
  if (ext == "pgm") {
    written = picture.WritePGM(path.c_str());
  } else if (ext == "ppm") {
    written = picture.WritePPM(path.c_str());
  } else {
    // JPEG is the fallback: "view" is written as "view.jpg" and "view.png" as "view.png.jpg".
    if (ext != "jpg") path += ".jpg";
    written = picture.SaveJpeg(path.c_str(), 100);
  }
  if (!written) LogPrintf("ERROR: the picture was not saved to %s\r\n", path.c_str());
}

void ask_point_coordinates(SfmMainWindow& window) {
  const int mode = window.view_mode;
  if (mode != 0 && mode != 4 && mode != 5) return;
  SfmWorkspace& workspace = window.workspace;
  ViewOptions& options = workspace.viewOptions;
  options.viewSwitch14 = 0;
  // The switch is 3 while the coordinates are being typed, then 1 once they are stored or -1 after
  // a cancel.
  options.viewSwitch13 = 3;
  std::string initial;
  workspace.FormatLastControlPoint(mode == 0, initial);
  char text[260];
  for (;;) {
    // The render thread does not draw while the point is typed.
    std::unique_lock<platform::RecursiveTimedMutex> lock(window.mutex());
    if (!ShowGetTextDialog(Parent(window), text, sizeof text, "Specify X Y Z", initial.c_str())) {
      options.viewSwitch13 = -1;
      // Released before the redraw is requested, so the request is not made while this thread
      // still holds what the drawing needs.
      lock.unlock();
      window.PostRedraw();
      return;
    }
    double x, y, z;
    // Two numbers, as in "1 2", give 2 and ask again. With "1 2 3 4" the count is 3, so the point
    // is accepted and the rest ignored.
    if (std::sscanf(text, "%lf %lf %lf", &x, &y, &z) == 3) {
      workspace.SetControlPointCoordinates(mode == 0, x, y, z);
      options.viewSwitch13 = 1;
      lock.unlock();
      window.PostRedraw();
      return;
    }
    Status(window, "ERROR: you must enter 3 values (X Y Z)");
    // The next prompt opens with the rejected text, so the user can complete it rather than type
    // it again. The lock is released at the end of this round and taken anew.
    initial = text;
  }
}

// Dispatches by command number, and numbers without a case do nothing. The task check comes before
// everything else because the commands change workspace and chooser data that a running task may
// be reading.
void on_file_command(SfmMainWindow& window, int command) {
  if (TaskRunning()) {
    Status(window, "Cannot do this while runing a task thread");
    return;
  }
  SfmWorkspace& workspace = window.workspace;
  switch (command) {
    case 32928:
    case 32939:
      RecomputeCurrent(window, command == 32939);
      break;
    case 33021:
      LoadPairGeometry(window);
      break;
    case 33028:
      OpenImageAndFeatures(window);
      break;
    case 33033:
      if (HeldKeys.ctrl) {
        // With CTRL the started task is 33487, the one for a chosen list, and not 33033.
        AskOpenThenStart(window, "Select a Match-List to Compute", 33487);
      } else {
        StartTask(window, 33033);
      }
      break;
    case 33044:
    case 33200:
    case 33223:
    case 33226:
    case 33282:
      save_nvm_by_extension(window, command);
      break;
    case 33045:
      OpenModelFile(window);
      break;
    case 33202:
      Status(window, kSkipPixelLoading);
      if (choose_open_file(window, "Open Multi-View Match File", FileFilterId::kModel)) {
        StartTask(window, 33202);
        ShowMode(window, 1, 0);
      }
      break;
    case 33047:
      workspace.Clear();
      update_view_title(window, 1);
      break;
    case 33048:
    case 33074:
    case 33216:
      // Each reads the current model, whose index may be stale.
      if (!HasCurrentModel(workspace)) {
        Status(window, "No current model");
      } else if (command == 33048) {
        DeleteWithPickList(window, 1);
      } else if (command == 33216) {
        workspace.DeleteOneModel(HeldKeys.ctrl ? 1 : 0);
      } else if (window.view_mode == 4) {
        DeleteWithPickList(window, HeldKeys.ctrl ? 1 : 0);
      } else if (window.view_mode == 5) {
        workspace.DeleteDensePoints();
      } else if (window.view_mode == 1) {
        workspace.DeleteSelection(1, nullptr, 0);
      }
      break;
    case 33057:
    case 33239: {
      ImagePair* pair = RealCurrentPair(workspace);
      if (!pair) {
        Status(window, "No current pair");
      } else if (command == 33057) {
        pair->SaveVerifiedMatches(nullptr, true);
      } else {
        pair->ResetVerification();
      }
      break;
    }
    case 33085:
      if (choose_open_file(window, "Open a Depth Model configuration file", FileFilterId::k3DModel)) {
        StartTask(window, 33085);
        ShowMode(window, 7, 0);
      }
      break;
    case 33101:
      FlickrDownload(window);
      break;
    case 33102:
    case 33245:
      ExportVipImage(window, command);
      break;
    case 33166:
      OpenMultipleImages(window);
      break;
    case 33167:
      LoadFeatureFile(window);
      break;
    case 33198:
      workspace.DeleteRegisteredImages();
      break;
    case 33199:
      workspace.DeleteUnregisteredImages();
      break;
    case 33225:
      workspace.PrintSummary();
      break;
    case 33237:
      workspace.DeleteAllModels();
      break;
    case 33258:
    case 33385:
    case 33406:
    case 33418:
    case 33447:
    case 33449:
      RunRepetitionCommand(window, command);
      break;
    case 33299:
      SetFixedCalibration(window);
      break;
    case 33341:
    case 33349:
    case 33350:
    case 33351:
      // The two flags encode the four commands: 33341 passes true and true, 33350 true and false,
      // 33349 false and true, 33351 false and false.
      window.repetition.ExportMatchesToPair(workspace.GetVirtualPair(), command == 33341 || command == 33350,
                                            command == 33341 || command == 33349);
      workspace.viewOptions.horizontalLayout = 0;
      ShowMode(window, 2, 0);
      break;
    case 33355:
      Status(window, kSkipPixelLoading);
      if (choose_open_file(window, "Open Multi-View Match File", FileFilterId::kModel)) {
        // Done at once on the GUI thread; the chosen model file is only a list of what to keep, so
        // no task or view change follows.
        workspace.KeepListedImages(window.file_chooser.current_path);
      }
      break;
    case 33391: {
      RepetitionAnalyzer* analyzer = window.repetition.current();
      // The search needs an element selected in display type 9, the type that command 33406 sets;
      // in other types the command does nothing.
      if (window.view_mode == 15 && analyzer && analyzer->display_type == 9) {
        window.browser.SetMessage("Search Selected Element...", 5, 0.2f, true);
        StartTask(window, 33391);
      }
      break;
    }
    case 33396:
      LoadCurrentRepetition(window);
      break;
    case 33471:
      DenseReconstruction(window);
      break;
    case 33473:
    case 33503:
      // The image count is tested first, so an empty workspace does not even open the dialog.
      if (workspace.CountImages() > 0 &&
          choose_save_file(window, "Save Matches to a TXT file", FileFilterId::kText)) {
        StartTask(window, command);
      }
      break;
    case 33486:
      AskOpenThenStart(window, "Import Feature Matches & Compute F-Matrix", 33486);
      break;
    case 33487:
      AskOpenThenStart(window, "Select a Match-List to Compute", 33487);
      break;
    case 33489:
      GroundControlPoints(window);
      break;
    case 33492:
      ShowMode(window, 4, 0);
      StartTask(window, 33492);
      break;
    case 33500:
      GpsRegistration(window);
      break;
    default:
      break;
  }
}

}  // namespace marovane
