/*
 * Connects the console to the other command groups, answers shared questions about the window's
 * state and handles the command edit. Calls to other groups go through the function pointers in
 * ConsoleRoutes, so replacing that record redirects them. An entered line is stored in the
 * window's history first and then posted, to be run later from there; history_cursor is the edit's
 * place in that history. The current-item checks guard indices that may point at nothing.
 */
#include "marovane/console/console_commands.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "marovane/main_window/animation_manager.h"
#include "marovane/console/console_calls.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/base/task.h"
#include "marovane/main_window/file_commands.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/main_window/window_commands.h"

namespace marovane {

ConsoleCalls DefaultConsoleCalls() {
  return ConsoleCalls{&on_file_command, &on_view_option_command, &on_view_mode_command, &on_misc_command,
                      &start_task,      &animation_manager,      &OpenUrlOrFolder};
}

ConsoleCalls ConsoleRoutes = DefaultConsoleCalls();

namespace console {

void Status(SfmMainWindow& window, const std::string& text) { window.set_status_text(text.c_str()); }

void Retitle(SfmMainWindow& window, int reset) { update_view_title(window, reset); }

void RefreshChecks(SfmMainWindow& window) { window.post_menu_refresh(); }

bool TaskRunning() { return IsTaskIdle() == 0; }

bool Animating(const SfmMainWindow& window) { return window.animation_mode != 0; }

namespace {

// The null test comes first, as the name is read through the pointer; a name that starts with '*'
// does not count as real.
bool IsRealImage(const SfmWorkspace& workspace, int index) {
  return workspace.Image(index) && workspace.HasValidName(index) && workspace.Image(index)->name()[0] != '*';
}

}  // namespace

bool HasCurrentImage(const SfmMainWindow& window) {
  return IsRealImage(window.workspace, window.workspace.currentImage);
}

bool HasCurrentModel(const SfmMainWindow& window) {
  const SfmWorkspace& workspace = window.workspace;
  // The range is checked before the subscript, and a null entry inside the range also counts as no
  // model.
  return workspace.currentModel >= 0 && workspace.currentModel < static_cast<int>(workspace.models.size()) &&
         workspace.models[workspace.currentModel];
}

bool HasCurrentPair(const SfmMainWindow& window) {
  const SfmWorkspace& workspace = window.workspace;
  return IsRealImage(workspace, workspace.currentPair.first) && IsRealImage(workspace, workspace.currentPair.second);
}

}  // namespace console

void show_command_edit(SfmMainWindow& window) {
  if (window.frame()) window.frame()->ShowCommandEdit();
}

CommandEditAction command_edit_key_up(SfmMainWindow& window, int key, std::string* text) {
  std::vector<std::string>& history = window.history;
  switch (key) {
    case vk::kEscape:
      window.history_cursor = 0;
      return CommandEditAction::kCancel;
    case vk::kTab: {
      const int n = static_cast<int>(history.size());
      // Position 0 is the empty edit and k is the k-th newest line: with n = 3, position 1 shows
      // history[2], 3 shows history[0], and 4 % 4 returns to 0. The + 1 also keeps the divisor
      // above zero when the history is empty.
      window.history_cursor = (window.history_cursor + 1) % (n + 1);
      *text = window.history_cursor == 0 ? std::string() : history[n - window.history_cursor];
      return CommandEditAction::kShowText;
    }
    case vk::kReturn:
      if (text->empty()) return CommandEditAction::kNone;
      window.history_cursor = 0;
      // Stored before the post, because the posted command runs the last history line.
      history.push_back(text->substr(0, kCommandEditMaxLength));
      text->clear();
      window.post_console_command();
      return CommandEditAction::kEntered;
    default:
      return CommandEditAction::kNone;
  }
}

void set_view_from_model(SfmMainWindow& window) {
  double R[9];
  bool turn = false;
  if (window.view_mode == 16) {
    RepetitionAnalyzer* analyzer = window.repetition.current();
    if (!analyzer || !analyzer->GetViewRotation(R)) return;
  } else if (window.view_mode == 4) {
    // The model index may name no model (only the sparse drawing resets it).
    if (!console::HasCurrentModel(window) || !window.workspace.GetCurrentViewRotation(R)) return;
    turn = HeldKeys.shift;
  } else {
    return;
  }
  // Reached only with R filled; each failed lookup returns earlier and leaves the pending rotation
  // alone.
  window.SetPendingRotation(R, turn);
  console::Retitle(window, 3);
}

std::string PhotoIdOfFileName(const std::string& file_name) {
  size_t digits = 0;
  while (digits < file_name.size() && std::isdigit(static_cast<unsigned char>(file_name[digits]))) ++digits;
  return file_name.substr(0, digits);
}

// The template is the user's own setting; the id is digits only, so the
// address is the template with them in place, never formatted as printf text.
std::string PhotoPageAddress(const std::string& photo_id) {
  const char* setting = std::getenv("MAROVANE_PHOTO_URL");
  if (photo_id.empty() || !setting || !setting[0]) return std::string();
  std::string address = setting;
  // Only the first "%s" is replaced; without one the id goes at the end, so "p/" and "12" give
  // "p/12".
  size_t at = address.find("%s");
  if (at == std::string::npos) return address + photo_id;
  return address.replace(at, 2, photo_id);
}

void InstallConsole() {
  ConsoleLink.key = &handle_key;
  ConsoleLink.line = &run_console_command;
}

}  // namespace marovane
