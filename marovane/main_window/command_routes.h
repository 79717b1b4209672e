// The main window's command numbers: the route table the dispatcher
// interprets (which handler group takes a number) and the command table of
// every menu item, toolbar button and key command with its menu text.
// Tests replace the handlers to see where a number goes.
#pragma once

namespace marovane {

class SfmMainWindow;

enum class CommandRoute {
  kZoom,        // on_zoom_command
  kViewOption,  // on_view_option_command
  kViewMode,    // on_view_mode_command
  kFile,        // on_file_command, refused while a task runs
  kTaskLog,     // the Task Viewer: toggle, or detach with Ctrl
  kImageList,   // show_image_list
  kTask,        // start_task
  kNothing,     // 121
  kMisc,        // on_misc_command: every other number
};

// The route of a command number.
CommandRoute RouteOf(int command);

// The handler of each route; null entries do nothing.
struct CommandHandlers {
  void (*zoom)(SfmMainWindow& window, int command);
  void (*view_option)(SfmMainWindow& window, int command);
  void (*view_mode)(SfmMainWindow& window, int command);
  void (*file)(SfmMainWindow& window, int command);
  void (*task_log)(SfmMainWindow& window, int command);
  void (*image_list)(SfmMainWindow& window, int command);
  void (*task)(SfmMainWindow& window, int command);
  void (*misc)(SfmMainWindow& window, int command);
};
const CommandHandlers& DefaultCommandHandlers();
// What on_command calls; tests put spies in and restore the defaults.
extern CommandHandlers ActiveCommandHandlers;

// Routes one command (without the check-mark refresh that follows it).
void DispatchCommand(SfmMainWindow& window, int command);

// A file command while a task runs (or is starting): the status text
// "Cannot do this while runing a task thread" and true.
bool RefuseWhileTaskRuns(SfmMainWindow& window);
constexpr const char* kTextBusy = "Cannot do this while runing a task thread";

// One entry of the command table, in menu order. menu is the item's text
// (null for toolbar-only and key commands); removed items are deleted from
// the menus at start-up.
struct CommandInfo {
  int command;
  const char* menu;
  CommandRoute route;
  bool removed;
};
// The whole table and its size.
const CommandInfo* CommandTable(int* count);
// The entry of a number, or null.
const CommandInfo* FindCommand(int command);

}  // namespace marovane
