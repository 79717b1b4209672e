/*
 * Takes the hardware thread count, at least 1, and lets an environment value lower it.
 */
#include "platform/thread_count.h"

#include <cstdlib>
#include <thread>

namespace platform {

int DefaultThreadCount() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  if (n < 1) n = 1;
  if (const char* cap = std::getenv("MAROVANE_THREADS")) {
    char* end = nullptr;
    long v = std::strtol(cap, &end, 10);
    // With n = 8, a cap of 4 gives 4, while 0, 16 or text without a leading number leaves 8.
    if (end != cap && v >= 1 && v < n) n = static_cast<int>(v);
  }
  return n;
}

}  // namespace platform
