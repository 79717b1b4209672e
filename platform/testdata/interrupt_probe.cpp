// Sends itself SIGINT three times with the console watcher installed; the
// third press ends the process with code 3, as the console modes do.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/console_interrupt.h"
#include "platform/process.h"

namespace {
std::atomic<int> presses{0};
void OnInterrupt() {
  if (++presses >= 3) platform::EndProcessNow(3);
  std::printf("press %d\n", presses.load());
}
}  // namespace

int main() {
  if (!platform::WatchConsoleInterrupt(&OnInterrupt)) return 1;
  for (int i = 0; i < 3; ++i) {
    kill(getpid(), SIGINT);
    for (int wait = 0; wait < 200 && presses.load() <= i; ++wait) usleep(5000);
  }
  sleep(5);
  return 2;
}
