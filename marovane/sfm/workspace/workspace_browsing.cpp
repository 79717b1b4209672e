// Small operations of the workspace for the viewer commands and the drivers:
// stepping through pairs and models, finding and counting images, the fixed
// calibration, bulk detection and re-verification, pixel loading within the
// visual data budget and thumbnails.
#include <algorithm>
#include <cstring>
#include <string>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/features/base/log.h"
#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/pairs/record_saver.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/random.h"
#include "platform/system_info.h"

namespace marovane {

namespace {

// The range check comes first because imageModelCount may be shorter than the index asks for; an
// index outside it counts as unused.
bool UsedByModel(const SfmWorkspace& w, int i) {
  return i >= 0 && i < static_cast<int>(w.imageModelCount.size()) && w.imageModelCount[i] > 0;
}

// LoadPixelData asks this twice: before loading, to count images that already take up budget, and
// afterwards, to switch textures off for images that ended up with nothing.
bool HoldsTextureOrList(const BasicImage& image) {
  return image.fullTexture != 0 || image.thumbnailTexture != 0 || image.featureList != 0;
}

}  // namespace

// Walks the pairs with first < second in the order (0,1), (0,2), (1,2), (0,3) and so on. With 5
// images (3,4) wraps to (0,1). A self pair such as (2,2) also steps on cleanly, to (0,3), because
// first is then no longer below second. Fewer than two images leave the pair as it was. The second
// image of the new pair becomes the current one.
int SfmWorkspace::NextPair() {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  const int n = ImageCount();
  if (n < 2) return 0;
  auto step = [this, n] {
    if (++currentPair.first >= currentPair.second) {
      currentPair.first = 0;
      if (++currentPair.second >= n) currentPair.second = 1;
    }
  };
  step();
  if (viewOptions.highlightMode == 2) {
    // An unregistered second image rules out its whole row, so the row is skipped at once instead
    // of trying each first image. The limit on tries ends the loop even when no two images are
    // registered.
    for (int k = 0; k < 2 * n; ++k) {
      if (!UsedByModel(*this, currentPair.second)) {
        currentPair.first = 0;
        if (++currentPair.second >= n) currentPair.second = 1;
        continue;
      }
      if (UsedByModel(*this, currentPair.first)) break;
      step();
    }
  }
  currentImage = currentPair.second;
  return currentImage;
}

// Runs through the order of NextPair backwards, but makes the first image of the pair current.
// With 5 images (0,1) goes to (3,4), and (0,3) goes to (1,2).
int SfmWorkspace::PrevPair() {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  const int n = ImageCount();
  if (n < 2) return 0;
  // Enters the row below at its last pair, where first is second - 1. Row 1 is the lowest, so
  // going below it wraps to row n - 1.
  auto back = [this, n] {
    currentPair.second = currentPair.second - 1 <= 0 ? n - 1 : currentPair.second - 1;
    currentPair.first = currentPair.second - 1;
  };
  auto step = [&] {
    if (--currentPair.first < 0) back();
  };
  step();
  if (viewOptions.highlightMode == 2) {
    for (int k = 0; k < 2 * n; ++k) {
      if (!UsedByModel(*this, currentPair.second)) {
        back();
        continue;
      }
      if (UsedByModel(*this, currentPair.first)) break;
      step();
    }
  }
  currentImage = currentPair.first;
  return currentImage;
}

// Wraps to model 0 after the last one, and also gives 0 when there are no models.
void SfmWorkspace::NextModel() {
  const int n = static_cast<int>(models.size());
  currentModel = currentModel + 1 >= n ? 0 : currentModel + 1;
}

void SfmWorkspace::PrevModel() {
  const int n = static_cast<int>(models.size());
  currentModel = currentModel <= 0 ? n - 1 : currentModel - 1;
}

// Pairs the current image with the one sharing the most fInliers. The comparison is strict, so a
// tie goes to the lower index and a pair without inliers is never taken; with no candidate the
// pair stays unchanged. The current image itself does not change.
void SfmWorkspace::SelectBestPartner() {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  int best = -1, bestCount = 0;
  for (int j = 0; j < ImageCount(); ++j) {
    if (j == currentImage) continue;
    // The smaller index goes first, as pairs of different images are kept under (low, high).
    const ImagePair* pair = pairMatrix.Get(std::min(j, currentImage), std::max(j, currentImage));
    if (pair && pair->geometry.fInliers > bestCount) {
      best = j;
      bestCount = pair->geometry.fInliers;
    }
  }
  if (best < 0) return;
  currentPair.first = std::min(best, currentImage);
  currentPair.second = std::max(best, currentImage);
}

// Keeps the previous current image in the pair when it is part of it, and replaces the other one.
// With pair (1,4) and image 1 current, choosing 0 gives (1,0), which is then sorted to (0,1). An
// index out of range or already current changes nothing.
void SfmWorkspace::SetCurrentImage(int a) {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  if (a < 0 || a >= ImageCount() || a == currentImage) return;
  if (currentImage == currentPair.first) {
    currentPair.second = a;
  } else {
    currentPair.first = a;
  }
  if (currentPair.first > currentPair.second) std::swap(currentPair.first, currentPair.second);
  currentImage = a;
}

// Rebuilds modelInliers in two passes: clear the marks first, then set them again from the models.
// Both passes touch just the pairs with at least 100 fInliers, so weaker pairs keep the value they
// had.
void SfmWorkspace::ResetPairModelMarks() {
  const int n = std::min(ImageCount(), pairMatrix.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      ImagePair* pair = pairMatrix.Get(i, j);
      if (pair && pair->geometry.fInliers >= 100) pair->modelInliers = 0;
    }
  }
  for (const auto& model : models) {
    // Pairs are marked among the leading cameras of the list, up to fullPassStartCameras. The
    // limit is cut to the list length because the list may have become shorter than that count.
    const int k = std::min<int>(model->stats.fullPassStartCameras, static_cast<int>(model->cameraList.size()));
    for (int a = 0; a < k; ++a) {
      for (int b = a + 1; b < k; ++b) {
        const int i = model->cameraList[a], j = model->cameraList[b];
        ImagePair* pair = pairMatrix.Get(std::min(i, j), std::max(i, j));
        if (pair && i != j && pair->geometry.fInliers >= 100)
          pair->modelInliers = static_cast<int16_t>(std::min(pair->geometry.fInliers, 32767));
      }
    }
  }
}

// Paints either the images or the points, not both: a nonzero imagesToo sets the display colour of
// the images and returns before the models are reached. rgb must point at three bytes.
void SfmWorkspace::SetUniformColor(int imagesToo, const uint8_t* rgb) {
  if (imagesToo) {
    for (BasicImage* image : images) std::copy(rgb, rgb + 3, image->displayColour);
    return;
  }
  for (auto& model : models) {
    for (ModelPoint& point : model->points) {
      point.r = rgb[0];
      point.g = rgb[1];
      point.b = rgb[2];
    }
  }
}

int SfmWorkspace::CountImages() const {
  int n = 0;
  for (int i = 0; i < ImageCount(); ++i) n += HasValidName(i);
  return n;
}

// An image used by several models counts once, since the test is for a count above zero.
int SfmWorkspace::CountRegisteredImages() const {
  int n = 0;
  for (int32_t c : imageModelCount) n += c > 0;
  return n;
}

// Counts the cameras of the model that no other model uses. It relies on imageModelCount being up
// to date, where such a camera has exactly 1.
int SfmWorkspace::CountExclusiveImages(const SfmModel& model) const {
  int n = 0;
  for (int i : model.cameraList) n += i >= 0 && i < static_cast<int>(imageModelCount.size()) && imageModelCount[i] == 1;
  return n;
}

// The match is exact and case-sensitive, and the lowest index wins. Null gives -1.
int SfmWorkspace::FindImageByName(const char* name) const {
  if (!name) return -1;
  for (int i = 0; i < ImageCount(); ++i) {
    if (std::strcmp(images[i]->name(), name) == 0) return i;
  }
  return -1;
}

// Returns the first image whose name contains the text. An empty text is contained in every name,
// so it finds image 0 when there is one.
int SfmWorkspace::FindImageBySubstring(const char* text) const {
  if (!text) return -1;
  for (int i = 0; i < ImageCount(); ++i) {
    if (std::strstr(images[i]->name(), text)) return i;
  }
  return -1;
}

int SfmWorkspace::FindImageByFileTitle(const char* path) const {
  if (!path) return -1;
  const std::string title = ExtractFileTitle(path);
  // An empty title would find every free slot.
  return title.empty() ? -1 : FindImageByName(title.c_str());
}

int SfmWorkspace::FindImageByPath(const char* path) const {
  if (!path) return -1;
  const std::string full = images[0]->MakeImagePath(path);
  for (int i = 0; i < ImageCount(); ++i) {
    if (images[i]->PathEquals(full)) return i;
  }
  return -1;
}

// Accepts f if it is close to the known focal length of an image in state 2, or else if it lies in
// a wide range set by the larger image side. With a known 1000, values between about 714 and 1429
// pass at once. A miss there is not final: for a side of 2000 pixels, anything from minFocalRatio
// * 2000 to 32000 still passes. A missing image gives 0.
int SfmWorkspace::IsFocalPlausible(int image, double f) const {
  const BasicImage* photo = Image(image);
  if (!photo) return 0;
  const double exif = photo->focalLength;
  if (photo->focalState == 2 && 0.7 * f < exif && exif < 1.4 * f) return 1;
  const double m = std::max(photo->PhotoINFO::width, photo->PhotoINFO::height);
  return f < params.minFocalRatio * m || f > 16 * m ? 0 : 1;
}

// Without multiple models, or once an abort is requested, a start is still possible if the single
// existing model has no cameras yet.
int SfmWorkspace::CanStartModels() const {
  if (params.searchMultipleModels && !TaskAbortRequested) return 1;
  return models.size() == 1 && models[0]->cameraList.empty() ? 1 : 0;
}

// Starts from a fresh FixedCalibration, so nothing of an earlier one survives null or invalid
// text. The result is applied in each case, which is how a failed parse switches the fixed
// calibration off.
void SfmWorkspace::ParseFixedCalibration(const char* text) {
  fixedCalibration = FixedCalibration();
  if (text) {
    if (fixedCalibration.parse_calibration(text, nullptr)) {
      LogPrintf("fx = %f, cx = %f\r\nfy = %f, cy = %f\r\n", static_cast<double>(fixedCalibration.fx),
                static_cast<double>(fixedCalibration.cx), static_cast<double>(fixedCalibration.fy),
                static_cast<double>(fixedCalibration.cy));
    } else {
      LogPrintf("ERROR: invalid calibration was specified\r\n");
    }
  }
  ApplyFixedCalibration();
}

// Passes the state of fixedCalibration on to the images and params. Returns the number of images
// when it is on and 0 when it is off.
int SfmWorkspace::ApplyFixedCalibration() {
  if (fixedCalibration.valid) {
    fixedCalibrationValues[0] = fixedCalibration.fx;
    fixedCalibrationValues[1] = fixedCalibration.cx;
    fixedCalibrationValues[2] = fixedCalibration.fy;
    fixedCalibrationValues[3] = fixedCalibration.cy;
    // The images point at the four values held by the workspace instead of copying them, so this
    // storage must outlive the images, and a change to it reaches them all. The order is fx, cx,
    // fy, cy.
    for (BasicImage* image : images) image->fixedCalibration = fixedCalibrationValues;
    params.fixedFocal = fixedCalibration.fx;
    params.fixedCalibrationOn = 1;
    return ImageCount();
  }
  std::fill(fixedCalibrationValues, fixedCalibrationValues + 4, 0.0);
  for (BasicImage* image : images) {
    image->fixedCalibration = nullptr;
    // The image falls back to a focal length of its own once the shared values no longer apply.
    image->UpdateFocalLength();
  }
  params.fixedFocal = 0;
  params.fixedCalibrationOn = 0;
  return 0;
}

void SfmWorkspace::UpdateThumbnails() {
  for (BasicImage* image : images) {
    image->texturesEnabled = 1;
    // The lock is taken anew for each image, so the render thread can draw between two thumbnails.
    ScopedGLMutex lock(window);
    if (EnsureThumbnailHook) EnsureThumbnailHook(image, 0);
  }
}

// Computes the features of the images and returns the sum of what ComputeFeatures reports. When
// DetectionMode is not 0 it first estimates graphic memory and warns, before any detection starts.
int SfmWorkspace::DetectAllFeatures() {
  if (DetectionMode != 0) {
    int widest = 0, tallest = 0;
    const int limit = GpuMaxDimension / 2;
    for (BasicImage* image : images) {
      const char c = image->name()[0];
      if (image->count > 0 || c == '\0' || c == '?' || c == '*') continue;
      int w = image->PhotoINFO::width, h = image->PhotoINFO::height;
      // Halves the size until both sides fit. With a GpuMaxDimension of 3200 the limit is 1600,
      // and 4000 x 3000 becomes 1000 x 750 in two steps. A limit of 0 turns the halving off.
      while (limit > 0 && (w > limit || h > limit) && w > 0 && h > 0) {
        w /= 2;
        h /= 2;
      }
      widest = std::max(widest, w);
      tallest = std::max(tallest, h);
    }
    if (widest > 0 && tallest > 0) {
      // The largest width and height may come from different images. For 1000 x 750 this gives 274
      // MB. The product is taken in 64 bits because it can exceed an int.
      const int64_t mb = static_cast<int64_t>(widest) * tallest * 384 / (1 << 20);
      LogPrintf("********* WARNING ***********\r\nMore than %dMB of graphic memory may be allocated\r\nunder default "
                "settings. If the program halts here,\r\nadjust parameters to save memory and rerun the task: "
                "\r\nMenu->Tools->Enable GPU->Set Maximum DIM\r\nNote some octaves may be automatically skipped\r\n",
                static_cast<int>(mb));
    }
  }
  int sum = 0;
  for (BasicImage* image : images) sum += image->ComputeFeatures();
  if (sum > 0 && DetectionMode != 0) SetDetectionMode(-2, nullptr);
  return sum;
}

// Verifies pairs again from their stored matches. A nonzero all includes the pairs that already
// have pose inliers; otherwise these are left alone. Blocks until the pairs are processed and the
// records are written.
void SfmWorkspace::UpdatePairwiseGeometry(int all) {
  FeatureSettings& settings = GetFeatureSettings();
  const int threads = params.multiThreadedMatching && platform::ProcessorCount() > 1
                          ? std::max<int>(settings.cpuMatchThreadCount, 1)
                          : 0;
  if (settings.asynchronousWrite) RecordSaver::Start();
  const float ratio = EssentialRatioThreshold, poseError = PoseErrorThreshold;
  // Both thresholds are globals, replaced for this run and put back below.
  EssentialRatioThreshold = 0.01f;
  PoseErrorThreshold = 10000.0f;
  {
    MatchingPool pool(threads);
    const int n = std::min(ImageCount(), pairMatrix.size());
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        ImagePair* pair = pairMatrix.Get(i, j);
        // At least 25 putative matches are needed, so a pair with 24 is skipped.
        if (!pair || pair->putativeCount <= 24 || (!all && pair->geometry.poseInliers > 0)) continue;
        const float f = params.fixedCalibrationOn ? params.fixedFocal : 0.0f;
        // A focal length of 0 leaves the choice to the verification, which then uses that of the
        // image itself.
        pair->geometry.focal1 = pair->geometry.focal2 = f;
        pool.Enqueue(pair, kPairReverify);
      }
    }
    // The queue must be empty before the thresholds are restored, or the remaining pairs would be
    // verified under the old values.
    pool.WaitIdle();
  }
  EssentialRatioThreshold = ratio;
  PoseErrorThreshold = poseError;
  RecordSaver::WaitAll();
}

// Picks which images may have textures, loads the pixel data of images marked as changed, then
// clears the marks. The budget applies just with a window and more images than it allows. In the
// reduced data mode it returns at once and the marks stay set.
void SfmWorkspace::LoadPixelData() {
  if (params.lessVisualizationData) {
    LogPrintf("**************************************\r\nPixel data is not loaded in this mode. To \r\nmanually update "
              "point color after reconstruction, \r\n[Menu->SfM->More Functions->Update Point Color]\r\nTo manually "
              "update all the image thumbnails,  \r\n[Menu->SfM->More Functions->Update "
              "Thumbnails]\r\n**************************************\r\n");
    return;
  }
  const int n = ImageCount();
  const int budget = params.visualDataBudget;
  if (window && n > budget) {
    if (!TaskAbortRequested)
      LogPrintf("**************************************\r\nMore than %d images loaded. Some pixel data and\r\nthumbnails "
                "will be skipped to save graphic memory!\r\nTo manually update point color after reconstruction, "
                "\r\n[Menu->SfM->More Functions->Update Point Color]\r\nTo manually update all the image thumbnails,  "
                "\r\n[Menu->SfM->More Functions->Update Thumbnails]\r\n**************************************\r\n",
                budget);
    int counted = 0;
    std::vector<int> candidates;
    for (int i = 0; i < n; ++i) {
      BasicImage* image = images[i];
      if (HoldsTextureOrList(*image)) {
        ++counted;
        continue;
      }
      // Textures are off by default here; the draw below turns them on again for the chosen
      // candidates.
      image->texturesEnabled = 0;
      if (!image->pixelsChanged) {
        ++counted;
      } else {
        candidates.push_back(i);
      }
    }
    // Uniform without replacement: a 30-bit draw reaches every candidate.
    for (size_t k = 0; counted < budget && k < candidates.size(); ++k) {
      const uint32_t draw = static_cast<uint32_t>(platform::Rand15()) << 15 | static_cast<uint32_t>(platform::Rand15());
      // Positions before k are already drawn, so the pick comes from the rest and no image is
      // chosen twice. With 800 candidates and k = 2 it lies between 2 and 799.
      const size_t pick = k + draw % (candidates.size() - k);
      std::swap(candidates[k], candidates[pick]);
      BasicImage* image = Image(candidates[k]);
      if (!image) continue;
      image->texturesEnabled = 1;
      ++counted;
    }
  }
  if (window && n > 30 && !TaskAbortRequested)
    LogPrintf("**************************************\r\nChange the number of pixel-loaded images by \r\nmodifying "
              "param_visual_data_budget in vi.var\r\nUse the PAUSE button to skip the pixel "
              "loading\r\n**************************************\r\n");
  LogPrintf("Loading image pixel data ...");
  // Log output is held back while loading so that "done" follows on the same line. The count must
  // be lowered again, and an abort just ends the loop, so it still gets there.
  ++LogQuietCount;
  int enabled = 0;
  for (int i = 0; i < n && !TaskAbortRequested; ++i) {
    BasicImage* image = images[i];
    if (!image->pixelsChanged) continue;
    image->UpdateFeatureColours();
    // Refreshes the view at the 9th, 19th, 29th image and so on, counting images with textures
    // enabled.
    if (image->texturesEnabled && ++enabled % 10 == 9) PostRefresh();
  }
  --LogQuietCount;
  LogPrintf("done\r\n");
  // This runs after an abort too, so images that were not reached also lose their mark.
  for (BasicImage* image : images) {
    image->pixelsChanged = 0;
    if (!HoldsTextureOrList(*image)) image->texturesEnabled = 0;
  }
}

}  // namespace marovane
