/*
 * Writes undistorted JPEG copies of images, either directly or through a queue of workers. A job
 * goes from AddUndistortJob through the queue to RunJobs, which calls the same function a direct
 * caller would use. That function copies the file unchanged when there is nothing to do; otherwise
 * it holds the source pixels, walks over the output pixels and samples the source where the radial
 * model sends each one.
 */
#include "marovane/features/pairs/image_task_pool.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/pairs/pair_image_access.h"

namespace marovane {

namespace {

// A worker takes two jobs at a time.
constexpr size_t kJobsPerBatch = 2;

// The return values are dropped, so a failed job shows only in the log.
void RunJobs(std::vector<ImageJob>& jobs, int) {
  for (const ImageJob& job : jobs) {
    undistort_image(job.image, job.k, job.model == UndistortModel::kForward, job.outputPath, job.maxSize);
  }
}

}  // namespace

ImageTaskPool::ImageTaskPool(int n)
    : queue_(n > 1 ? n : 0, &RunJobs, [](const ImageJob&, int) { return kJobsPerBatch; }) {
  MatchFileLogFunction("Image undistortion: using %d threads.\r\n", n);
}

ImageTaskPool::~ImageTaskPool() = default;

void ImageTaskPool::AddUndistortJob(BasicImage* image, double k, bool forward,
                                    const std::string& outputPath, int maxSize) {
  ImageJob job;
  job.image = image;
  job.model = forward ? UndistortModel::kForward : UndistortModel::kInverse;
  job.maxSize = maxSize;
  job.k = k;
  job.outputPath = outputPath;
  // The job owns its copy of the path, while the image is only pointed to.
  queue_.Push(std::move(job));
}

namespace {

// The image's pixels kept resident for one job, put back as they were when
// the job ends on any path.
class PixelLock {
 public:
  // The token filled in here goes back unchanged on release. A null bitmap means nothing was
  // locked, and the destructor then releases nothing.
  explicit PixelLock(BasicImage* image) : image_(image) { bitmap_ = PairImages().lockPixels(image, &token_); }
  ~PixelLock() {
    if (bitmap_) PairImages().releasePixels(image_, token_);
  }
  PixelLock(const PixelLock&) = delete;
  PixelLock& operator=(const PixelLock&) = delete;
  const BitmapRGBI* bitmap() const { return bitmap_; }

 private:
  BasicImage* image_;
  int token_ = 1;
  const BitmapRGBI* bitmap_ = nullptr;
};

// Inserting an empty buffer sets the stream's fail bit, so an empty source counts as a failure.
// The flush comes before the test so that late write errors are seen.
bool CopyFileBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out.flush());
}

}  // namespace

int undistort_image(BasicImage* image, double k, bool forward, const std::string& outputPath,
                    int maxSize) {
  const PairImageAccess& images = PairImages();
  const int w = images.width(image), h = images.height(image);
  const int m = std::max(w, h);
  const std::string extension = images.extension(image);
  const bool jpeg = extension == "jpg" || extension.empty() || extension == "*";
  // A byte copy avoids compressing the JPEG a second time. A maxSize of 0 or less means no limit.
  if (k == 0.0 && jpeg && (maxSize <= 0 || maxSize >= m)) {
    const std::string source = images.basePath(image) + "." + extension;
    if (CopyFileBytes(source, outputPath)) return 1;
    MatchFileLogFunction("ERROR: cannot copy [%s] to [%s]\r\n", source.c_str(), outputPath.c_str());
    return 0;
  }
  const PixelLock lock(image);
  const BitmapRGBI* source = lock.bitmap();
  if (!source || w <= 0 || h <= 0) {
    MatchFileLogFunction("ERROR: cannot load the pixels of [%s]\r\n", images.basePath(image).c_str());
    return 0;
  }
  float g = 1.0f;
  int W = w, H = h;
  if (maxSize > 0 && maxSize < m) {
    // For 4000 x 3000 and a maxSize of 1600, g is 2.5 and the output 1600 x 1200.
    g = static_cast<float>(m) / static_cast<float>(maxSize);
    W = static_cast<int>(std::floor(w / g));
    H = static_cast<int>(std::floor(h / g));
  }
  BitmapRGBI output;
  if (!output.Allocate(W, H, 24)) {
    MatchFileLogFunction("ERROR: no memory for a %dx%d undistorted image\r\n", W, H);
    return 0;
  }
  const float cx = w / 2.0f, cy = h / 2.0f, ox = W / 2.0f, oy = H / 2.0f;
  const float kf = static_cast<float>(k);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      // Pixel centres are taken relative to the image centre and scaled to source pixels, so k
      // acts in the same units at any output size. With g = 2.5 and W = 1600, column 0 gives
      // -1998.75, which is source x 1.25.
      const float x = (c + 0.5f - ox) * g, y = (r + 0.5f - oy) * g;
      float t = 1.0f;
      if (forward) {
        t = 1.0f + kf * (x * x + y * y);
      } else {
        const float rho = std::sqrt(x * x + y * y);
        // At the exact centre rho is 0; t stays 1 and the division is avoided.
        if (rho > 0) t = static_cast<float>(InvertRadialDistortion(rho, kf)) / rho;
      }
      source->SampleBilinear(output.pixels + (static_cast<size_t>(r) * W + c) * 3, cx + x * t, cy + y * t);
    }
  }
  const int ok = images.saveJpeg(output, outputPath);
  if (!ok) MatchFileLogFunction("ERROR: cannot write [%s]\r\n", outputPath.c_str());
  return ok;
}

}  // namespace marovane
