/*
 * Turns a command number into a call of one handler group. The number lists behind kRoutes decide
 * where a command goes, while kCommands holds the menu text, the expected route and the removed
 * flag. DispatchCommand asks RouteOf for the route, picks the matching pointer from
 * ActiveCommandHandlers and calls it with the window and the number. Nothing on that path reads
 * kCommands, so a new menu command outside the misc group needs an entry in both tables, with the
 * same route. The default file handler asks RefuseWhileTaskRuns first, which is how file commands
 * are held back during a task.
 */
#include "marovane/main_window/command_routes.h"

#include <iterator>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/main_window/file_commands.h"
#include "marovane/main_window/image_list.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/task_link.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/main_window/window_commands.h"

namespace marovane {

namespace {

using R = CommandRoute;

// The dispatcher's rows as the numbers are listed; a negative number ends a
// range that the number before it begins (33322, -33328 is 33322-33328).
constexpr int kZoomCommands[] = {132, 32802, 32803, 32805, 32826};
// 33148 has no entry in kCommands, so this list is the one place that keeps it out of the misc
// group.
constexpr int kViewOptionCommands[] = {1081,  32922, 33012, 33025, 33034, 33038, 33042, 33070,
                                       33078, 33132, 33148, 33153, 33159, 33160, 33218, 33234,
                                       33246, 33251, 33253, 33344, 33413, 33448};
// The pair 33322, -33328 also takes the five numbers between its ends, such as 33325, "Show
// Repeating Element". Sorting or inserting here must keep the two together, since the negative
// number belongs to whatever stands before it.
constexpr int kViewModeCommands[] = {
    32777, 32920, 33005, 33007, 33019, 33032, 33037, 33049, 33077, 33083, 33084, 33086, 33089, 33091,
    33092, 33094, 33190, 33242, 33259, 33268, 33301, 33314, 33319, 33322, -33328, 33332, 33333, 33335,
    33336, 33346, 33371, 33383, 33386, 33394, 33426, 33467, 33485, 34000};
// The ranges 33198-33200 and 33349-33351 cover 33199 and 33350, which are therefore not written
// out. 32939, 33079, 33205, 33207 and 33492 have no entry in kCommands but are file commands all
// the same, and are refused during a task like the others.
constexpr int kFileCommands[] = {
    32928, 32939, 33021, 33028, 33033, 33044, 33045, 33047, 33048, 33057, 33074, 33079, 33085, 33101,
    33102, 33166, 33167, 33198, -33200, 33202, 33205, 33207, 33216, 33223, 33225, 33226, 33237, 33239,
    33245, 33258, 33282, 33299, 33341, 33349, -33351, 33355, 33385, 33391, 33396, 33406, 33418, 33429,
    33447, 33449, 33471, 33473, 33486, 33487, 33489, 33492, 33500, 33503};
constexpr int kTaskLogCommands[] = {32940};
constexpr int kImageListCommands[] = {33108};
constexpr int kTaskCommands[] = {32978, 33013, 33018, 33023, 33041, 33043, 33046, 33059, 33061, 33065,
                                 33066, 33088, 33090, 33093, 33096, 33103, 33104, 33125, 33156, 33157,
                                 33186, 33212, 33220, 33236, 33243, 33247, 33252, 33255, 33277, 33339,
                                 33367, 33393, 33397, 33405, 33458, 33491, 34008};
// 121 needs a list of its own because a number found in no list goes to the misc group; without
// this row its handler would be called.
constexpr int kNothingCommands[] = {121};

// The count is that of the integers in the list, not of the commands: a range adds two to it
// however many numbers it spans, so 33322, -33328 counts as two and stands for seven commands. The
// pointer refers to one of the constant lists above, which last as long as the program.
struct RouteRow {
  CommandRoute route;
  const int* numbers;
  int count;
};

// std::size has to see the array itself, since the row keeps only a pointer and the length can't
// be recovered from that. Taking it here means a list can grow without a count to update.
#define MV_ROUTE(route, list) {route, list, static_cast<int>(std::size(list))}
// RouteOf searches the rows from the top and the first that takes a number wins, so a number put
// in two lists would go to the earlier row. The misc group has no row; it gets what is left over.
constexpr RouteRow kRoutes[] = {
    MV_ROUTE(R::kZoom, kZoomCommands),         MV_ROUTE(R::kViewOption, kViewOptionCommands),
    MV_ROUTE(R::kViewMode, kViewModeCommands), MV_ROUTE(R::kFile, kFileCommands),
    MV_ROUTE(R::kTaskLog, kTaskLogCommands),   MV_ROUTE(R::kImageList, kImageListCommands),
    MV_ROUTE(R::kTask, kTaskCommands),         MV_ROUTE(R::kNothing, kNothingCommands),
};
#undef MV_ROUTE

// Every menu item, toolbar button and key command, in menu order.
constexpr CommandInfo kCommands[] = {
    {33166, "Open+ Multi Images", R::kFile, false},
    {33028, "Open+ Image && SIFT", R::kFile, false},
    {33186, "Open Current Path", R::kTask, false},
    {32928, "Detect Features", R::kFile, false},
    {33167, "Load Feature File", R::kFile, false},
    {32841, "New  &Window", R::kMisc, false},
    {105, "&Close Window", R::kMisc, false},
    {32842, "&Exit Program", R::kMisc, false},
    {33046, "2 View Update", R::kTask, false},
    {33018, "Feature Match", R::kTask, false},
    {33023, "F-Matrix Match", R::kTask, false},
    {33277, "Guided Match", R::kTask, false},
    {33059, "Run Homography", R::kTask, false},
    {33239, "Discard Inlier Match", R::kFile, false},
    {33057, "Save Inlier Match", R::kFile, false},
    {33021, "Load Inlier Match", R::kFile, false},
    {33228, "Use FileTitle Mode", R::kMisc, false},
    {33296, "Mutual Best Match", R::kMisc, false},
    {33298, "Use Small Features", R::kMisc, false},
    {33499, "No Stationay Points", R::kMisc, false},
    {33033, "Compute Missing Match", R::kFile, false},
    {33487, "Compute Specified Match", R::kFile, false},
    {33498, "Compute Sequence Match", R::kMisc, false},
    {33043, "Compute Missing F-Matrix", R::kTask, false},
    {33220, "Update Pairwise F-Matrix", R::kTask, false},
    {33486, "Import Feature Matches", R::kFile, false},
    {33473, "Export Feature Matches", R::kFile, false},
    {33503, "Export F-Matrix Matches", R::kFile, false},
    {33191, "Multi-threaded Match", R::kMisc, false},
    {33477, "Asynchronous Write", R::kMisc, false},
    {34000, "Show Spanning Forest", R::kViewMode, false},
    {33268, "Show Match Matrix", R::kViewMode, false},
    {33041, "Reconstruct 3D", R::kTask, false},
    {33065, "Resume SFM", R::kTask, false},
    {33471, "Run CMVS/PMVS", R::kFile, false},
    {33152, "Reload All Settings", R::kMisc, false},
    {33212, "Start New Model", R::kTask, false},
    {33184, "Set Initialization Pair", R::kMisc, false},
    {33299, "Set Fixed Calibration", R::kFile, false},
    {33061, "Bundle Adjustment", R::kTask, false},
    {33489, "GCP-based Transform", R::kFile, false},
    {33500, "GPS-based Transform", R::kFile, false},
    {33066, "Find More Points", R::kTask, false},
    {33236, "Filter Bad Points", R::kTask, false},
    {33367, "Update Point Color", R::kTask, false},
    {33405, "Update Thumbnails", R::kTask, false},
    {33210, "Search Multiple Models", R::kMisc, false},
    {33185, "Use Radial Distortion", R::kMisc, false},
    {33201, "Filter Unstable Points", R::kMisc, false},
    {33229, "Less Visualization Data", R::kMisc, false},
    {33045, "Load NV Match", R::kFile, false},
    {33202, "ADD NV Match", R::kFile, false},
    {33044, "Save NV Match", R::kFile, false},
    {33047, "Clear Workspace", R::kFile, false},
    {33225, "NView Model INFO", R::kFile, false},
    {33200, "Save Compact NVM", R::kFile, false},
    {33223, "Save Selected Model", R::kFile, false},
    {33226, "Save Seperate Models", R::kFile, false},
    {33282, "Save 2-View Match", R::kFile, false},
    {33048, "Delete Current Photo", R::kFile, false},
    {33198, "Delete Registered", R::kFile, false},
    {33199, "Delete Un-registered", R::kFile, false},
    {33355, "Delete Not-In-NVM", R::kFile, false},
    {33074, "Delete Camera", R::kFile, false},
    {33216, "Delete One Model", R::kFile, false},
    {33237, "Delete All Models", R::kFile, false},
    {33459, "Force Compression", R::kMisc, true},
    {33491, "Bundled Calibration", R::kTask, true},
    {33458, "Projection Distortion", R::kTask, true},
    {33101, nullptr, R::kFile, true},
    {33453, "Find Epipole Transfers", R::kMisc, true},
    {33242, "Show Self-Match", R::kViewMode, true},
    {33035, "Scaled Sampson", R::kMisc, true},
    {33279, "Check RT Ambguity", R::kMisc, true},
    {32777, "Single Image", R::kViewMode, false},
    {33019, "Feature Matches", R::kViewMode, false},
    {33007, "Inlier Matches", R::kViewMode, false},
    {33005, "2-View 3D Points", R::kViewMode, false},
    {33037, "N-View 3D Points", R::kViewMode, false},
    {33467, "Dense 3D Points", R::kViewMode, false},
    {33190, "Image Thumbnails", R::kViewMode, false},
    {33077, "Switch 2D <-> 3D", R::kViewMode, false},
    {33034, "Show 2View Tracks", R::kViewOption, false},
    {33218, "Show Single Model", R::kViewOption, false},
    {33451, "Dark Background", R::kMisc, false},
    {33505, "Vision/OpenGL 3D", R::kMisc, false},
    {33042, "Textured Camera", R::kViewOption, false},
    {33012, "Show Axis  Arrow", R::kViewOption, false},
    {33070, "Show 3+  Points", R::kViewOption, false},
    {32922, "Show Features", R::kViewOption, false},
    {33025, "Show Rand Match", R::kViewOption, false},
    {33344, "Horizontal Layout", R::kViewOption, false},
    {33246, "2View Alignment", R::kViewOption, false},
    {33234, "Tight Thumbnails", R::kViewOption, false},
    {33078, "Hilight Image", R::kViewOption, false},
    {33038, "Hilight Matcher", R::kViewOption, false},
    {33032, "Next Photo/Pair", R::kViewMode, false},
    {33049, "Prev Photo/Pair", R::kViewMode, false},
    {33085, "Open Depth Model", R::kFile, false},
    {33125, "Compute VIPs", R::kTask, false},
    {33088, "Match 3D Models", R::kTask, false},
    {33093, "Align 3D Models", R::kTask, false},
    {33090, "Save Model Matches", R::kTask, false},
    {33250, "Print Match Info", R::kMisc, false},
    {32920, "Show Textured Model", R::kViewMode, false},
    {33084, "Show Texture Images", R::kViewMode, false},
    {33086, "Show Facade Images", R::kViewMode, false},
    {33092, "Show Model Match", R::kViewMode, false},
    {33094, "Show Patch Matches", R::kViewMode, false},
    {33083, "Show Depth Map", R::kViewMode, false},
    {33132, "Show Planes", R::kViewOption, false},
    {33253, "Show One VIP", R::kViewOption, false},
    {33251, "Show One Match", R::kViewOption, false},
    {33161, "Faster Transform", R::kMisc, false},
    {33160, "Randomize Color", R::kViewOption, false},
    {33256, "Show Facade IN", R::kMisc, false},
    {33089, "Animate Matching", R::kViewMode, false},
    {33091, "Animate Detection", R::kViewMode, false},
    {33243, "Match SIFT to VIP", R::kTask, false},
    {33247, "Re-detect on Plane", R::kTask, false},
    {33252, "Sort VIP by SIZE", R::kTask, false},
    {33245, "Export Texture", R::kFile, false},
    {33102, "Export VIP as SIFT", R::kFile, false},
    {33103, "Match SIFT + 3D", R::kTask, false},
    {33104, "Match MSER + 3D", R::kTask, false},
    {33096, "Compute Sim3D", R::kTask, false},
    {33255, "Match Model3D EX", R::kTask, false},
    {33156, "Expand Model in Path", R::kTask, false},
    {33157, "Compute Self-Match", R::kTask, false},
    {33258, "Analyze Repetition", R::kFile, false},
    {33406, "Compute REP Descriptor", R::kFile, false},
    {33449, "Analyze Reflective Symmetry", R::kFile, true},
    {33385, "Analyze Dense Repetition", R::kFile, false},
    {33447, "Analyze Ortho Repetition", R::kFile, true},
    {33418, "Analyze Camera Param", R::kFile, false},
    {33448, "Use Reflective Symmetry", R::kViewOption, false},
    {33301, "Show Repetition Views", R::kViewMode, false},
    {33336, "Animate Detection", R::kViewMode, false},
    {33413, "View Transformation", R::kViewOption, false},
    {33325, "Show Repeating Element", R::kViewMode, false},
    {33332, "Show Distance Map", R::kViewMode, false},
    {33371, "Show Response Map", R::kViewMode, false},
    {33333, "Show Segmentation", R::kViewMode, false},
    {33386, "Show Dense Repetition", R::kViewMode, false},
    {33394, "Show Feature RECT", R::kViewMode, false},
    {33322, "Show Rectified Image", R::kViewMode, false},
    {33259, "Show Random Cluster (O)", R::kViewMode, false},
    {33327, "Show Feature Clusters", R::kViewMode, false},
    {33326, "Show Special SIFTs", R::kViewMode, false},
    {33314, "Show Edgemap && Lines (O)", R::kViewMode, false},
    {33319, "Show Feature Repetition (O)", R::kViewMode, false},
    {33324, "Show Feature Repetition", R::kViewMode, false},
    {33323, "Show Feature Symmetries", R::kViewMode, false},
    {33346, "Show Feature Element", R::kViewMode, false},
    {33328, "Show Symmetry Evaluation", R::kViewMode, false},
    {33335, "Show Repetition Evaluation", R::kViewMode, false},
    {33383, "Show Distance Histogram", R::kViewMode, false},
    {33396, "Load Current Repetition", R::kFile, false},
    {33397, "Load Zubud Database", R::kTask, false},
    {33339, "Match Repetitions", R::kTask, true},
    {33341, "Export Rep Matches", R::kFile, true},
    {33349, "Export Rep Images", R::kFile, true},
    {33350, "Export Rep Matches (O)", R::kFile, true},
    {33351, "Export Rep Images (O)", R::kFile, true},
    {33391, "Find Repetition Patch", R::kFile, true},
    {33384, "Compare More Hi-Freq", R::kMisc, false},
    {33182, "Disable Quillon", R::kMisc, false},
    {33172, "Standard Param", R::kMisc, false},
    {33180, "Customized Param", R::kMisc, false},
    {33372, "Remote Quillon", R::kMisc, false},
    {33307, "Set Maximum DIM", R::kMisc, false},
    {33393, "Get Rectangle SIFT", R::kTask, false},
    {33275, "Match using GLSL", R::kMisc, false},
    {33478, "Match using CUDA", R::kMisc, false},
    {33373, "Set Maximum SIFT", R::kMisc, false},
    {33460, "Prefer GPU-TORVEL", R::kMisc, false},
    {33494, "Reserve Memory", R::kMisc, false},
    {33119, "Refresh GL Windows", R::kMisc, false},
    {33159, "Feature Display Size", R::kViewOption, false},
    {33153, "Feature Display Style", R::kViewOption, false},
    {33244, "Randomize Colors", R::kMisc, false},
    {33203, "Lower Priority Task", R::kMisc, false},
    {32978, "Quit Running Task", R::kTask, false},
    {123, "Debug Break ...", R::kMisc, true},
    {33013, "Do Some Work", R::kTask, true},
    {125, "&Copy Current View", R::kMisc, false},
    {120, "&Save Current View", R::kMisc, false},
    {33441, "&Lock Current View", R::kMisc, false},
    {32940, "Show TaskViewer", R::kTaskLog, false},
    {33108, "Thumbnail Viewer", R::kImageList, false},
    {33465, "Window on Top", R::kMisc, false},
    {33476, "Online Documentation", R::kMisc, false},
    {33502, "Online Discussions", R::kMisc, false},
    {33484, "License && Readme", R::kMisc, false},
    {104, "&About Marovane", R::kMisc, false},
    {112, nullptr, R::kMisc, false},
    {132, nullptr, R::kZoom, false},
    {1081, nullptr, R::kViewOption, false},
    {32802, "100%", R::kZoom, false},
    {32826, "0.5X", R::kZoom, false},
    {32803, "2X", R::kZoom, false},
    {32805, "Fit", R::kZoom, false},
    {33426, "View Schematic Surfaces", R::kViewMode, true},
    {33485, "Animate Schematic Surfaces", R::kViewMode, true},
    {33429, "Extract Schematic Surfaces", R::kFile, true},
};

// The command number goes unused because this route has a single command. Ctrl is read when the
// handler runs, not when the command was sent. Docking needs the handle of the main frame, so a
// window that has no frame gets the log shown but not docked.
void ToggleTaskLog(SfmMainWindow& window, int) {
  if (HeldKeys.ctrl) {
    DetachTaskLog();
  } else {
    ShowTaskLog(-2);
    if (window.frame()) DockTaskLog(window.frame()->Handle());
  }
}

// Adapts show_image_list to the signature shared by the handlers: the command number is dropped
// and a constant 1 is passed in its place.
void ShowImageList(SfmMainWindow& window, int) { show_image_list(window, 1); }

// Makes no check for a running task, unlike FileCommand below. A refusal at this point would also
// block 32978, "Quit Running Task", which comes through this same route and is wanted exactly
// while a task runs.
void StartTask(SfmMainWindow& window, int command) { start_task(window, command); }

// The refusal sits in this handler and not in DispatchCommand, so it covers the file route alone,
// and view commands keep working during a task. Whoever replaces the file entry of
// ActiveCommandHandlers replaces the check along with it. A refused command is dropped, not
// queued; the user has to give it again.
void FileCommand(SfmMainWindow& window, int command) {
  if (RefuseWhileTaskRuns(window)) return;
  on_file_command(window, command);
}

}  // namespace

// Walks each list once, reading either a single number or a range with both ends included. For
// 33325 the view mode list reaches 33322, sees -33328 behind it and tests 33322 to 33328, which
// matches; 33329 lies outside and ends up in the misc group. The removed flag of kCommands plays
// no part, so 33491 is still routed as a task although its menu item is taken out.
CommandRoute RouteOf(int command) {
  for (const RouteRow& row : kRoutes) {
    for (int i = 0; i < row.count; ++i) {
      const int first = row.numbers[i];
      // The bound is tested first, so the last number of a list is not compared with memory behind
      // the array.
      const bool range = i + 1 < row.count && row.numbers[i + 1] < 0;
      // The increment steps over the range's end, so the loop never takes a negative number for
      // the start of an entry. This relies on a list not beginning with one and on no two standing
      // side by side.
      const int last = range ? -row.numbers[++i] : first;
      if (command >= first && command <= last) return row.route;
    }
  }
  // Reached by any number not listed, known or not: 33228 from the menus arrives here just as 0 or
  // 54321 does. A command left out of the lists by mistake is therefore not reported but handed to
  // the misc handler.
  return R::kMisc;
}

// The values are matched to the fields of CommandHandlers by position: zoom, view option, view
// mode, file, task log, image list, task, misc. All eight pointers have the same type, so two in
// the wrong order would still compile and send commands to the wrong group. The static inside the
// function is built at the first call, which lets ActiveCommandHandlers, and start-up code in
// other sources, use it without depending on the order in which globals are initialized.
const CommandHandlers& DefaultCommandHandlers() {
  static const CommandHandlers handlers{&on_zoom_command, &on_view_option_command, &on_view_mode_command,
                                        &FileCommand,     &ToggleTaskLog,          &ShowImageList,
                                        &StartTask,       &on_misc_command};
  return handlers;
}

// This is a copy, so replacing one entry or all of them leaves the defaults intact, and assigning
// DefaultCommandHandlers() again restores everything.
CommandHandlers ActiveCommandHandlers = DefaultCommandHandlers();

// The handlers are looked up anew for each command, so a replacement takes effect with the next
// one. A route added to the enum needs a case here as well as a field in CommandHandlers; without
// the case its commands would do nothing.
void DispatchCommand(SfmMainWindow& window, int command) {
  const CommandHandlers& h = ActiveCommandHandlers;
  // Stays null for 121, whose case only breaks, and the test before the call treats that the same
  // as an entry set to null.
  void (*handler)(SfmMainWindow&, int) = nullptr;
  switch (RouteOf(command)) {
    case R::kZoom:
      handler = h.zoom;
      break;
    case R::kViewOption:
      handler = h.view_option;
      break;
    case R::kViewMode:
      handler = h.view_mode;
      break;
    case R::kFile:
      handler = h.file;
      break;
    case R::kTaskLog:
      handler = h.task_log;
      break;
    case R::kImageList:
      handler = h.image_list;
      break;
    case R::kTask:
      handler = h.task;
      break;
    case R::kNothing:
      break;
    case R::kMisc:
      handler = h.misc;
      break;
  }
  if (handler) handler(window, command);
}

// The task mutex shows a task only once its thread has begun it; the active
// flag covers the start before that.
bool RefuseWhileTaskRuns(SfmMainWindow& window) {
  // Both conditions must hold to let the command through. Just after a start the task can still
  // look idle while the flag is already set, and a task that holds the mutex is enough to refuse
  // even with the flag clear.
  if (!TaskThreadLink.active() && IsTaskIdle()) return false;
  window.set_status_text(kTextBusy);
  return true;
}

// The size is written without a test, so count must point to an integer. The entries are constant
// and live as long as the program; the caller frees nothing and may keep the pointer.
const CommandInfo* CommandTable(int* count) {
  *count = static_cast<int>(std::size(kCommands));
  return kCommands;
}

// Null means that the number has no entry in kCommands, not that it does nothing: 33205 gives null
// here and is still routed as a file command. An entry that is found may have a null menu text, as
// 112 does, so callers test that separately. The search is linear and returns the first match,
// which is enough because the numbers in the table are unique.
const CommandInfo* FindCommand(int command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

}  // namespace marovane
