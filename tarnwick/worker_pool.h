// A fixed set of threads that runs one indexed job at a time, the calling
// thread taking part. Each index writes only its own results, so what a job
// produces does not depend on the number of threads. Owned by one detection;
// only the owning thread calls Run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int ThreadCount() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls task(i) once for every i in [0, count) and returns when all are done.
  void Run(int count, const std::function<void(int)>& task);

 private:
  void WorkerLoop();
  void Drain();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(int)>* task_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;
  unsigned generation_ = 0;
  bool stop_ = false;
};

}  // namespace tarnwick
