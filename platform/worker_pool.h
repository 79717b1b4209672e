// A fixed set of threads, the calling thread taking part, that runs one job at
// a time over the chunks of a range. A chunk is claimed by advancing the
// job's ticket, so the caller waits only for the chunks, never for a worker
// that has not woken yet. Each chunk writes only its own results, so what a
// job produces does not depend on the number of threads. Only the owning
// thread calls For and Run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Threads() const { return int(workers_.size()) + 1; }
  // Calls fn(begin, end) over chunks of grain indices covering [0, n).
  void For(int n, int grain, const std::function<void(int, int)>& fn);
  // Calls task(i) once for every i in [0, count).
  void Run(int count, const std::function<void(int)>& task);

 private:
  void Work();
  void RunChunks(uint32_t generation);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::atomic<const std::function<void(int, int)>*> job_{nullptr};
  std::atomic<int> n_{0}, grain_{1}, remaining_{0};
  std::atomic<uint64_t> ticket_{0};  // job generation << 32 | next chunk start
  bool stop_ = false;
};

}  // namespace platform
