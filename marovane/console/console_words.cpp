// The words of the text console: two tables of word, prefix or exact, and
// effect, plus the table of the "nv" words. In each table the first row that
// matches acts; then the second table is tried. While a task runs only the
// first table's rows up to "tx" act.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "marovane/console/console_calls.h"
#include "marovane/console/console_commands.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/config/vi_var.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/viewer/pair_drawing.h"
#include "platform/file_system.h"

namespace marovane {

namespace {

using console::HasCurrentImage;
using console::HasCurrentModel;
using console::HasCurrentPair;
using console::Retitle;
using console::Status;

constexpr char kTaskRunningText[] = "Cannot do this while runing a task thread";
constexpr int kCommandReloadSettings = 33152;
constexpr int kCommandRepetitionFolder = 33259;
constexpr int kTaskRepetitionExperiment = 34008;
// Used together with the height below when "winsz" gets no usable size; a half-given size is not
// mixed with a default.
constexpr int kDefaultDrawWidth = 1008;
constexpr int kDefaultDrawHeight = 704;

// Numbers after a word: what does not parse keeps its default.
int IntArg(const char* text, int fallback) {
  // Left unset on purpose: it is read only when sscanf reports one number converted. "12abc" gives
  // 12, while "abc" or an empty text gives the fallback.
  int value;
  return std::sscanf(text, "%d", &value) == 1 ? value : fallback;
}

// Like IntArg, but sscanf also accepts "nan" and "inf" here, so a caller that needs a range has to
// test for it.
float FloatArg(const char* text, float fallback) {
  float value;
  return std::sscanf(text, "%f", &value) == 1 ? value : fallback;
}

// The ending zero is neither blank nor tab, so the loop stops there at the latest; an empty or
// all-blank text gives an empty string.
const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// Cuts the text at 127 characters. The numbers go through C varargs unchecked, so their types must
// match the format.
template <typename... Numbers>
std::string Format(const char* format, Numbers... numbers) {
  char text[128];
  std::snprintf(text, sizeof text, format, numbers...);
  return text;
}

// The workspace's folder (what "cd" set), else the working directory.
std::string CurrentFolder(const SfmMainWindow& window) {
  return window.workspace.currentFolder.empty() ? platform::CurrentDirectory() : window.workspace.currentFolder;
}

// First table.

void Find(SfmMainWindow& window, const char* rest) {
  // Held over both the search and the change, so the index found is still the one that gets set. A
  // negative index means no match and leaves the current image as it is.
  ScopedGLMutex lock(&window);
  const int index = window.workspace.FindImageBySubstring(rest);
  if (index >= 0) window.workspace.SetCurrentImage(index);
}

// The text handed on has the form of Windows Explorer's "/select," argument, which opens a folder
// with the given file highlighted.
void Locate(SfmMainWindow& window, const char*) {
  if (!HasCurrentImage(window)) return;
  ConsoleRoutes.open("/select," + window.workspace.Image(window.workspace.currentImage)->GetFullPath());
}

// Sets an absolute size, 1.5 when no number can be read. The view mutex is released before the
// redraw is posted.
void PointSize(SfmMainWindow& window, const char* rest) {
  {
    std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
    window.current().point_size = FloatArg(rest, 1.5f);
  }
  window.PostRedraw();
  Status(window, "You can use Alt/Shift+Mouse Wheel to change point size");
}

// The number is a factor, not a size: "csz 2" doubles the cameras and a following "csz 0.5" brings
// them back. Without a readable number the factor is 1 and the size stays.
void CameraSize(SfmMainWindow& window, const char* rest) {
  const float factor = FloatArg(rest, 1.0f);
  // Written as a negated test so that NaN is turned away too; "factor <= 0" would let it through
  // and spoil the size for all later factors.
  if (!(factor > 0)) return;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
    window.current().camera_size *= factor;
  }
  window.PostRedraw();
}

// The present zoom is the fallback, so "czoom" alone changes nothing and just logs the value.
void CaptureZoom(SfmMainWindow& window, const char* rest) {
  window.capture_zoom = IntArg(rest, window.capture_zoom);
  LogPrintf("Set screen capture zoom to %d\r\n", window.capture_zoom);
}

// Renames numbered result files to short numbers (a Windows batch file).
void MoveNumbered(SfmMainWindow& window, const char* rest) {
  const int n = IntArg(rest, 0);
  const std::string path = window.workspace.ResolvePath("moven.bat");
  // Opened before the count is used, so with no number, or one of 0 or less, the batch file is
  // still created or emptied.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    LogPrintf("ERROR: unable to write %s\r\n", path.c_str());
    return;
  }
  // For i = 7 the first line reads "move txt\00000007.txt txt\0007.txt", and the second does the
  // same for the jpg. The short form has at least four digits, so 10000 keeps all five.
  for (int i = 0; i < n; ++i) {
    std::fprintf(file, "move txt\\%08d.txt txt\\%04d.txt\nmove visualize\\%08d.jpg visualize\\%04d.jpg\n", i, i, i,
                 i);
  }
  std::fclose(file);
}

void TextSize(SfmMainWindow& window, const char* rest) { window.text_size = FloatArg(rest, 40.0f); }

void UniformColour(SfmMainWindow& window, const char* rest) {
  // rest follows "setc": the target digit, a blank, then the colour.
  if (rest[0] < '0' || rest[0] > '3' || rest[1] != ' ') return;
  // Components not given stay 0: "setc1 255 128" gives 255, 128, 0, 0, with the fourth value 0 as
  // well.
  int rgba[4] = {0, 0, 0, 0};
  std::sscanf(rest + 2, "%d %d %d %d", &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
  uint8_t colour[4];
  // The cast keeps the low eight bits and does not clamp, so 256 becomes 0 and -1 becomes 255.
  for (int k = 0; k < 4; ++k) colour[k] = static_cast<uint8_t>(rgba[k]);
  ScopedGLMutex lock(&window);
  window.workspace.SetUniformColor(rest[0] - '0', colour);
}

// Sets the second image first and the first one last, so "sel 3 8" passes through 8 and ends with
// 3 as the current image. A number left out is passed on as -1.
void Select(SfmMainWindow& window, const char* rest) {
  int a = -1, b = -1;
  std::sscanf(rest, "%d %d", &a, &b);
  ScopedGLMutex lock(&window);
  window.workspace.SetCurrentImage(b);
  window.workspace.SetCurrentImage(a);
}

// The workspace's folder, never the process's: other threads resolve paths
// against the working directory.
void ChangeFolder(SfmMainWindow& window, const char* rest) {
  // The row for "cd " also acts during a task, so the user gets this message; otherwise the line
  // would be dropped without a word.
  if (console::TaskRunning()) {
    Status(window, kTaskRunningText);
    return;
  }
  // Leading blanks go here, trailing blanks and line ends in the loop below. Blanks inside the
  // path are kept, and a path of blanks alone changes nothing.
  std::string folder = SkipBlanks(rest);
  while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\r' || folder.back() == '\n')) folder.pop_back();
  if (folder.empty()) return;
  // With one kind of slash from here on, the test for the trailing slash below needs to look for
  // only one character.
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // The current folder is given as the base, so a relative "cd" counts from the last "cd" and not
  // from the process's directory.
  folder = platform::AbsolutePath(folder, CurrentFolder(window));
  if (!platform::IsFolder(folder)) {
    LogPrintf("ERROR: no such folder: %s\r\n", folder.c_str());
    return;
  }
  // The stored folder ends in a slash: "/data/set1" becomes "/data/set1/". It is stored only after
  // the folder check, so a mistyped path leaves the old one in force.
  if (folder.back() != '/') folder += '/';
  window.workspace.currentFolder = folder;
}

void ModelMemory(SfmMainWindow& window, const char*) {
  // Taken before the test for a model, so that the test and the use fall under the same lock.
  ScopedGLMutex lock(&window);
  if (HasCurrentModel(window)) window.workspace.CheckModelMemory(nullptr, 1);
}

// The T key of the main window cycles through 0 to 3 and never arrives at 4, so this display needs
// its own word.
void TextureDisplay(SfmMainWindow& window, const char*) { window.workspace.viewOptions.viewSwitch7 = 4; }

// The row's prefix is "am" without a blank, so "am run" and "amrun" both pass on "run", and "am"
// alone passes an empty text.
void Animation(SfmMainWindow& window, const char* rest) { ConsoleRoutes.animation(window, SkipBlanks(rest)); }

void NvWords(SfmMainWindow& window, const char* rest) { run_nv_command(window, rest); }

void Flush(SfmMainWindow&, const char*) { TrimTaskLog(1); }

void OpenLog(SfmMainWindow&, const char*) {
  // Runs before the file is opened, so what gets opened is the log as this call leaves it.
  TrimTaskLog(1);
  ConsoleRoutes.open(GetLogFileName());
}

void SwitchLog(SfmMainWindow& window, const char* rest) {
  SetLogFile(window.workspace.ResolvePath(SkipBlanks(rest)).c_str());
}

void OpenSettings(SfmMainWindow&, const char*) {
  ConsoleRoutes.open(GetConfigFilePath());
  LogPrintf(
      "To apply the modified parameters,  please use \r\ncommand \"set load\" or use the menu item\r\n"
      "SfM -> More Functions -> Reload All Settings\r\n\r\n");
}

void ReloadSettings(SfmMainWindow& window, const char*) {
  ConsoleRoutes.misc_command(window, kCommandReloadSettings);
  LogPrintf("Parameter file vi.var is reloaded\r\n\r\n");
}

void PrintFolder(SfmMainWindow& window, const char*) { LogPrintf("pwd: %s\r\n", CurrentFolder(window).c_str()); }

void RepetitionFolder(SfmMainWindow& window, const char*) {
  window.post_command(kCommandRepetitionFolder);
}

void OrientUpright(SfmMainWindow& window, const char*) {
  Status(window, "Adjust the orientation of the 3D models");
  {
    // The inner block frees the lock before the redraw is posted.
    ScopedGLMutex lock(&window);
    window.workspace.OrientModelsUpright();
  }
  window.PostRedraw();
}

// Second table.

void RotateX(SfmMainWindow& window, const char* rest) {
  if (!HasCurrentModel(window)) return;
  {
    ScopedGLMutex lock(&window);
    // The angle is a whole number: "rotatex 90.5" is read as 90, and "rotatex" alone turns by 180.
    window.workspace.CurrentModel()->RotateAboutX(IntArg(rest, 180));
  }
  window.PostRedraw();
}

// Blocks the GUI thread for the sweep (half a second a step) while the
// render thread shows each step.
void FocalSweep(SfmMainWindow& window, const char* rest) {
  if (!HasCurrentPair(window)) return;
  AnimateFocalScales(window.workspace, &window, IntArg(rest, 2));
}

// A text that is not a number keeps the present ratio, and a value below the floor is raised:
// "focal 0.01" logs 0.020000.
void DefaultFocal(SfmMainWindow& window, const char* rest) {
  SfmParams& params = window.workspace.params;
  // Every image points at the copy; the file reader's floor keeps focal
  // lengths positive.
  params.focalRatioCopy = std::max(FloatArg(rest, params.focalRatioCopy), 0.02f);
  LogPrintf("Set default focal ratio to %f\r\n", params.focalRatioCopy);
}

void ImageInfo(SfmMainWindow& window, const char*) {
  if (HasCurrentImage(window)) window.workspace.PrintCurrentImageInfo();
}

void ModelInfo(SfmMainWindow& window, const char*) {
  if (HasCurrentModel(window)) window.workspace.CurrentModel()->PrintInfo(false);
}

void ModelMatlab(SfmMainWindow& window, const char*) {
  if (HasCurrentModel(window)) window.workspace.CurrentModel()->PrintMatlab();
}

void TrackHistogram(SfmMainWindow& window, const char*) {
  if (HasCurrentModel(window)) window.workspace.CurrentModel()->PrintTrackLengthHistogram();
}

void PairInfo(SfmMainWindow& window, const char*) {
  if (!HasCurrentPair(window)) return;
  // The pair is fetched as a pointer and tested again, although HasCurrentPair has already
  // answered yes.
  if (ImagePair* pair = window.workspace.GetCurrentPair()) pair->PrintInfo();
}

void RecomputeSift(SfmMainWindow& window, const char*) {
  if (!HasCurrentImage(window)) return;
  BasicImage* image = window.workspace.Image(window.workspace.currentImage);
  image->RecomputeFeatures(image->GetFullPath().c_str());
}

void RemoveCamerasFromCurrent(SfmMainWindow& window, const char*) {
  // Needs both a model and an image, as the image index is what the model's cameras are removed
  // by.
  if (!HasCurrentModel(window) || !HasCurrentImage(window)) return;
  ScopedGLMutex lock(&window);
  window.workspace.CurrentModel()->RemoveCamerasFrom(window.workspace.currentImage);
}

// Binds the command number at compile time so that the function fits the plain pointer in WordRow;
// the rest of the line is dropped.
template <int kCommand>
void FileCommand(SfmMainWindow& window, const char*) {
  ConsoleRoutes.file_command(window, kCommand);
}

void SaveAscii(SfmMainWindow& window, const char*) {
  if (HasCurrentImage(window)) window.workspace.Image(window.workspace.currentImage)->SaveFeaturesAscii();
}

void RepetitionWords(SfmMainWindow& window, const char* rest) { window.repetition.ExecuteCommand(rest); }

void SchematicView(SfmMainWindow& window, const char*) {
  window.view_mode = 17;
  Retitle(window, 0);
}

// The view is switched before the task starts, so the task begins with mode 15 already set.
void RepetitionExperiment(SfmMainWindow& window, const char*) {
  window.view_mode = 15;
  Retitle(window, 0);
  ConsoleRoutes.start_task(window, kTaskRepetitionExperiment);
}

void CapturePoints(SfmMainWindow& window, const char* rest) {
  // "capture" alone means 1, and larger requests are cut to the most points the list allows. Only
  // the upper end is limited; zero and negative values pass unchanged.
  window.pick_state = std::min(IntArg(rest, 1), PickPointList::kMax);
  PickPoints.count = 0;
}

// No word in these tables sets the flag back to 0.
void SkipMatches(SfmMainWindow& window, const char*) {
  window.workspace.params.skipMatchLoading = 1;
  Status(window, "Will not load matching records");
}

void GeoRegistration(SfmMainWindow& window, const char*) {
  if (HasCurrentModel(window)) {
    window.workspace.CurrentModel()->EstimateGpsRegistration("D:\\data\\ArtsQuad\\geotags.ground_truth.txt");
  }
}

void DrawAreaSize(SfmMainWindow& window, const char* rest) {
  int width = 0, height = 0;
  // Both numbers and the "x" must be there and both must be positive. "winsz 800" reads only one
  // number, so the result is 1008x704 and not 800x704.
  if (std::sscanf(rest, " %dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
    width = kDefaultDrawWidth;
    height = kDefaultDrawHeight;
  }
  if (!window.frame()) return;
  // The callback keeps this plain pointer, so the window must still exist when the resize reports
  // back. The message shows the size reached, which may differ from the one asked for.
  SfmMainWindow* target = &window;
  window.frame()->ResizeDrawArea(width, height, [target](int reached_width, int reached_height) {
    Status(*target, Format("Draw area resized to %dx%d", reached_width, reached_height));
  });
}

void NewWindow(SfmMainWindow&, const char*) { create_main_window(); }

// Runs two lines as if they had been typed, by adding each to the history and calling
// run_console_command, which takes the last entry. Each line must run before the next is added.
// "winsz" is in the second table, so it is skipped if the animation line leaves a task running.
void Sweep(SfmMainWindow& window, const char*) {
  window.history.push_back("am load animation.txt");
  run_console_command(window);
  window.history.push_back("winsz 1024x640");
  run_console_command(window);
}

enum class Match { kPrefix, kExact };

using WordEffect = void (*)(SfmMainWindow& window, const char* rest);

// Effects get the text after the word, including any blank the word itself does not contain. After
// an exact match that text is empty, never null.
struct WordRow {
  const char* word;
  Match match;
  WordEffect effect;
  // Acts also while a task runs.
  bool during_task;
};

// A word with a trailing blank needs that blank typed, which keeps "cd " from taking other words
// that begin with cd. "set" and "set load" are exact, so neither hides the other or "setc". A new
// prefix row hides every later row that begins with it.
constexpr WordRow kFirstGroup[] = {
    {"find ", Match::kPrefix, &Find, true},
    {"locate", Match::kExact, &Locate, true},
    {"psz ", Match::kPrefix, &PointSize, true},
    {"csz ", Match::kPrefix, &CameraSize, true},
    {"czoom", Match::kPrefix, &CaptureZoom, true},
    {"movn ", Match::kPrefix, &MoveNumbered, true},
    {"tsz ", Match::kPrefix, &TextSize, true},
    {"setc", Match::kPrefix, &UniformColour, true},
    {"sel ", Match::kPrefix, &Select, true},
    {"cd ", Match::kPrefix, &ChangeFolder, true},
    {"mem", Match::kExact, &ModelMemory, true},
    {"tx", Match::kExact, &TextureDisplay, true},
    {"am", Match::kPrefix, &Animation, false},
    {"nv", Match::kPrefix, &NvWords, false},
    {"flush", Match::kExact, &Flush, false},
    {"log", Match::kExact, &OpenLog, false},
    {"clog ", Match::kPrefix, &SwitchLog, false},
    {"set", Match::kExact, &OpenSettings, false},
    {"set load", Match::kExact, &ReloadSettings, false},
    {"pwd", Match::kExact, &PrintFolder, false},
    {"rrep", Match::kExact, &RepetitionFolder, false},
    {"ao", Match::kExact, &OrientUpright, false},
};

// No line matches a row in both tables as they stand. A new word that also fits a first-table row
// would make both effects run, one after the other. The during_task flag is not consulted here:
// run_console_command stops before this table when a task runs.
constexpr WordRow kSecondGroup[] = {
    {"rotatex", Match::kPrefix, &RotateX, false},
    {"ff", Match::kPrefix, &FocalSweep, false},
    {"focal ", Match::kPrefix, &DefaultFocal, false},
    {"ci", Match::kExact, &ImageInfo, false},
    {"mi", Match::kExact, &ModelInfo, false},
    {"hi", Match::kExact, &ModelMatlab, false},
    {"ti", Match::kExact, &TrackHistogram, false},
    {"pi", Match::kExact, &PairInfo, false},
    {"sift", Match::kExact, &RecomputeSift, false},
    {"delx", Match::kPrefix, &RemoveCamerasFromCurrent, false},
    {"setk", Match::kPrefix, &FileCommand<33299>, false},
    {"savea", Match::kExact, &SaveAscii, false},
    {"rep ", Match::kPrefix, &RepetitionWords, false},
    {"swp ", Match::kPrefix, &SchematicView, false},
    {"repx", Match::kExact, &RepetitionExperiment, false},
    {"capture", Match::kPrefix, &CapturePoints, false},
    {"skipm", Match::kExact, &SkipMatches, false},
    {"geo", Match::kExact, &GeoRegistration, false},
    {"watch", Match::kExact, &FileCommand<33492>, false},
    {"winsz", Match::kPrefix, &DrawAreaSize, false},
    {"new", Match::kExact, &NewWindow, false},
    {"sweepa", Match::kExact, &Sweep, false},
};

// The rest of the line after the row's word, or null when it does not match.
const char* MatchWord(const WordRow& row, const char* line) {
  // With "top " against "top 20" the length is 4 and the result points at "20". The pointer leads
  // into the caller's line and is valid only as long as that line is.
  const size_t n = std::strlen(row.word);
  if (row.match == Match::kExact) return std::strcmp(line, row.word) == 0 ? line + n : nullptr;
  return std::strncmp(line, row.word, n) == 0 ? line + n : nullptr;
}

// Takes the array by reference so that its length is deduced, and one search serves all three
// tables.
template <size_t N>
const WordRow* FindWord(const WordRow (&table)[N], const char* line, const char** rest) {
  for (const WordRow& row : table) {
    // The single equals sign is meant: it stores the rest for the caller and tests it at once.
    // When no row matches, the caller's pointer ends up null.
    if ((*rest = MatchWord(row, line))) return &row;
  }
  return nullptr;
}

// nv words.

void NvClear(SfmMainWindow& window, const char*) { window.post_command(33047); }

void NvSceneGraphs(SfmMainWindow& window, const char*) { window.post_command(34000); }

// Settings for large experiments: sparse full adjustments, one model, less
// data kept for display.
void NvExperiment(SfmMainWindow& window, const char* rest) {
  // Numbers not given keep these values: "nv exp 10" sets the frequency to 10 and leaves the
  // percentage at 25.
  int f = 5, p = 25;
  std::sscanf(rest, "%d %d", &f, &p);
  // Keeps the frequency at 1 or more; the next line keeps the percentage from going negative but
  // sets no upper limit.
  f = std::max(f, 1);
  p = std::max(p, 0);
  SfmParams& params = window.workspace.params;
  params.bundleFullFrequency = f;
  params.searchMultipleModels = 0;
  params.lessVisualizationData = 1;
  params.dropDuplicateMeasurements = 1;
  // The percentage goes through a single-precision 0.01, as stored settings
  // of this kind always have.
  params.pointReaddFreq = p * static_cast<double>(0.01f);
  char text[64];
  // With the defaults the stored value is slightly under 0.25 and times 100 slightly under 25;
  // "%.0f" rounds it, so the status reads "FF  = 5, 25".
  std::snprintf(text, sizeof text, "FF  = %d, %.0f", f, params.pointReaddFreq * 100);
  Status(window, text);
  console::RefreshChecks(window);
}

// Includes what the word "c" does, so "c" is not needed after it.
void NvPlaceholders(SfmMainWindow& window, const char*) {
  window.workspace.params.placeholderImages = 1;
  window.workspace.params.forceCompressedIndexing = 1;
  Status(window, "Compressed indexing + NULL images.");
}

void NvCompressed(SfmMainWindow& window, const char*) {
  window.workspace.params.forceCompressedIndexing = 1;
  Status(window, "Force compressed indexing.");
}

// An unreadable number sets 100 and does not keep the present limit, unlike "czoom" or "focal".
void NvCompressionSwitch(SfmMainWindow& window, const char* rest) {
  int& limit = window.workspace.params.compressedIndexingLimit;
  limit = IntArg(rest, 100);
  Status(window, Format("Compression switch = %d", limit));
}

// The reference writes straight into the settings, and the status shows the value stored. "nv top
// x" falls back to 15; "nv npt" sets the count to 0.
void NvTopMatches(SfmMainWindow& window, const char* rest) {
  int& count = window.workspace.params.strongPairCount;
  count = IntArg(rest, 15);
  Status(window, Format("Top %d", count));
}

void NvNoTopMatches(SfmMainWindow& window, const char*) {
  window.workspace.params.strongPairCount = 0;
  Status(window, "Not requiring top matches");
}

void NvFixNvm(SfmMainWindow& window, const char*) {
  window.workspace.params.dropDuplicateMeasurements = 1;
  Status(window, "Check inconsistency bug for NVM generated by V13-V14");
}

// "v" and "c" are exact, so "c" takes neither "clear" nor "cs ". The last field of each row has no
// effect here, because run_nv_command does not read it; whether nv words run during a task is
// settled by the "nv" row of the first table.
constexpr WordRow kNvWords[] = {
    {"clear", Match::kExact, &NvClear, false},
    {"mst", Match::kExact, &NvSceneGraphs, false},
    {"exp ", Match::kPrefix, &NvExperiment, false},
    {"v", Match::kExact, &NvPlaceholders, false},
    {"c", Match::kExact, &NvCompressed, false},
    {"cs ", Match::kPrefix, &NvCompressionSwitch, false},
    {"top ", Match::kPrefix, &NvTopMatches, false},
    {"npt", Match::kExact, &NvNoTopMatches, false},
    {"fixnvm", Match::kPrefix, &NvFixNvm, false},
};

}  // namespace

// Runs the newest history line. It can be entered again from within an effect, as the word
// "sweepa" does, and each call then takes its own last line.
void run_console_command(SfmMainWindow& window) {
  if (window.history.empty()) return;
  if (window.frame()) window.frame()->FocusPaintWindow();
  // A copy: words may add lines to the history.
  const std::string line = window.history.back();
  if (line.empty()) return;
  const char* rest = nullptr;
  const WordRow* first = FindWord(kFirstGroup, line.c_str(), &rest);
  // Read once, before any effect. A task started by a first-table word therefore does not stop
  // this call from trying the second table.
  const bool busy = console::TaskRunning();
  // During a task "cd x" still reaches its effect, while "pwd" is dropped without a message.
  if (first && (first->during_task || !busy)) first->effect(window, rest);
  if (busy) return;
  if (const WordRow* second = FindWord(kSecondGroup, line.c_str(), &rest)) second->effect(window, rest);
}

// Also serves callers with a bare text: null is treated as empty, which matches no row. From "nv
// top 20" it gets " top 20", skips the blank and hands "20" to the effect. Unknown words are
// ignored silently.
void run_nv_command(SfmMainWindow& window, const char* text) {
  const char* line = SkipBlanks(text ? text : "");
  const char* rest = nullptr;
  if (const WordRow* row = FindWord(kNvWords, line, &rest)) row->effect(window, rest);
}

}  // namespace marovane
