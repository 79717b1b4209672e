// The detector's threads: the project's pool, one per detection, only the
// owning thread calls Run. Each index writes only its own results, so output
// does not depend on the number of threads.
#pragma once

#include "platform/worker_pool.h"

namespace tarnwick {

using WorkerPool = platform::WorkerPool;

}  // namespace tarnwick
