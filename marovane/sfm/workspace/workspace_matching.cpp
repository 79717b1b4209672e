// The match pipeline: missing features, the pairs to match (all, by name
// sequence or from a list file), putative matching and verification on the
// calling thread or the matching pool, user match files, strong pairs and
// the match-file subsets.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <set>
#include <sstream>
#include <utility>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/task.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/pairs/record_saver.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "platform/system_info.h"

namespace marovane {

namespace {

constexpr int kVerifyMinimum = 25;  // putative matches a pair needs to be verified

// An empty name is refused too, since its first character is the terminator. A refused image still
// holds a rank in the name order of GeneratePairs, so it uses up distance between its neighbours
// there.
bool IsMatchable(const BasicImage* image) {
  const char c = image->name()[0];
  return c != '\0' && c != '*' && c != '?';
}

// A negative fInliers counts as a result: such a pair is neither generated nor accepted from a
// list again. A missing record, or zero in both counts, means the pair still has to be matched.
bool HasNoMatches(const ImagePair* pair) {
  return !pair || (pair->geometry.fInliers == 0 && pair->putativeCount == 0);
}

bool GpuMatcherInUse() {
  return GetFeatureSettings().matcherModeSetting != 0 && GpuMatcherActive && GpuMatcherActive();
}

int WholeSeconds(double since) { return static_cast<int>(platform::SteadySeconds() - since); }

}  // namespace

// Folder and name are joined without a separator, so currentFolder has to end in a slash.
std::string SfmWorkspace::ResolvePath(const std::string& name) const {
  if (name.empty() || name[0] == '/' || currentFolder.empty()) return name;
  return currentFolder + name;
}

// Callers pass the lower image index first. The result is null when the matrix has no cell for the
// pair; an existing record comes back unchanged, counts included.
ImagePair* SfmWorkspace::EmptyPairRecord(int i, int j) {
  ImagePair** cell = pairMatrix.Cell(i, j);
  if (!cell) return nullptr;
  if (!*cell) {
    auto* pair = new ImagePair(images[i], images[j]);
    ScopedGLMutex lock(window);
    *cell = pair;
  }
  return *cell;
}

// The stages run in the order they depend on each other: features, calibration, putative matches,
// then verification of what matching left undone. A pair that is matched and then picked up by the
// second stage counts twice in the result, so the sum is not a number of distinct pairs.
int SfmWorkspace::ComputeMissingMatches(const char* pairListFile) {
  // Pairs verified here draw from their own seeds; the caller's sequence
  // (the reconstruction's) goes on as if no pair had been matched, so a run
  // that finds all, some or none of its matches on disk draws alike.
  const uint32_t stream = platform::Rand15State();
  double start = platform::SteadySeconds();
  const int detected = DetectAllFeatures();
  if (detected > 0) {
    LogPrintf("\r\n###########-------timing------#########\r\n%d Feature Detection finished, %d sec used\r\n"
              "#############################\r\n\r\n",
              detected, WholeSeconds(start));
  }
  if (GetFeatureSettings().asynchronousWrite) RecordSaver::Start();
  ApplyFixedCalibration();
  start = platform::SteadySeconds();
  const int matched = MatchPairs(pairListFile);
  const int matchSeconds = WholeSeconds(start);
  if (matched > 0) {
    LogPrintf("\r\n###########-------timing------#########\r\n%d Image Match finished, %d sec used\r\n"
              "#############################\r\n\r\n",
              matched, matchSeconds);
  }
  start = platform::SteadySeconds();
  const int verified = ComputeMissingFMatrices();
  if (verified > 0) {
    LogPrintf("\r\n###########-------timing------#########\r\n%d Putative Match finished, %d sec used\r\n"
              "%d Geometric Verification finished, %d sec used\r\n#############################\r\n",
              matched, matchSeconds, verified, WholeSeconds(start));
  }
  // Records may still be queued when asynchronous writing is on, so the run waits for them before
  // it returns.
  if (RecordSaver::Started()) RecordSaver::WaitAll();
  platform::SeedRand15(stream);
  return matched + verified;
}

// Returns how many pairs went to the matcher, including the one in progress when the user aborts.
// Pairs that already hold enough matches are verified here only when a pool exists; otherwise
// ComputeMissingFMatrices picks them up.
int SfmWorkspace::MatchPairs(const char* pairListFile) {
  std::vector<int> firsts, seconds;
  if (pairListFile && pairListFile[0]) {
    ReadPairList(pairListFile, firsts, seconds);
  } else {
    GeneratePairs(firsts, seconds);
  }
  if (firsts.empty()) return 0;
  const bool gpu = GpuMatcherInUse();
  const int count = static_cast<int>(firsts.size());
  // With the GPU matcher and fewer than 100 pairs, the calling thread does all the work. Otherwise
  // the GPU adds one to the CPU count: 4 CPU threads give 5 with it and 4 without. A pool needs at
  // least two, so totals of 0 and 1 also mean the calling thread.
  const int threads = gpu && count < 100
                          ? 1
                          : std::max<int>(GetFeatureSettings().cpuMatchThreadCount, 0) + (gpu ? 1 : 0);
  std::unique_ptr<MatchingPool> pool;
  if (params.multiThreadedMatching && threads > 1) pool = std::make_unique<MatchingPool>(threads);
  int counted = 0;
  bool aborted = false;
  for (int k = 0; k < count && !aborted; ++k) {
    ImagePair* pair = EmptyPairRecord(firsts[k], seconds[k]);
    if (!pair) continue;
    if (pair->geometry.fInliers != 0) {
      pair->FreeMatchBuffers();
      continue;
    }
    if (pair->putativeCount == 0) {
      ++counted;
      if (pool) {
        // The focal lengths are set before the pair is queued, because a worker may start on it at
        // once. 0 stands for no fixed calibration.
        const float f = params.fixedCalibrationOn ? params.fixedFocal : 0.0f;
        pair->geometry.focal1 = pair->geometry.focal2 = f;
        pool->Enqueue(pair, kPairMatch);
      } else {
        pair->ComputePutativeMatches(0, 0);
        // The request is looked at after the pair has run, so one that is already set still lets
        // one pair through.
        if (TaskAbortRequested) {
          LogPrintf("User Break: matching is not finished\r\n");
          SetMatcherMode(-2, 0, -1);
          aborted = true;
        }
      }
    } else if (pair->putativeCount < kVerifyMinimum) {
      pair->FreeMatchBuffers();
    } else if (pool) {
      pool->Enqueue(pair, kPairVerify);
    }
  }
  if (pool) {
    // Queued pairs may still need the descriptors, so the pool has to finish before
    // FreeDescriptors runs.
    pool->WaitIdle();
    pool.reset();
  } else if (!aborted) {
    SetMatcherMode(-2, 0, -1);
  }
  FreeDescriptors();
  return counted;
}

// The lower index comes first and the higher one sets the order: three images give (0,1), (0,2),
// (1,2). A positive sequenceRange replaces the all-pairs rule and bypasses the GPS filter.
void SfmWorkspace::GeneratePairs(std::vector<int>& firsts, std::vector<int>& seconds) {
  firsts.clear();
  seconds.clear();
  const int n = ImageCount();
  auto missing = [this](int j, int i) {
    ImagePair** cell = pairMatrix.Cell(j, i);
    return cell && HasNoMatches(*cell);
  };
  if (params.sequenceRange <= 0) {
    int filtered = 0;
    for (int i = 1; i < n; ++i) {
      if (!IsMatchable(images[i])) continue;
      for (int j = 0; j < i; ++j) {
        if (!IsMatchable(images[j]) || !missing(j, i)) continue;
        if (params.gpsThreshold > 0) {
          const float d = images[i]->GpsDistance(images[j]);
          // FLT_MAX is the distance when a position is unknown; such pairs are kept rather than
          // filtered.
          if (d > params.gpsThreshold && d != FLT_MAX) {
            ++filtered;
            continue;
          }
        }
        firsts.push_back(j);
        seconds.push_back(i);
      }
    }
    LogPrintf("%d pairs to compute match\r\n", static_cast<int>(firsts.size()));
    if (filtered > 0) LogPrintf("%d were filtered by GPS location\r\n", filtered);
    return;
  }
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // The comparison is by bytes, not by number: "10" sorts before "9", so numbered names need
  // leading zeros to form a sequence. Equal names keep their slot order.
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return std::strcmp(images[a]->name(), images[b]->name()) < 0; });
  // rank is the inverse of order. For the names 12, 10, 13, 11 the order is 1, 3, 0, 2 and the
  // ranks are 2, 0, 3, 1, so a range of 2 drops only the pair of 10 and 13.
  std::vector<int> rank(n);
  for (int r = 0; r < n; ++r) rank[order[r]] = r;
  for (int i = 1; i < n; ++i) {
    if (!IsMatchable(images[i])) continue;
    for (int j = 0; j < i; ++j) {
      if (!IsMatchable(images[j]) || std::abs(rank[i] - rank[j]) > params.sequenceRange || !missing(j, i)) continue;
      firsts.push_back(j);
      seconds.push_back(i);
    }
  }
  // The range holds for one call; the next generates all missing pairs unless it is set again.
  params.sequenceRange = 0;
}

// Both lists are cleared first, so a file that cannot be opened gives empty lists and 0. Unknown
// names and an image paired with itself are dropped without being counted as skipped.
int SfmWorkspace::ReadPairList(const char* file, std::vector<int>& firsts, std::vector<int>& seconds) {
  firsts.clear();
  seconds.clear();
  std::ifstream in(file ? ResolvePath(file) : std::string(), std::ios::binary);
  if (!file || !in) return 0;
  // The list's own path has to be resolved against the old folder, before currentFolder changes.
  // From then on relative names are looked up beside the list.
  std::string folder = ResolvePath(file);
  TruncateToFolder(folder);
  currentFolder = folder;
  LogPrintf("Loading specified match list\r\n");
  int skipped = 0;
  std::string a, b;
  while (in >> a >> b) {
    const int i = FindImageByPath(ResolvePath(a).c_str());
    const int j = FindImageByPath(ResolvePath(b).c_str());
    if (i < 0 || j < 0 || i == j) continue;
    // Ordering the indices makes "b a" the same pair as "a b", which lets RemoveDuplicatePairs
    // find both with a plain comparison.
    const int lo = std::min(i, j), hi = std::max(i, j);
    ImagePair** cell = pairMatrix.Cell(lo, hi);
    if (cell && !HasNoMatches(*cell)) {
      ++skipped;
      continue;
    }
    firsts.push_back(lo);
    seconds.push_back(hi);
  }
  RemoveDuplicatePairs(firsts, seconds);
  LogPrintf("%d pairs are skipped\r\n", skipped);
  LogPrintf("%d pairs to compute match\r\n", static_cast<int>(firsts.size()));
  return static_cast<int>(firsts.size());
}

// Compacts both lists in place, keeping the first occurrence and the order. kept never passes k,
// so no unread entry is overwritten.
void SfmWorkspace::RemoveDuplicatePairs(std::vector<int>& firsts, std::vector<int>& seconds) {
  std::set<std::pair<int, int>> seen;
  size_t kept = 0;
  for (size_t k = 0; k < firsts.size(); ++k) {
    if (!seen.insert({firsts[k], seconds[k]}).second) continue;
    firsts[kept] = firsts[k];
    seconds[kept] = seconds[k];
    ++kept;
  }
  const int removed = static_cast<int>(firsts.size() - kept);
  firsts.resize(kept);
  seconds.resize(kept);
  if (removed > 0) LogPrintf("# duplicates removed:\t%d\r\n", removed);
}

// Walks the whole matrix rather than the pairs just matched, so pairs with matches from an earlier
// run are verified too. The result counts the pairs picked, including those that then fail or
// whose images are not ready.
int SfmWorkspace::ComputeMissingFMatrices() {
  const uint32_t stream = platform::Rand15State();  // as in ComputeMissingMatches
  const int threads = params.multiThreadedMatching ? platform::ProcessorCount() : 1;
  const int n = std::min(ImageCount(), pairMatrix.size());
  if (ImageCount() == 1) return 0;
  const bool asynchronous = GetFeatureSettings().asynchronousWrite != 0;
  std::unique_ptr<MatchingPool> pool;
  int counted = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      ImagePair* pair = pairMatrix.Get(i, j);
      if (!pair || pair->geometry.fInliers != 0) continue;
      if (pair->putativeCount >= kVerifyMinimum) {
        const float f = params.fixedCalibrationOn ? params.fixedFocal : 0.0f;
        pair->geometry.focal1 = pair->geometry.focal2 = f;
        ++counted;
        if (threads < 2) {
          if (pair->ImagesReady()) {
            // Seeding by pair keeps the outcome independent of how many pairs were verified before
            // this one.
            SeedPairTask(pair);
            pair->LoadPutativeMatches();
            pair->VerifyGeometry();
          }
        } else {
          if (!pool) pool = std::make_unique<MatchingPool>(threads);
          pool->Enqueue(pair, kPairVerify);
        }
      } else if (!asynchronous) {
        pair->FreeMatchBuffers();
      }
    }
  }
  if (pool) pool->WaitIdle();
  platform::SeedRand15(stream);
  return counted;
}

// A record is two image names, a count n and 2n feature indices, the first n belonging to the
// first name. Damage ends the import but leaves the records already stored; a record with an
// unknown name or an index out of range is skipped alone.
void SfmWorkspace::ImportFeatureMatches(const char* file) {
  if (CountImages() < 2 || !file) return;
  const std::string path = ResolvePath(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string folder = path;
  TruncateToFolder(folder);
  currentFolder = folder;
  while (in.peek() == '#') {
    std::string line;
    std::getline(in, line);
  }
  const int64_t fileSize = platform::FileSize(path);
  std::string a, b;
  int64_t n = 0;
  while (in >> a >> b >> n) {
    // Every index takes at least two bytes ("0 "), so a count the rest of
    // the file cannot hold is damage, refused before anything is reserved.
    const int64_t left = fileSize - static_cast<int64_t>(in.tellg());
    // The limit on n keeps 2 * n within an int32. For n = 3 the bound is 12 bytes, less one
    // because the last index may end the file: 11 bytes left are accepted, 10 are refused.
    if (n < 0 || n > std::numeric_limits<int32_t>::max() / 2 || 4 * n > left + 1) {
      LogPrintf("Something is wrong with the file\r\n");
      return;
    }
    const int i = FindImageByPath(ResolvePath(a).c_str());
    const int j = FindImageByPath(ResolvePath(b).c_str());
    std::vector<int> indices(static_cast<size_t>(2 * n));
    // The indices are read even when a name is unknown, because the stream has to reach the next
    // record.
    for (int64_t k = 0; k < 2 * n; ++k) {
      if (!(in >> indices[k])) {
        LogPrintf("Something is wrong with the file\r\n");
        return;
      }
    }
    if (i < 0 || j < 0 || i == j || n == 0) continue;
    LogPrintf("%03d and %03d: %d matches\r\n", i, j, static_cast<int>(n));
    const int count = static_cast<int>(n);
    if (!images[i]->FeatureIndicesValid(indices.data(), count) ||
        !images[j]->FeatureIndicesValid(indices.data() + count, count)) {
      LogPrintf("ERROR: indices out of range\r\n");
      continue;
    }
    ImagePair* pair = GetPair(std::min(i, j), std::max(i, j));
    pair->ClearGeometry();
    if (!pair->putative.Allocate(count, 2)) continue;
    // Row 0 has to hold the lower image's features. For "b.jpg a.jpg 2" with indices 5 6 7 8 and a
    // in slot 0, low points at 7 8 and high at 5 6.
    const int* low = i < j ? indices.data() : indices.data() + count;
    const int* high = i < j ? indices.data() + count : indices.data();
    for (int k = 0; k < count; ++k) {
      pair->putative[0][k] = low[k];
      pair->putative[1][k] = high[k];
    }
    pair->putativeCount = count;
    pair->SavePutativeMatches(1);
  }
}

// A pair is strong when either of its images has it among its K best partners by inlier count, so
// one image can be in more than K strong pairs. With K at 0 or below, all marks stay cleared.
void SfmWorkspace::MarkStrongPairs() {
  const int n = std::min(ImageCount(), pairMatrix.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      if (ImagePair* pair = pairMatrix.Get(i, j)) pair->strongPair = 0;
    }
  }
  const int K = params.strongPairCount;
  if (K <= 0) return;
  std::vector<std::pair<int, int>> kept;  // (count, partner), descending
  for (int i = 0; i < n; ++i) {
    kept.assign(K, {0, -1});
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const ImagePair* pair = pairMatrix.Get(std::min(i, j), std::max(i, j));
      if (!pair) continue;
      const int c = pair->geometry.fInliers;
      // Empty slots hold 0, so zero and negative counts never enter. On a tie with the last slot
      // the earlier partner stays: with K = 2, counts 50, 80, 50 give 50, then 80 50, and the
      // second 50 is refused. Being above the last slot also guarantees that the search below
      // stops.
      if (c < params.pairInlierMin || c <= kept.back().first) continue;
      int at = 0;
      while (kept[at].first >= c) ++at;
      if (kept[at].first == 0) {
        kept[at] = {c, j};
      } else {
        kept.insert(kept.begin() + at, {c, j});
        kept.pop_back();
      }
    }
    for (const auto& [c, j] : kept) {
      if (c > 0) pairMatrix.Get(std::min(i, j), std::max(i, j))->strongPair = 1;
    }
  }
}

// Each image's file receives the same list, its own image included, so the list is completed
// before the first export. paths and counts must stay parallel.
void SfmWorkspace::SaveSubsetMatchFiles() {
  std::vector<std::string> paths;
  std::vector<int> counts;
  std::vector<int> valid;
  for (int i = 0; i < ImageCount(); ++i) {
    if (!HasValidName(i)) continue;
    valid.push_back(i);
    paths.push_back(images[i]->path);
    counts.push_back(images[i]->count);
  }
  for (int i : valid) {
    MatchFile file;
    if (!file.Open(images[i]->path, 0)) continue;
    file.ExportXmat(paths, counts);
    LogPrintf(".");
    file.Close();
  }
}

}  // namespace marovane
