// A first-in first-out queue of tasks worked off by a fixed set of threads.
// A worker takes a batch at a time from the front; the batch policy says how
// many tasks, given the front task and the worker's index. WaitIdle returns
// once the queue is empty and no batch is running. Without threads (none
// asked for, or none could start) Push runs the task on the caller as a
// batch of one with worker index 0. Destruction works off what is queued,
// then ends the threads, each after its end hook. Any thread may push;
// WaitIdle and destruction belong to the owner.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace platform {

template <class Task>
class TaskQueue {
 public:
  // Runs one batch (at least one task) on worker `worker`.
  using RunBatch = std::function<void(std::vector<Task>& batch, int worker)>;
  // How many tasks the worker takes, the front one included (0 counts as 1).
  using BatchPolicy = std::function<size_t(const Task& front, int worker)>;
  // Runs on each worker thread after its last batch.
  using WorkerEnd = std::function<void(int worker)>;

  TaskQueue(int threads, RunBatch run, BatchPolicy policy, WorkerEnd end = {})
      : run_(std::move(run)), policy_(std::move(policy)), end_(std::move(end)) {
    for (int i = 0; i < threads; ++i) {
      Thread thread = Thread::Start([this, i] { Work(i); });
      if (thread) threads_.push_back(thread);
    }
  }
  ~TaskQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (const Thread& thread : threads_) thread.WaitFor(-1);
  }
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  int ThreadCount() const { return static_cast<int>(threads_.size()); }

  void Push(Task task) {
    if (threads_.empty()) {
      std::vector<Task> batch;
      batch.push_back(std::move(task));
      run_(batch, 0);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(task));
    }
    work_.notify_one();
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && inFlight_ == 0; });
  }
  // The same with a limit in milliseconds; true when idle.
  bool WaitIdleFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return queue_.empty() && inFlight_ == 0; });
  }

  // Tasks waiting and tasks of running batches, for reports.
  size_t Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  size_t InFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_;
  }

 private:
  void Work(int index) {
    std::vector<Task> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty() || stop_; });
      if (queue_.empty()) break;  // stopping, and the queue is worked off
      const size_t size = std::max<size_t>(1, policy_ ? policy_(queue_.front(), index) : 1);
      batch.clear();
      while (!queue_.empty() && batch.size() < size) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      inFlight_ += batch.size();
      if (!queue_.empty()) work_.notify_one();
      lock.unlock();
      run_(batch, index);
      lock.lock();
      inFlight_ -= batch.size();
      if (queue_.empty() && inFlight_ == 0) idle_.notify_all();
    }
    lock.unlock();
    if (end_) end_(index);
  }

  RunBatch run_;
  BatchPolicy policy_;
  WorkerEnd end_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  size_t inFlight_ = 0;
  bool stop_ = false;
  std::vector<Thread> threads_;
};

}  // namespace platform
