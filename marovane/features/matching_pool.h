// The pipeline's concurrency: MatchingPool runs pair tasks (match, verify,
// re-verify) on N workers; RecordSaver is the one background thread that
// writes queued pair records into the match files, each file once per
// batch; ImageTaskPool writes undistorted image copies for the dense
// export. Pairs and images are not owned: they must outlive the tasks; a
// pair record waits for the record saver when it is deleted, and whatever a
// pair points into (its images, the workspace) must be kept until then or
// until FlushMatchRecords. Any thread may enqueue; WaitIdle and destruction
// belong to the pool's owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"

class ImagePair;
class BasicImage;

enum PairTaskKind { kPairMatch = 0, kPairVerify = 1, kPairReverify = 2 };

// One task on the given worker index.
void RunPairTask(ImagePair* pair, int kind, int workerIndex);

class MatchingPool {
 public:
  // n <= 0: no threads; tasks then run on the caller of Enqueue (also when
  // no thread could be created).
  explicit MatchingPool(int n);
  ~MatchingPool();
  MatchingPool(const MatchingPool&) = delete;
  MatchingPool& operator=(const MatchingPool&) = delete;

  void Enqueue(ImagePair* pair, int kind);
  // Returns when the queue is empty and no task is running.
  void WaitIdle();
  int ThreadCount() const { return static_cast<int>(threads_.size()); }

 private:
  void WorkerLoop(int index);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<int> kinds_;
  std::deque<ImagePair*> pairs_;
  int inFlight_ = 0;
  bool stop_ = false;
  std::vector<platform::Thread> threads_;
};

// The process-wide background writer of pair records (kind 0 putative, 1
// verified). Started on first use, never stopped.
class RecordSaver {
 public:
  static void Start();
  static void Enqueue(ImagePair* pair, int recordKind);
  // Blocks until everything queued so far is written.
  static void WaitAll();
  static bool Started();
  // Files opened by the saver so far (for tests of the per-batch grouping).
  static int FilesOpened();
};

void FlushMatchRecords();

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
