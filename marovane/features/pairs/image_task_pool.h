// ImageTaskPool writes undistorted image copies for the dense export on N
// workers. Images are not owned: they must outlive the jobs.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace marovane {

class BasicImage;

// One undistortion job: kind 1 inverse model, 2 forward model.
struct ImageJob {
  BasicImage* image = nullptr;
  int kind = 1;
  int maxSize = 0;
  double k = 0.0;
  std::string outputPath;
};

class ImageTaskPool {
 public:
  explicit ImageTaskPool(int n);
  ~ImageTaskPool();
  ImageTaskPool(const ImageTaskPool&) = delete;
  ImageTaskPool& operator=(const ImageTaskPool&) = delete;

  // Queues the job, or runs it on the caller when the pool has no threads.
  void AddUndistortJob(BasicImage* image, double k, int forward, const std::string& outputPath,
                       int maxSize);

 private:
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<ImageJob> jobs_;
  bool stop_ = false;
  std::vector<platform::Thread> threads_;
};

// Writes the undistorted (and optionally downscaled) copy; 1 on success.
int undistort_image(BasicImage* image, double k, int forward, const std::string& outputPath,
                    int maxSize);

}  // namespace marovane
