#include "marovane/features/pairs/image_task_pool.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/base/scratch_buffer.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/pairs/pair_image_access.h"

namespace marovane {

ImageTaskPool::ImageTaskPool(int n) {
  if (n > 1) {
    for (int i = 0; i < n; ++i) {
      platform::Thread thread = platform::Thread::Start([this] {
        WorkerLoop();
        GetThreadScratchBuffer(nullptr, 0);
      });
      if (thread) threads_.push_back(thread);
    }
  }
  MatchFileLogFunction("Image undistortion: using %d threads.\r\n", n);
}

ImageTaskPool::~ImageTaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (const platform::Thread& thread : threads_) thread.WaitFor(-1);
}

void ImageTaskPool::AddUndistortJob(BasicImage* image, double k, int forward,
                                    const std::string& outputPath, int maxSize) {
  ImageJob job;
  job.image = image;
  job.kind = forward ? 2 : 1;
  job.maxSize = maxSize;
  job.k = k;
  job.outputPath = outputPath;
  if (threads_.empty()) {
    undistort_image(job.image, job.k, job.kind == 2, job.outputPath, job.maxSize);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
}

void ImageTaskPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !jobs_.empty() || stop_; });
    if (jobs_.empty()) return;
    std::vector<ImageJob> taken;
    for (int i = 0; i < 2 && !jobs_.empty(); ++i) {
      taken.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    if (!jobs_.empty()) work_.notify_one();
    lock.unlock();
    for (const ImageJob& job : taken) {
      undistort_image(job.image, job.k, job.kind == 2, job.outputPath, job.maxSize);
    }
    lock.lock();
  }
}

namespace {

bool CopyFileBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out.flush());
}

}  // namespace

int undistort_image(BasicImage* image, double k, int forward, const std::string& outputPath,
                    int maxSize) {
  const PairImageAccess& images = PairImages();
  const int w = images.width(image), h = images.height(image);
  const int m = std::max(w, h);
  const std::string extension = images.extension(image);
  const bool jpeg = extension == "jpg" || extension.empty() || extension == "*";
  if (k == 0.0 && jpeg && (maxSize <= 0 || maxSize >= m)) {
    const std::string source = images.basePath(image) + "." + extension;
    if (CopyFileBytes(source, outputPath)) return 1;
    MatchFileLogFunction("ERROR: cannot copy [%s] to [%s]\r\n", source.c_str(), outputPath.c_str());
    return 0;
  }
  int token = 1;
  const BitmapRGBI* source = images.lockPixels(image, &token);
  if (!source || w <= 0 || h <= 0) {
    if (source) images.releasePixels(image, token);
    MatchFileLogFunction("ERROR: cannot load the pixels of [%s]\r\n", images.basePath(image).c_str());
    return 0;
  }
  float g = 1.0f;
  int W = w, H = h;
  if (maxSize > 0 && maxSize < m) {
    g = static_cast<float>(m) / static_cast<float>(maxSize);
    W = static_cast<int>(std::floor(w / g));
    H = static_cast<int>(std::floor(h / g));
  }
  BitmapRGBI output;
  if (!output.Allocate(W, H, 24)) {
    images.releasePixels(image, token);
    MatchFileLogFunction("ERROR: no memory for a %dx%d undistorted image\r\n", W, H);
    return 0;
  }
  const float cx = w / 2.0f, cy = h / 2.0f, ox = W / 2.0f, oy = H / 2.0f;
  const float kf = static_cast<float>(k);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      const float x = (c + 0.5f - ox) * g, y = (r + 0.5f - oy) * g;
      float t = 1.0f;
      if (forward) {
        t = 1.0f + kf * (x * x + y * y);
      } else {
        const float rho = std::sqrt(x * x + y * y);
        if (rho > 0) t = static_cast<float>(InvertRadialDistortion(rho, kf)) / rho;
      }
      source->SampleBilinear(output.pixels + (static_cast<size_t>(r) * W + c) * 3, cx + x * t, cy + y * t);
    }
  }
  images.releasePixels(image, token);
  const int ok = images.saveJpeg(output, outputPath);
  if (!ok) MatchFileLogFunction("ERROR: cannot write [%s]\r\n", outputPath.c_str());
  return ok;
}

}  // namespace marovane
