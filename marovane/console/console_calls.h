// What the keys and console words reach of the other command groups and of
// the desktop, as one record of entry points (the real ones by default), so
// tests can watch them; and the small helpers both tables share. GUI thread.
#pragma once

#include <string>

namespace marovane {

class SfmMainWindow;

struct ConsoleCalls {
  void (*file_command)(SfmMainWindow& window, int command);
  void (*option_command)(SfmMainWindow& window, int command);
  void (*view_mode_command)(SfmMainWindow& window, int command);
  void (*misc_command)(SfmMainWindow& window, int command);
  bool (*start_task)(SfmMainWindow& window, int task);
  void (*animation)(SfmMainWindow& window, const char* args);
  // A web address, a file, or "/select," and a file (its folder).
  int (*open)(const std::string& target);
};
// The real entry points.
ConsoleCalls DefaultConsoleCalls();
extern ConsoleCalls ConsoleRoutes;

namespace console {

void Status(SfmMainWindow& window, const std::string& text);
void Retitle(SfmMainWindow& window, int reset);
void RefreshChecks(SfmMainWindow& window);
// A task holds the task mutex (a wait of at most 10 ms).
bool TaskRunning();
bool Animating(const SfmMainWindow& window);
// The workspace's current image, model or pair exist as real ones: indices
// in range, names neither empty, free nor placeholders.
bool HasCurrentImage(const SfmMainWindow& window);
bool HasCurrentModel(const SfmMainWindow& window);
bool HasCurrentPair(const SfmMainWindow& window);

}  // namespace console
}  // namespace marovane
