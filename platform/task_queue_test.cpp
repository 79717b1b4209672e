/*
 * Drives the queue with one, two, three and no workers, recording what the callbacks see, and
 * checks the exit hooks on a bare thread. What the callbacks capture is declared before the queue,
 * so it outlives the workers, which the queue's destructor waits for. Atomics and mutexes guard
 * what workers write; the test without threads needs neither, as its callback runs on the caller.
 */
#include "platform/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {

using Batches = std::vector<std::vector<int>>;

TEST(TaskQueue, WorkersTakeBatchesFromTheFrontInOrder) {
  std::mutex mutex;
  Batches batches;
  std::atomic<bool> started{false}, release{false};
  platform::TaskQueue<int> queue(
      1,
      [&](std::vector<int>& batch, int) {
        if (batch.front() == 0) {
          // Holds the only worker inside task 0 until release, so the seven later tasks are all
          // queued before a second batch is taken.
          started = true;
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> lock(mutex);
        batches.push_back(batch);
      },
      [](const int&, int) { return size_t{3}; });
  ASSERT_EQ(queue.ThreadCount(), 1);
  queue.Push(0);
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 1; i <= 7; ++i) queue.Push(i);
  EXPECT_EQ(queue.Queued(), 7u);
  // Task 0 has left the queue, but its batch still runs.
  EXPECT_EQ(queue.InFlight(), 1u);
  release = true;
  queue.WaitIdle();
  // Task 0 was alone in the queue when the policy asked for 3, so it forms its own batch; 1 to 7
  // then split into 3, 3 and the remaining 1.
  EXPECT_EQ(batches, (Batches{{0}, {1, 2, 3}, {4, 5, 6}, {7}}));
  EXPECT_EQ(queue.Queued() + queue.InFlight(), 0u);
}

TEST(TaskQueue, WaitIdleWaitsForTheRunningBatch) {
  std::atomic<int> done{0};
  platform::TaskQueue<int> queue(
      2,
      [&](std::vector<int>&, int) {
        // The sleep lets the queue run empty while a task is still going; a wait for emptiness
        // alone would return before done reaches 5.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++done;
      },
      nullptr);
  for (int i = 0; i < 5; ++i) queue.Push(i);
  queue.WaitIdle();
  EXPECT_EQ(done.load(), 5);
}

TEST(TaskQueue, WithoutThreadsTheCallerRunsEachTaskAtOnce) {
  std::vector<int> seen;
  std::thread::id runner;
  platform::TaskQueue<int> queue(
      0,
      [&](std::vector<int>& batch, int worker) {
        EXPECT_EQ(worker, 0);
        runner = std::this_thread::get_id();
        seen.insert(seen.end(), batch.begin(), batch.end());
      },
      [](const int&, int) { return size_t{10}; });
  EXPECT_EQ(queue.ThreadCount(), 0);
  // Without threads the policy is not asked, and the callback has finished when Push returns, so
  // seen can be read at once.
  queue.Push(4);
  EXPECT_EQ(seen, std::vector<int>{4});
  EXPECT_EQ(runner, std::this_thread::get_id());
  queue.Push(5);
  EXPECT_EQ(seen, (std::vector<int>{4, 5}));
  queue.WaitIdle();
}

TEST(TaskQueue, DestructionWorksOffTheQueueThenEndsEachWorkerOnItsThread) {
  std::atomic<int> done{0};
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> ran, ended;
  {
    platform::TaskQueue<int> queue(
        3,
        [&](std::vector<int>& batch, int worker) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          done += static_cast<int>(batch.size());
          std::lock_guard<std::mutex> lock(mutex);
          ran.emplace_back(worker, std::this_thread::get_id());
        },
        nullptr,
        [&](int worker) {
          std::lock_guard<std::mutex> lock(mutex);
          ended.emplace_back(worker, std::this_thread::get_id());
        });
    // The scope ends right after the pushes, so the destructor normally meets a queue that still
    // holds tasks.
    for (int i = 0; i < 200; ++i) queue.Push(i);
  }
  EXPECT_EQ(done.load(), 200);
  ASSERT_EQ(ended.size(), 3u);
  for (const auto& r : ran) {
    bool sameThread = false;
    // Index and thread id must match together, which shows that the end hook ran on the thread
    // that ran the batches. A worker that got no batch appears only in ended.
    for (const auto& e : ended) sameThread |= e.first == r.first && e.second == r.second;
    EXPECT_TRUE(sameThread) << "worker " << r.first;
  }
}

std::atomic<int> exit_hook_calls{0};
void CountExit() { ++exit_hook_calls; }

TEST(ThreadExitHooks, RunAfterTheBodyBeforeTheThreadCountsAsEnded) {
  ASSERT_TRUE(platform::AddThreadExitHook(&CountExit));
  ASSERT_TRUE(platform::AddThreadExitHook(&CountExit));  // kept once
  EXPECT_FALSE(platform::AddThreadExitHook(nullptr));
  // Hooks stay registered for the whole process, so the test compares with a starting count
  // instead of zero.
  const int before = exit_hook_calls;
  std::atomic<int> atBodyEnd{-1};
  platform::Thread thread = platform::Thread::Start([&] { atBodyEnd = exit_hook_calls.load(); });
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread.WaitFor(5000));
  EXPECT_EQ(atBodyEnd.load(), before);
  // One more call, not two: the second registration was merged with the first.
  EXPECT_EQ(exit_hook_calls.load(), before + 1);
}

}  // namespace
