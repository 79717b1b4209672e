/*
 * Turns SIGINT into handler calls on a detached thread that waits for the signal until the process
 * ends.
 */
#include "platform/console_interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace platform {
namespace {

std::atomic<void (*)()> interrupt_handler{nullptr};
std::atomic<bool> watching{false};

}  // namespace

bool WatchConsoleInterrupt(void (*handler)()) {
  interrupt_handler = handler;
  // The handler is already stored, so a later call changes it for the running watcher; the
  // exchange lets one caller start the thread.
  if (watching.exchange(true)) return true;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // Blocked before the thread starts, because sigwait needs the signal blocked and the thread
  // inherits this mask.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    watching = false;
    return false;
  }
  try {
    std::thread([set] {
      for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) continue;
        // With a null handler the press is swallowed.
        if (auto h = interrupt_handler.load()) h();
      }
    }).detach();
  } catch (const std::system_error&) {
    // Undone so that Ctrl+C is delivered again and a later call can retry.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    watching = false;
    return false;
  }
  return true;
}

}  // namespace platform
