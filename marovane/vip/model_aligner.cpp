/*
 * Aligns two models by matching the VIPs of their images, fitting a similarity to the matches and
 * preparing what the renderer draws. MatchModels runs the sequence: match or reuse the matches,
 * fit, try a plain translation when the result is close to identity, then rebuild the patch list
 * and the view normal. matches, flags, stages and image_pairs run parallel, one entry per match,
 * and the matches point into the images' VIP arrays, so they must be emptied before those arrays
 * move. Slow work goes into local variables, and the results are put in place under the window
 * mutex.
 */
#include "marovane/vip/model_aligner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/patch_match_list.h"
#include "marovane/vip/row_threads.h"
#include "platform/clock.h"

namespace marovane {
namespace {

// Indexed by display stage, so the order has to follow the stage numbers 0 to 3.
const char* const kStageTitles[4] = {"VIP Match - Putative", "VIP Match - Scaling Inliers",
                                     "VIP Match - Rotation Inliers", "VIP Match - Final Inliers"};

// Twice the initial scale factor and rotation limit of the fit.
SimilarityThresholds GuidedThresholds() {
  SimilarityThresholds thresholds = InitialSimilarityThresholds(0);
  thresholds.scale_factor *= 2;
  // The limit is not an angle, so doubling it does not double the angle: by the numbers in the
  // aligner test, 15 degrees becomes about 21.
  thresholds.rotation_limit *= 2;
  return thresholds;
}

// A descriptor takes 128 bytes. An image with fewer than that per VIP is left out, because the
// matcher is given the VIP count and would read past the end.
bool HasDescriptors(const Image3D& image) {
  return !image.vips.empty() && image.descriptors.size() >= 128 * image.vips.size();
}

double Seconds(int64_t startMs) { return (platform::SteadyMilliseconds() - startMs) / 1000.0; }

// Matches of one image pair and what matching them logged.
struct PairMatches {
  // One slot per image pair, filled by whichever worker handles that pair, so the workers share no
  // list.
  std::vector<VIPPair> matches;
  std::string log;
};

}  // namespace

ModelAligner::ModelAligner(GLContext* window) {
  // Both models get the same window, which is why locking through models[0] is enough for the data
  // of both.
  for (VIPModel& model : models) model.window = window;
}

// A stage outside 0 to 3 gets the first title instead of reading past the table.
void ModelAligner::GetStageTitle(std::string* text) const {
  *text = kStageTitles[display_stage >= 0 && display_stage <= 3 ? display_stage : 0];
}

void ModelAligner::ResetMatches() {
  // ClearMatchLists locks the same window again inside this scope, so this relies on the mutex
  // being re-entrant.
  ScopedGLMutex lock(models[0].window);
  ClearMatchLists();
  patch_matches.Clear();
  patch_matches.prepare = 1;
  for (int k = 0; k < 3; ++k)
    ground_truth_translation[k] = models[1].reference_offset[k] - models[0].reference_offset[k];
  // Without matches the best guess is scale 1, no rotation and the difference of the reference
  // offsets: offsets of 1 and 2 along x give a shift of 1.
  similarity.SetIdentity();
  for (int k = 0; k < 3; ++k) similarity.t[k] = ground_truth_translation[k];
}

// Empties the match lists only; the patch list keeps pointing into VIPs that stay.
void ModelAligner::ClearMatchLists() {
  // The similarity is left as it is, because a guided rematch clears the lists first and then
  // searches under that similarity.
  ScopedGLMutex lock(models[0].window);
  matches.clear();
  inliers.clear();
  flags.clear();
  stages.clear();
  image_pairs.clear();
}

void ModelAligner::AppendMatches(const std::vector<VIPPair>& pairs,
                                 const std::vector<std::pair<int, int>>& images) {
  ScopedGLMutex lock(models[0].window);
  // All four parallel lists grow under one lock, so a reader holding the mutex finds them equally
  // long. Existing entries keep their flags and stages; only the new ones get 0.
  matches.insert(matches.end(), pairs.begin(), pairs.end());
  image_pairs.insert(image_pairs.end(), images.begin(), images.end());
  flags.resize(matches.size(), 0);
  stages.resize(matches.size(), 0);
}

int ModelAligner::MatchImagePairs(bool guided) {
  const std::vector<Image3D*>& A = models[0].images;
  const std::vector<Image3D*>& B = models[1].images;
  std::vector<std::pair<int, int>> pairs;
  int64_t products = 0;
  for (int i = 0; i < static_cast<int>(A.size()); ++i) {
    if (A[i]->excluded || !HasDescriptors(*A[i])) continue;
    for (int j = 0; j < static_cast<int>(B.size()); ++j) {
      if (B[j]->excluded || !HasDescriptors(*B[j])) continue;
      pairs.emplace_back(i, j);
      // One factor is widened before multiplying, as the product of two large VIP counts can
      // exceed an int.
      products += static_cast<int64_t>(A[i]->vips.size()) * B[j]->vips.size();
    }
  }
  const SimilarityThresholds thresholds = GuidedThresholds();
  // Pairs are matched in parallel, each logging into its own text; the
  // texts and matches are merged in pair order.
  std::vector<PairMatches> found(pairs.size());
  // The average number of descriptor comparisons per image pair, handed to ForRows as the cost of
  // a row. Without pairs the division has to be skipped.
  const int64_t cost = pairs.empty() ? 0 : products / static_cast<int64_t>(pairs.size());
  ForRows(static_cast<int>(pairs.size()), cost, [&](int begin, int end) {
    // Scratch lists are reused within one worker's range, so they are cleared again for each pair.
    DescriptorMatches indices;
    std::vector<float> angles;
    for (int p = begin; p < end; ++p) {
      const int i = pairs[p].first, j = pairs[p].second;
      const Image3D& a = *A[i];
      const Image3D& b = *B[j];
      const int na = static_cast<int>(a.vips.size()), nb = static_cast<int>(b.vips.size());
      // The guided form always queries with A; the other with the smaller set.
      const bool aQueries = guided || na <= nb;
      indices.clear();
      angles.clear();
      // Lives for one loop pass only, so the lines logged for this pair land in its own text.
      ThreadLogBuffer log(&found[p].log);
      if (guided) {
        MatchDescriptorSetsGuided(a.vips.data(), a.descriptors.data(), na, b.vips.data(),
                                  b.descriptors.data(), nb, similarity, thresholds, indices, angles);
      } else if (aQueries) {
        MatchDescriptorSets(a.descriptors.data(), na, b.descriptors.data(), nb, indices, angles, false);
      } else {
        MatchDescriptorSets(b.descriptors.data(), nb, a.descriptors.data(), na, indices, angles, false);
      }
      for (const std::pair<int, int>& m : indices) {
        // The matcher returns (query, other) indices. If B queried, a result (1, 2) means VIP 1 of
        // B and VIP 2 of A, so the two are swapped back to keep A first.
        const int ia = aQueries ? m.first : m.second, ib = aQueries ? m.second : m.first;
        found[p].matches.push_back({&a.vips[ia], &b.vips[ib]});
      }
    }
  });
  std::vector<VIPPair> all;
  std::vector<std::pair<int, int>> images;
  for (size_t p = 0; p < found.size(); ++p) {
    LogString(found[p].log.c_str());
    all.insert(all.end(), found[p].matches.begin(), found[p].matches.end());
    // Repeats the image pair once per match to keep image_pairs parallel to the matches.
    images.insert(images.end(), found[p].matches.size(), pairs[p]);
  }
  // Appends to what is there; a caller that wants a fresh result clears the lists first, as
  // MatchModels does.
  AppendMatches(all, images);
  return static_cast<int>(all.size());
}

int ModelAligner::MatchVIPs() {
  const int total = MatchImagePairs(false);
  LogPrintf("Total number of matches is %d\r\n", total);
  return total;
}

// Searches under the current similarity, so that must hold a usable fit. Unlike MatchVIPs it logs
// no total.
void ModelAligner::RematchGuided() { MatchImagePairs(true); }

int ModelAligner::FitSimilarity(bool keepScaleAndRotation) {
  // The fit works on copies, so the members stay consistent while it runs.
  std::vector<int> newStages = stages;
  newStages.resize(matches.size(), 0);
  std::vector<VIPPair> newInliers;
  // Starts from the current similarity, which supplies the scale and rotation when they are to be
  // kept.
  Similarity3D fitted = similarity;
  // Measured in model A's unit: a unit of 0.1 allows 0.15.
  const double tolerance = 1.5 * models[0].DistanceUnit();
  const int count =
      marovane::FitSimilarity(matches, tolerance, newInliers, newStages, fitted, keepScaleAndRotation);
  // The inliers are a subsequence of the matches, in match order.
  std::vector<int> newFlags(matches.size(), 0);
  // One walk over both lists is enough given the shared order: inliers 0 and 2 of three matches
  // give flags 1, 0, 1. With another order the walk would wait for an inlier it had already passed
  // and leave the rest unflagged.
  size_t next = 0;
  for (size_t k = 0; k < matches.size() && next < newInliers.size(); ++k) {
    if (matches[k].a == newInliers[next].a && matches[k].b == newInliers[next].b) {
      newFlags[k] = 1;
      ++next;
    }
  }
  ScopedGLMutex lock(models[0].window);
  stages.swap(newStages);
  inliers.swap(newInliers);
  flags.swap(newFlags);
  similarity = fitted;
  return count;
}

void ModelAligner::MatchModels(int mode) {
  double g[3];
  // Kept apart from ground_truth_translation, which a successful translation fit overwrites below;
  // the last evaluation still needs the original offsets.
  for (int k = 0; k < 3; ++k) g[k] = models[1].reference_offset[k] - models[0].reference_offset[k];
  double matchTime = 0, simpleTime = 0;
  // Empty lists force a plain matching run in every mode, guided included.
  if (mode == 0 || matches.empty()) {
    ClearMatchLists();
    const int64_t start = platform::SteadyMilliseconds();
    MatchVIPs();
    matchTime = Seconds(start);
    ReportPlaneFit();
  } else if (mode == -1 && !inliers.empty()) {
    // The inliers only show that a fit exists for the search to follow. With matches but no
    // inliers, mode -1 skips this branch and refits the old matches.
    ClearMatchLists();
    const int64_t start = platform::SteadyMilliseconds();
    RematchGuided();
    matchTime = Seconds(start);
  }
  LogPrintf("\r\nSimilarity fit over %d matches%s\r\n", static_cast<int>(matches.size()),
            mode == -1 ? " (scale and rotation kept)" : "");
  int64_t start = platform::SteadyMilliseconds();
  const int n = FitSimilarity(mode == -1);
  const double fitTime = Seconds(start);
  const Similarity3D& S = similarity;
  LogPrintf("[%d], S = %.3f, T = (%.3f , %.3f, %.3f), R = (%.2f, %.2f, %.2f; %.2f, %.2f, %.2f; %.2f, "
            "%.2f, %.2f)\r\n",
            n, S.s, S.t[0], S.t[1], S.t[2], S.R[0], S.R[1], S.R[2], S.R[3], S.R[4], S.R[5], S.R[6], S.R[7],
            S.R[8]);
  EvaluateAlignment(similarity);
  // Needs at least five inliers. A near-identity result is then replaced by a pure translation,
  // with scale and rotation reset exactly.
  if (n > 4 && similarity.IsNearIdentity()) {
    const double threshold = (models[1].DistanceUnit() + models[0].DistanceUnit()) / 2;
    LogPrintf("\r\nSimple Translation, threshold = %.3f\r\n", threshold);
    std::vector<VIPPair> newInliers;
    std::vector<int> newFlags;
    double translation[3];
    start = platform::SteadyMilliseconds();
    FitTranslation(matches, g, newInliers, newFlags, translation, threshold);
    simpleTime = Seconds(start);
    {
      // The stages are not replaced, so the patch list below still follows the similarity fit
      // while the flags follow the translation fit.
      ScopedGLMutex lock(models[0].window);
      inliers.swap(newInliers);
      flags.swap(newFlags);
      similarity.SetIdentity();
      for (int k = 0; k < 3; ++k) similarity.t[k] = ground_truth_translation[k] = translation[k];
    }
    EvaluateAlignment(similarity);
    LogPrintf("Ground truth Translation: (%.3f , %.3f, %.3f)\r\n", translation[0], translation[1],
              translation[2]);
    LogPrintf("\r\nEvaluate error of INS\r\n");
    Similarity3D reference;
    for (int k = 0; k < 3; ++k) reference.t[k] = g[k];
    EvaluateAlignment(reference);
  }
  display_stage = 3;
  BuildPatchMatchList(3);
  // Counts flagged matches, so it has to come after the last fit that writes the flags.
  ComputeViewNormal();
  LogPrintf("Matching time is (%.3f, %.3f, %.3f)\r\n", matchTime, simpleTime, fitTime);
}

void ModelAligner::ComputeViewNormal() {
  const std::vector<Image3D*>& A = models[0].images;
  struct PlaneCount {
    // A count of 0 with strict comparisons below means that a plane without inliers never enters,
    // and that on a tie the earlier plane stays ahead.
    int image = -1, plane = -1, count = 0;
  };
  PlaneCount best, second;
  for (int i = 0; i < static_cast<int>(A.size()); ++i) {
    std::vector<int> counts(A[i]->planes.size(), 0);
    for (size_t k = 0; k < matches.size() && k < flags.size() && k < image_pairs.size(); ++k) {
      if (flags[k] != 1 || image_pairs[k].first != i) continue;
      const int p = matches[k].a->plane;
      if (p >= 0 && p < static_cast<int>(counts.size())) ++counts[p];
    }
    for (int p = 0; p < static_cast<int>(counts.size()); ++p) {
      const PlaneCount here{i, p, counts[p]};
      if (here.count > best.count) {
        // The old best moves down rather than being lost: counts of 4 and then 10 end with 10 as
        // best and 4 as second.
        second = best;
        best = here;
      } else if (here.count > second.count) {
        second = here;
      }
    }
  }
  double normal[3];
  // Without a flagged match on a plane, the third row of the first camera's rotation, its viewing
  // axis, serves instead. With no images the old normal stays.
  if (best.count == 0) {
    if (A.empty()) return;
    for (int k = 0; k < 3; ++k) normal[k] = A[0]->camera.R[6 + k];
  } else {
    const double* n1 = A[best.image]->planes[best.plane].normal;
    for (int k = 0; k < 3; ++k) normal[k] = n1[k];
    // The second plane counts only from five inliers on. The sum is unweighted: (1, 0, 0) and (0,
    // 0, 1) give about (0.707, 0, 0.707).
    if (second.count > 4) {
      const double* n2 = A[second.image]->planes[second.plane].normal;
      for (int k = 0; k < 3; ++k) normal[k] += n2[k];
      const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      // Opposite normals: keep the best plane's.
      if (length > 0) {
        for (double& v : normal) v /= length;
      } else {
        for (int k = 0; k < 3; ++k) normal[k] = n1[k];
      }
    }
  }
  ScopedGLMutex lock(models[0].window);
  for (int k = 0; k < 3; ++k) view_normal[k] = normal[k];
}

void ModelAligner::MatchFeatures3D(bool sift) {
  std::vector<Image3D*>& A = models[0].images;
  std::vector<Image3D*>& B = models[1].images;
  auto features = [sift](Image3D* image, std::vector<double>& points, std::vector<uint8_t>& bytes) {
    if (sift) {
      image->GetSiftFeatures3D(points, bytes);
    } else {
      image->GetMserFeatures3D(points, bytes);
    }
    // The smaller of the two counts, so that an index below it is valid in both lists.
    return static_cast<int>(std::min(points.size() / 3, bytes.size() / 128));
  };
  int totalA = 0, totalB = 0, total = 0;
  std::vector<double> pointsA, pointsB, fa, fb;
  std::vector<uint8_t> da, db;
  DescriptorMatches pairs;
  std::vector<float> angles;
  for (Image3D* a : A) {
    const int na = features(a, fa, da);
    totalA += na;
    for (Image3D* b : B) {
      const int nb = features(b, fb, db);
      totalB += nb;
      pairs.clear();
      angles.clear();
      const bool aQueries = na <= nb;
      if (aQueries) {
        MatchDescriptorSets(da.data(), na, db.data(), nb, pairs, angles, false);
      } else {
        MatchDescriptorSets(db.data(), nb, da.data(), na, pairs, angles, false);
      }
      total += static_cast<int>(pairs.size());
      for (const std::pair<int, int>& m : pairs) {
        const int ia = aQueries ? m.first : m.second, ib = aQueries ? m.second : m.first;
        // Copied out, because fa and fb are filled anew for the next images.
        pointsA.insert(pointsA.end(), &fa[3 * ia], &fa[3 * ia] + 3);
        pointsB.insert(pointsB.end(), &fb[3 * ib], &fb[3 * ib] + 3);
      }
    }
  }
  LogPrintf("Total number of Feature on Model 1 is %d\r\n", totalA);
  // B's features were taken once per A image.
  LogPrintf("Total number of Feature on Model 2 is %d\r\n", A.empty() ? 0 : totalB / static_cast<int>(A.size()));
  LogPrintf("Total number of matches is %d\r\n", total);
  if (total == 0) return;
  double g[3], translation[3];
  for (int k = 0; k < 3; ++k) g[k] = models[1].reference_offset[k] - models[0].reference_offset[k];
  // The result is not stored in the aligner. It carries B onto A: if B is A moved by (0.5, -1, 2),
  // the fit gives (-0.5, 1, -2).
  FitTranslationPoints(pointsA.data(), pointsB.data(), total, g, translation);
}

void ModelAligner::BuildPatchMatchList(int stage) {
  ScopedGLMutex lock(models[0].window);
  patch_matches.Clear();
  for (size_t k = 0; k < matches.size() && k < image_pairs.size(); ++k) {
    // A match without a stage entry counts as stage 0, so it shows only in the putative list.
    if ((k < stages.size() ? stages[k] : 0) < stage) continue;
    const int index[2] = {image_pairs[k].first, image_pairs[k].second};
    const VIPRecord* vip[2] = {matches[k].a, matches[k].b};
    for (int side = 0; side < 2; ++side) {
      const std::vector<Image3D*>& images = models[side].images;
      // An index outside the model's images gives a null image, and with it a null group and
      // camera, rather than a bad access.
      Image3D* image = index[side] >= 0 && index[side] < static_cast<int>(images.size()) ? images[index[side]] : nullptr;
      BasicImage* group = nullptr;
      const int plane = vip[side]->plane;
      if (image && plane >= 0 && plane < static_cast<int>(image->planeGroup.size())) {
        const int g = image->planeGroup[plane];
        // Entry 0 is the photograph itself, even before the list is filled.
        if (g == 0) group = image;
        else if (g > 0 && g < static_cast<int>(image->groupImages.size())) group = image->groupImages[g];
      }
      // Both sides get an entry for each match, even with null pointers, so that equal positions
      // on the two sides belong together.
      patch_matches.Add(side, group, image, vip[side], image ? &image->camera : nullptr);
    }
  }
  patch_matches.prepare = 1;
}

void ModelAligner::SortVIPsBySize() {
  // The sort moves VIPs that the lists point at.
  ResetMatches();
  // The reset also dropped the similarity, so the models have to be matched again after sorting.
  for (VIPModel& model : models) {
    for (Image3D* image : model.images) image->SortVIPsBySize();
  }
}

// Plain joining: the folder must end with its separator, and an empty folder leaves the name as
// given.
std::string ModelAligner::ResolveOutputPath(const char* name) const { return load_folder + name; }

void ModelAligner::ResetGLObjects() {
  for (VIPModel& model : models) model.ResetGLIds();
}

}  // namespace marovane
