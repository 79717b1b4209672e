// ImageTaskPool writes undistorted image copies for the dense export on N
// workers. Images are not owned: they must outlive the jobs.
#pragma once

#include <string>

#include "platform/task_queue.h"

namespace marovane {

class BasicImage;

// The radial model an undistortion applies: the inverse of the camera's
// one-coefficient model, or the model itself.
enum class UndistortModel { kInverse = 1, kForward = 2 };

// One undistortion job.
struct ImageJob {
  BasicImage* image = nullptr;
  UndistortModel model = UndistortModel::kInverse;
  int maxSize = 0;
  double k = 0.0;
  std::string outputPath;
};

class ImageTaskPool {
 public:
  // n <= 1: no threads, every job runs on the caller.
  explicit ImageTaskPool(int n);
  ~ImageTaskPool();
  ImageTaskPool(const ImageTaskPool&) = delete;
  ImageTaskPool& operator=(const ImageTaskPool&) = delete;

  // Queues the job, or runs it on the caller when the pool has no threads.
  void AddUndistortJob(BasicImage* image, double k, bool forward, const std::string& outputPath,
                       int maxSize);

 private:
  platform::TaskQueue<ImageJob> queue_;
};

// Writes the undistorted (and optionally downscaled) copy; 1 on success.
int undistort_image(BasicImage* image, double k, bool forward, const std::string& outputPath,
                    int maxSize);

}  // namespace marovane
