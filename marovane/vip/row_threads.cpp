/*
 * Runs a row range in chunks on a worker pool, or whole on the caller when it is small.
 */
#include "marovane/vip/row_threads.h"

#include <algorithm>

#include "platform/thread_count.h"
#include "platform/worker_pool.h"

namespace marovane {

namespace {
constexpr int64_t kThreadedWork = 65536;
}  // namespace

void ForRows(int count, int64_t rowCost, const std::function<void(int, int)>& rows) {
  if (count <= 0) return;
  const int threads = std::min(platform::DefaultThreadCount(), count);
  if (threads <= 1 || count * rowCost < kThreadedWork) {
    rows(0, count);
    return;
  }
  platform::WorkerPool pool(threads - 1);
  // Four chunks a thread: 400 rows on 4 threads give 25 each.
  pool.For(count, std::max(1, count / (4 * threads)), rows);
}

}  // namespace marovane
