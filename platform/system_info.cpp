/*
 * Reads the processor count and memory size from the system, falling back to 1 and 0 when it
 * reports none.
 */
#include "platform/system_info.h"

#include <unistd.h>

#include <climits>
#include <thread>

namespace platform {

int ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

int PhysicalMemoryMB() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Widened first so the product cannot overflow a 32-bit long; 2097152 pages of 4096 bytes give
  // 8192.
  long long mb = (static_cast<long long>(pages) * page_size) >> 20;
  return mb > INT_MAX ? INT_MAX : static_cast<int>(mb);
}

int HasGpuAdapter() { return 1; }

}  // namespace platform
