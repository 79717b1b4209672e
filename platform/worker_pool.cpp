#include "platform/worker_pool.h"

#include <algorithm>

namespace platform {

WorkerPool::WorkerPool(int threads) {
  for (int t = 1; t < threads; ++t) workers_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

namespace {

// Callers such as a conjugate-gradient loop hand out short jobs back to
// back; a short spin before sleeping saves a wake-up for each.
constexpr uint64_t kClosed = 0xffffffffu;

template <class Ready>
bool SpinUntil(Ready ready) {
  for (int k = 0; k < 4000; ++k) {
    if (ready()) return true;
    __builtin_ia32_pause();
  }
  return ready();
}

}  // namespace

// A chunk is claimed by advancing the ticket of its own job, so a worker
// that wakes after the job has ended claims nothing; the caller waits only
// for the chunks, not for every worker.
void WorkerPool::RunChunks(uint32_t generation) {
  for (;;) {
    uint64_t ticket = ticket_.load();
    if (uint32_t(ticket >> 32) != generation) return;
    const uint32_t begin = uint32_t(ticket);
    const int n = n_.load();
    const int grain = grain_.load();
    if (begin >= uint32_t(n)) return;
    // Fails if the job was closed since the ticket was read, so n and grain
    // are this job's.
    if (!ticket_.compare_exchange_weak(ticket, ticket + uint64_t(grain))) continue;
    (*job_.load())(int(begin), std::min(n, int(begin) + grain));
    if (remaining_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

void WorkerPool::Work() {
  uint32_t seen = 0;
  for (;;) {
    auto posted = [&] { return uint32_t(ticket_.load() >> 32) != seen; };
    if (!SpinUntil(posted)) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || posted(); });
      if (stop_) return;
    }
    seen = uint32_t(ticket_.load() >> 32);
    RunChunks(seen);
  }
}

void WorkerPool::For(int n, int grain, const std::function<void(int, int)>& fn) {
  if (n <= 0) return;
  grain = std::max(1, grain);
  if (workers_.empty() || n <= grain) {
    for (int b = 0; b < n; b += grain) fn(b, std::min(n, b + grain));
    return;
  }
  const uint32_t generation = uint32_t(ticket_.load() >> 32) + 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Close the last job's ticket before its fields change.
    ticket_.store((uint64_t(generation - 1) << 32) | kClosed);
    job_.store(&fn);
    n_.store(n);
    grain_.store(grain);
    remaining_.store((n + grain - 1) / grain);
    ticket_.store(uint64_t(generation) << 32);
  }
  wake_.notify_all();
  RunChunks(generation);
  auto finished = [&] { return remaining_.load() == 0; };
  if (!SpinUntil(finished)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
  }
}

void WorkerPool::Run(int count, const std::function<void(int)>& task) {
  For(count, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) task(i);
  });
}

}  // namespace platform
