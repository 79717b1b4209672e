#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Every index once, for chunk sizes that do and don't divide the range, on
// several thread counts, and for many short jobs back to back.
TEST(WorkerPool, EachIndexRunsExactlyOnce) {
  for (int threads : {1, 3, 8}) {
    platform::WorkerPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    for (int grain : {1, 7, 1000}) {
      for (int job = 0; job < 50; ++job) {
        std::vector<std::atomic<int>> hits(257);
        pool.For(257, grain, [&](int begin, int end) {
          ASSERT_LE(end - begin, grain);
          for (int i = begin; i < end; ++i) ++hits[size_t(i)];
        });
        for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " " << grain << " " << i;
      }
    }
    std::vector<std::atomic<int>> hits(100);
    pool.Run(100, [&](int i) { ++hits[size_t(i)]; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    pool.Run(0, [&](int) { ADD_FAILURE(); });
  }
}

}  // namespace
