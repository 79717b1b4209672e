/*
 * Loads the model once, then lets this thread and its helpers take shot numbers from a shared
 * counter and store the depths under one mutex. This thread alone emits the signals, as an
 * unbroken run from shot 0. The model must be loaded before a helper shares it, and the helpers
 * must have ended before the main context is released.
 */
#include "apps/scenegen/depth_computation_thread.h"

#include "platform/thread_count.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const int kMostContexts = 8;

}  // namespace

DepthComputationThread::DepthComputationThread(const QString& modelPath, const QVector<qel::Shot>& shots, int type,
                                               int contexts)
    : modelPath_(modelPath), shots_(shots), type_(type) {
  if (contexts <= 0) contexts = std::min(platform::DefaultThreadCount(), kMostContexts);
  // Nine shots with contexts 4 give this thread and three helpers. No shots give 1, so no helper.
  contexts = std::max(1, std::min(contexts, int(shots.size())));
  for (int i = 1; i < contexts; ++i) helpers_.emplace_back(new Depth);
}

void DepthComputationThread::run() {
  if (!depth_.initializeGL()) {
    qDebug() << "depths: no GL context in the depth thread; none computed";
    return;
  }
  if (!depth_.loadModel(modelPath_)) {
    emit modelNotFound(modelPath_);
    depth_.releaseGL();
    return;
  }
  const int n = shots_.size();
  std::vector<float> values(size_t(n), 0.0f);
  std::vector<bool> done(size_t(n), false);
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;

  // Each context takes the next shot until none is left.
  auto measure = [&](Depth& depth) {
    for (int i = next++; i < n && !stop; i = next++) {
      // Rendered outside the lock, or the contexts would wait for one another.
      const float v = depth.computeDepth(shots_[i], type_);
      std::lock_guard<std::mutex> lock(mutex);
      values[size_t(i)] = v;
      done[size_t(i)] = true;
      finished.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  for (const std::unique_ptr<Depth>& helper : helpers_) {
    helpers.emplace_back([&, d = helper.get()] {
      // A helper that gets no context or mesh takes no shot, so the counter leaves the work to the
      // others.
      if (d->initializeGL() && d->shareModel(depth_)) measure(*d);
      d->releaseGL();
    });
  }

  // This thread measures too, and reports the shots in order as they are done.
  int reported = 0;
  auto report = [&] {
    for (;;) {
      float v = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // With shots 0 and 2 done, 0 is sent and 2 waits until 1 is in.
        if (reported >= n || !done[size_t(reported)]) return;
        v = values[size_t(reported)];
      }
      emit newDepth(reported, v);
      ++reported;
      emit progress(int(double(reported) / double(n) * 100.0));
    }
  };
  for (int i = next++; i < n; i = next++) {
    if (isInterruptionRequested()) {
      stop = true;
      break;
    }
    const float v = depth_.computeDepth(shots_[i], type_);
    {
      std::lock_guard<std::mutex> lock(mutex);
      values[size_t(i)] = v;
      done[size_t(i)] = true;
    }
    report();
  }
  // The shots still being measured by the others.
  while (reported < n && !stop) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The timeout lets an interruption be noticed while a long shot is still being drawn.
      finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done[size_t(reported)]; });
    }
    if (isInterruptionRequested()) stop = true;
    report();
  }
  // The helpers hold references to this function's locals and share the mesh of depth_, so both
  // must last until here.
  for (std::thread& t : helpers) t.join();
  depth_.releaseGL();
}
