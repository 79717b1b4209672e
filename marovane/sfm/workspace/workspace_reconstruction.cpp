// The reconstruction driver: preparing the models, the initial pair and
// two-view model, growth of every model, further models while images
// remain, clean-up, orientation, the adjustment commands over all models and
// the reports of a run.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/clock.h"

namespace marovane {

namespace {

// Drives a reconstruction from matched pairs to finished models. RunFullSfm sizes and empties the
// first model, starts it from two images, then hands over to ResumeSfm, which grows it, starts
// further models while images remain, and cleans up and orients the result. The methods share
// models, currentModel and imageModelCount, the number of models per image. Room has to be
// reserved before a model is started, so PrepareModels or StartNewModel comes before
// InitializeModel, and GrowModel after it.
int CameraCount(const SfmModel& model) { return static_cast<int>(model.cameraList.size()); }

// The point count is pointSlots - 1, so a model with a single slot is still empty.
bool HasPoints(const SfmModel& model) { return model.pointSlots > 1; }

void ReserveModel(SfmModel& model, int images, int points) { model.AddNewTrack(images, std::max(points, 1)); }

}  // namespace

void SfmWorkspace::RunFullSfm() {
  const double start = platform::SteadySeconds();
  CountPairsWithGeometry();
  if (!PrepareModels(1)) return;
  MarkStrongPairs();
  PostRefresh();
  if (!InitializeModel(models[0].get(), imageModelCount)) return;
  ResumeSfm();
  PrintSummary();
  LogPrintf("\r\n########-------timing------#########\r\nStructure-From-Motion finished, %d sec used\r\n"
            "%.1f(%.1f) seconds on Bundle Adjustment (+)\r\n%.1f(%.1f) seconds on Bundle Adjustment (*)\r\n"
            "#############################\r\n",
            static_cast<int>(platform::SteadySeconds() - start), params.bundleTimeAll, params.bundleTimeFull,
            params.libraryTimeAll, params.libraryTimeFull);
}

// A nonzero reset drops all models but the first and empties that one; zero keeps them and makes
// room for more points. When the pairs promise no points it returns false and leaves the models as
// they are.
bool SfmWorkspace::PrepareModels(int reset) {
  int cap = EstimatePointCount();
  if (cap <= 0) {
    RecountImageModels();
    ResetModelImageMarks();
    return false;
  }
  ApplyFixedCalibration();
  if (reset) {
    // Deleting from the back keeps models[0], the one that is reused, at its index.
    currentModel = 0;
    while (models.size() > 1) DeleteModel(static_cast<int>(models.size()) - 1);
    SfmModel& first = *models[0];
    first.Reset();
    ReserveModel(first, ImageCount(), cap);
    if (first.compressed) LogPrintf("NOTE: using compressed indexing\r\n");
  } else {
    for (auto& model : models) {
      model->RefreshTrackPositions();
      int r = model->pointCapacity;
      // A full model grows by its own size, by at most 5000 slots, up to the estimate. With a cap
      // of 20000, a full 3000 becomes 6000, 12000 becomes 17000 and 18000 becomes 20000; a model
      // with free slots asks for the capacity it has.
      if (model->pointSlots >= r) r = std::min(cap, r + std::min(r, 5000));
      ReserveModel(*model, ImageCount(), r);
      cap = r;
    }
  }
  // The timers restart here, so the reports at the end cover one run.
  params.bundleTimeAll = params.bundleTimeFull = params.libraryTimeAll = params.libraryTimeFull = 0;
  RecountImageModels();
  ResetPairModelMarks();
  ResetModelImageMarks();
  return true;
}

// Tries pairs until one starts the model. It returns false when the search runs dry or the
// two-view adjustment fails; in the second case imageModelCount already counts both images.
bool SfmWorkspace::InitializeModel(SfmModel* model, std::vector<int32_t>& used) {
  if (!model) return false;
  // A failed pair's images are marked in the list given, also when it is the
  // per-image model counts (the first model of a run): later searches of the
  // run then pass them by.
  used.resize(ImageCount(), 0);
  // The manual choice is cleared as it is read, so it serves one start and later models search for
  // their own pair.
  const IndexPair manualPair = initPair;
  initPair = IndexPair{-1, -1};
  int a = manualPair.first, b = manualPair.second;
  // A choice that is out of range, names one image twice or has an image without features is
  // treated as no choice, and the search takes over.
  bool manual = a >= 0 && b >= 0 && a != b && a < ImageCount() && b < ImageCount() && images[a]->count > 0 &&
                images[b]->count > 0;
  // The second call, with 1 as its last argument, runs only when the first finds nothing. The pair
  // found is left in a and b, which start reads.
  auto search = [&]() {
    return FindInitialPair(used, a, b, 0) != 0 || FindInitialPair(used, a, b, 1) != 0;
  };
  if (manual) {
    LogPrintf("Using manually selected initialization pair\r\n");
  } else if (!search()) {
    LogPrintf("Failed to find two images for initialization\r\n");
    return false;
  }
  // A pair whose recorded pose a thorough search beats starts from the
  // thorough pose and its inliers; the pair's record is put back after, so
  // the verified matches stay as they were. A start that still fails the
  // initial pair's checks (or has no pose to take) is said.
  auto start = [&]() {
    // Records are looked up with the lower index first, while a and b may come in either order.
    ImagePair* pair = pairMatrix.Get(std::min(a, b), std::max(a, b));
    ThoroughPose better;
    if (!pair || !StartPoseBeaten(a, b, &better)) return model->InitializeFromPair(a, b, manual ? 1 : 0);
    if (!better.posed) {
      // Said only for a manual pair or a set of two images; otherwise the start goes on with the
      // recorded pose without a message.
      if (manual || ImageCount() == 2)
        LogPrintf("WARNING: a thorough search beats the pose of %04d and %04d; the model may be wrong\r\n",
                  std::min(a, b), std::max(a, b));
      return model->InitializeFromPair(a, b, manual ? 1 : 0);
    }
    // The geometry is copied, so the pair still has it during AdoptPose, while the matrices are
    // moved out. All three go back below whether or not the start succeeds, so nothing in between
    // may return early.
    const PairGeometry kept = pair->geometry;
    IntMatrix keptInliers = std::move(pair->inliers);
    DoubleMatrix keptPoints = std::move(pair->points);
    // Stays 0 when the pose cannot be adopted, which sends the loop below on to another pair.
    int ok = 0;
    if (pair->AdoptPose(better)) {
      LogPrintf("%04d and %04d: the start takes the thorough pose, E[%d] in place of E[%d]\r\n", std::min(a, b),
                std::max(a, b), pair->geometry.poseInliers, kept.poseInliers);
      // (More inliers of the same homography only lower its share.)
      if (pair->geometry.poseInliers < params.initInlierMin ||
          pair->geometry.triangulationAngle < params.initAngleMin)
        LogPrintf("WARNING: the thorough pose of %04d and %04d fails the initial pair's checks; the model may be "
                  "wrong\r\n",
                  std::min(a, b), std::max(a, b));
      ok = model->InitializeFromPair(a, b, manual ? 1 : 0);
    } else {
      LogPrintf("WARNING: the thorough pose of %04d and %04d leaves no points in front of both cameras\r\n",
                std::min(a, b), std::max(a, b));
    }
    pair->geometry = kept;
    pair->inliers = std::move(keptInliers);
    pair->points = std::move(keptPoints);
    return ok;
  };
  // Each failure marks two more images before the next search, so the same pair does not come up
  // again. Clearing manual makes the following pairs count as searched ones.
  while (!start()) {
    used[a] = used[b] = 1;
    manual = false;
    if (!search()) {
      LogPrintf("Failed to find two images for initialization\r\n");
      return false;
    }
  }
  LogPrintf("%d 3D points initialized from two images\r\n", model->pointSlots - 1);
  // Written directly, since the list passed as used may be a copy, as it is in ResumeSfm.
  imageModelCount[a] = imageModelCount[b] = 1;
  PostRefresh();
  // Two views leave the overall scale free and the adjustment may shift it, so scale and extent
  // are set again afterwards.
  model->NormalizeScale();
  model->ComputeExtent(false);
  // Read before the adjustment overwrites them, for the old and new values in the log.
  const double fa = model->cameras[a].focal, fb = model->cameras[b].focal;
  if (!model->BundleAdjust(BundleRequest{0, 0, 0})) return false;
  model->NormalizeScale();
  model->ComputeExtent(false);
  PostRefresh();
  LogPrintf("Focal Length : [%.3f]->[%.3f]\r\n", fa, model->cameras[a].focal);
  LogPrintf("Focal Length : [%.3f]->[%.3f]\r\n", fb, model->cameras[b].focal);
  return true;
}

void SfmWorkspace::ResumeSfm() {
  const double start = platform::SteadySeconds();
  if (models.size() == 1) {
    GrowModel(models[0].get(), 1, -1);
  } else {
    GrowModelsInTurn(1, 1);
  }
  // Working on a copy keeps the marks of failed pairs out of the real model counts.
  std::vector<int32_t> used = imageModelCount;
  while (CanStartModels()) {
    if (!StartNewModel()) break;
    used.resize(ImageCount(), 0);
    // The maximum adds newly modeled images without losing earlier marks: an image with mark 1
    // from a failed pair and a count of 0 stays at 1.
    for (int i = 0; i < ImageCount(); ++i) used[i] = std::max(used[i], imageModelCount[i]);
    SfmModel* model = CurrentModel();
    // A failed start ends the search for further models; if it left a model without points,
    // CleanUpModels drops it.
    if (!InitializeModel(model, used)) break;
    // The first two cameras are the starting pair. They stay marked even if growth later removes
    // them, so the next start cannot pick them again.
    used[model->cameraList[0]] = used[model->cameraList[1]] = 1;
    GrowModel(model, 1, -1);
  }
  CleanUpModels();
  OrientModelsUpright();
  LogPrintf("Resuming SfM finished, %d sec used\r\n", static_cast<int>(platform::SteadySeconds() - start));
}

// Makes an empty model current, reusing one without cameras or points before adding another.
// Returns false, with the models unchanged, when the pairs promise no points.
bool SfmWorkspace::StartNewModel() {
  const int cap = EstimatePointCount();
  if (cap <= 0) return false;
  int target = -1;
  for (size_t k = 0; k < models.size(); ++k) {
    if (models[k]->cameraList.empty() || !HasPoints(*models[k])) {
      target = static_cast<int>(k);
      break;
    }
  }
  if (target < 0) {
    std::unique_ptr<SfmModel> fresh = NewModel();
    {
      // The push can reallocate the list, so it holds the window's lock; building the model stays
      // outside it.
      ScopedGLMutex lock(window);
      models.push_back(std::move(fresh));
    }
    target = static_cast<int>(models.size()) - 1;
  }
  SfmModel& model = *models[target];
  model.Reset();
  ReserveModel(model, ImageCount(), cap);
  currentModel = target;
  RecountImageModels();
  return true;
}

// Adds one model on request and leaves the others alone, without the clean-up and orientation of
// ResumeSfm.
void SfmWorkspace::ComputeNewModel(int flag) {
  if (!StartNewModel()) return;
  ResetModelImageMarks();
  std::vector<int32_t> used = imageModelCount;
  if (InitializeModel(CurrentModel(), used)) {
    GrowModel(CurrentModel(), flag, -1);
    CurrentModel()->PrintInfo(false);
  } else if (models.size() >= 2) {
    // A sole model is kept even when its start failed, since PrepareModels relies on models[0].
    LogPrintf("Delete failed model\r\n");
    DeleteModel(currentModel);
    RecountImageModels();
  }
}

// Continues from the existing models. In single-model view just the current one grows, if it has
// points; otherwise all of them do and new ones may start.
void SfmWorkspace::ComputeRemainingPhotos() {
  if (!PrepareModels(0)) return;
  MarkStrongPairs();
  SfmModel* model = CurrentModel();
  if (viewOptions.singleModelView && model && HasPoints(*model)) {
    model->dense.Clear();
    model->geo.Clear();
    const int before = CameraCount(*model);
    GrowModel(model, 1, -1);
    // Without new cameras the model keeps the orientation it had.
    if (CameraCount(*model) > before) model->OrientUpright();
  } else {
    ResumeSfm();
  }
  if (params.bundleTimeAll > 0) {
    LogPrintf("%.1f(%.1f) seconds on Bundle Adjustment (+)\r\n%.1f(%.1f) seconds on Bundle Adjustment (*)\r\n",
              params.bundleTimeAll, params.bundleTimeFull, params.libraryTimeAll, params.libraryTimeFull);
  }
  PrintSummary();
}

void SfmWorkspace::CleanUpModels() {
  // The last filters of a growth can take nearly every point from a model's
  // cameras (a video whose focal lengths ran away), which no later step
  // looks at: such cameras go by the filters' own rule, and a model left
  // with two is reset and dropped with the models without points, rather
  // than saved, sorted first, as a model of cameras its points no longer hold.
  for (auto& model : models) {
    if (HasPoints(*model) && CameraCount(*model) > 2) model->RemoveBadCameras();
  }
  // Going down keeps the indices still to be visited valid after a deletion.
  for (int k = static_cast<int>(models.size()) - 1; k >= 0; --k) {
    if (k < static_cast<int>(models.size()) && !HasPoints(*models[k])) DeleteModel(k);
  }
  DeleteSmallModels();
  // More cameras come first and point slots break ties: 12 cameras with 900 slots go before 12
  // with 500.
  auto before = [](const SfmModel& a, const SfmModel& b) {
    return CameraCount(a) > CameraCount(b) || (CameraCount(a) == CameraCount(b) && a.pointSlots > b.pointSlots);
  };
  const int n = static_cast<int>(models.size());
  {
    ScopedGLMutex lock(window);
    // Swapping neighbours lets currentModel follow its model at each step: if it is 2 and models 2
    // and 1 change places, it becomes 1.
    for (int pass = 0; pass < n; ++pass) {
      for (int k = n - 1; k > pass; --k) {
        if (!before(*models[k], *models[k - 1])) continue;
        std::swap(models[k], models[k - 1]);
        if (currentModel == k) {
          currentModel = k - 1;
        } else if (currentModel == k - 1) {
          currentModel = k;
        }
      }
    }
  }
  PostRefresh();
}

void SfmWorkspace::OrientModelsUpright() {
  for (auto& model : models) model->OrientUpright();
}

// Outside single-model view currentModel moves along with the loop and ends at the last model.
void SfmWorkspace::BundleAdjustModels(int keepTwoViewPoints, int passMode) {
  const int n = static_cast<int>(models.size());
  for (int k = 0; k < n; ++k) {
    if (viewOptions.singleModelView && k != currentModel) continue;
    currentModel = k;
    PostRefresh();
    SfmModel& model = *models[k];
    model.dense.Clear();
    model.geo.Clear();
    model.RefreshTrackPositions();
    model.BundleAdjust(BundleRequest{0, keepTwoViewPoints, passMode});
    // The filters come after the adjustment, to judge adjusted points and cameras. Cameras are
    // checked last because the point filter can strip them of their points.
    model.FilterPoints(1);
    model.CheckFocalLengths();
    model.RemoveBadCameras();
    model.ComputeExtent(true);
    model.stats.newPoints = model.stats.newProjections = model.stats.merges = 0;
  }
  PostRefresh();
}

void SfmWorkspace::ReparameterizeAndBundle() {
  const int n = static_cast<int>(models.size());
  // Clamped to 0 to 2 radial terms, so a setting of 5 gives 2 and -1 gives 0.
  const int terms = std::max(0, std::min(params.radialDistortion, 2));
  for (int k = 0; k < n; ++k) {
    if (viewOptions.singleModelView && k != currentModel) continue;
    SfmModel& model = *models[k];
    if (!HasPoints(model)) continue;
    for (int image : model.cameraList) {
      ModelCamera& camera = model.cameras[image];
      double values[8] = {};
      RotationToAxisAngle(camera.R, values);
      const double f = camera.focal;
      // The first two rows of P carry the focal length and the third does not, so only these two
      // translation parts are divided: P[3] = 500 with f = 1000 gives 0.5.
      values[3] = camera.P[3] / f;
      values[4] = camera.P[7] / f;
      values[5] = camera.P[11];
      values[6] = camera.radial[0];
      values[7] = camera.radial[1];
      camera.SetFromCompact(values, 1, terms);
    }
    model.BundleAdjust(BundleRequest{0, 0, 0});
  }
}

void SfmWorkspace::ToggleProjectionDistortion() {
  params.projectionDistortion = params.projectionDistortion ? 0 : 1;
  for (auto& model : models) {
    if (!HasPoints(*model)) continue;
    for (int image : model->cameraList) {
      ModelCamera& camera = model->cameras[image];
      const double f2 = camera.focal * camera.focal;
      // Converts the coefficient between its two units, with a change of sign; the flag already
      // holds the new state. With a focal length of 1000, 1e-7 becomes -0.1 when switched on and
      // 1e-7 again when switched off. The adjustment then refines the converted value.
      camera.radial[0] = params.projectionDistortion ? -(camera.radial[0] * f2) : -(camera.radial[0] / f2);
    }
    model->BundleAdjust(BundleRequest{0, 0, 0});
  }
}

void SfmWorkspace::ApplyGeoRegistrationToCurrent() { CurrentModel()->ApplyGeoRegistration(); }

void SfmWorkspace::PrintSummary() {
  LogPrintf("\r\n");
  for (int k = 0; k < static_cast<int>(models.size()); ++k) {
    if (viewOptions.singleModelView && k != currentModel) continue;
    models[k]->PrintInfo(false);
  }
  int inUse = 0, modeled = 0, reused = 0, exif = 0;
  for (int i = 0; i < ImageCount(); ++i) {
    if (!HasValidName(i)) continue;
    ++inUse;
    // An image in three models adds one to modeled and one to reused.
    modeled += imageModelCount[i] >= 1;
    reused += imageModelCount[i] >= 2;
    exif += images[i]->focalState == 2;
  }
  // The first memory figure counts all features, the one in brackets at most gpuMatchMaxFeatures
  // per image.
  LogPrintf("---------------------------------------------------\r\n%d model(s) reconstructed from %d images;\r\n"
            "%d modeled; %d reused; %d EXIF; \r\n%dMB(%d) used to store feature location.\r\n"
            "---------------------------------------------------\r\n",
            static_cast<int>(models.size()), inUse, modeled, reused, exif, FeatureMemoryMB(-1),
            FeatureMemoryMB(GetFeatureSettings().gpuMatchMaxFeatures));
}

}  // namespace marovane

namespace marovane {

// Registers an image by name and focal length, with a size derived from the focal length. Returns
// its index, or -1 for a null name or a focal length that is not positive, NaN included.
int SfmWorkspace::AddPlaceholderImage(const char* name, double focal) {
  if (!name || !(focal > 0)) return -1;
  // Above 2048 the size grows with the square root of the focal length: 1000 gives 800 x 600,
  // while 8192 gives s = 0.5 and 3276 x 2457.
  const double s = focal > 2048 ? std::sqrt(2048 / focal) : 1.0;
  const int width = static_cast<int>(std::floor(0.8 * focal * s));
  const int height = static_cast<int>(std::floor(0.6 * focal * s));
  int index = -1;
  // Only the first two indices are looked at for a nameless image to reuse; otherwise a new one is
  // appended.
  for (int i = 0; i < 2 && i < ImageCount(); ++i) {
    if (HasValidName(i)) continue;
    index = i;
    ScopedGLMutex lock(window);  // the render thread draws the current image and pair
    // Keeps the lower index first, and has to read second before the next line changes it: with
    // second at 0 and i at 1 the pair becomes 0 and 1.
    currentPair.first = i == currentPair.second ? currentPair.first : std::min(i, currentPair.second);
    currentPair.second = std::max(currentPair.second, i);
    currentImage = i;
    break;
  }
  if (index < 0) {
    BasicImage* image = NewImage();
    index = ImageCount();
    {
      ScopedGLMutex lock(window);
      images.push_back(image);
      // Pair lookups of the new index must stay inside the matrix.
      GrowPairMatrix();
    }
    image->index = index;
    ScopedGLMutex lock(window);
    // Pairs the previous current image with the new one, so it has to be read before currentImage
    // is overwritten.
    currentPair.first = currentImage;
    currentImage = currentPair.second = index;
    imageModelCount.resize(index + 1);
  }
  BasicImage& image = *images[index];
  image.SetPath(name);
  image.focalLength = static_cast<float>(focal);
  // PrintSummary counts this state as EXIF.
  image.focalState = 2;
  image.SetSize(width, height);
  imageModelCount[index] = 0;
  return index;
}

}  // namespace marovane
