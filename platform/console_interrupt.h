// Ctrl+C in the console modes. SIGINT is blocked in the calling thread and
// handled by a watcher thread (sigwait) that calls the handler once per
// press, on that ordinary thread, so the handler may log and lock. Install it
// on the first thread before any other thread starts: threads inherit the
// blocked signal, so no other thread receives it.
#pragma once

namespace platform {

// Starts the watcher once per process; later calls change the handler only.
// false when the watcher could not be started.
bool WatchConsoleInterrupt(void (*handler)());

}  // namespace platform
