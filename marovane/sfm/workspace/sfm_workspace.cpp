// Construction, pair records, images, models and browsing of the
// workspace; housekeeping is in workspace_browsing.cpp, memory reports in
// workspace_reports.cpp.
#include "marovane/sfm/workspace/sfm_workspace.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "marovane/features/estimators/epipolar_ransac.h"
#include "marovane/features/base/log.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/matching_pool.h"
#include "marovane/features/pairs/record_saver.h"

namespace marovane {

namespace {

// A slot is free when it holds no image, or an image whose name is empty or starts with '?'. A "*"
// placeholder is not free, so AddImage leaves it alone.
bool IsFreeName(const BasicImage* image) {
  return !image || image->name()[0] == '\0' || image->name()[0] == '?';
}

}  // namespace

// Images 0 and 1 exist from the start, with their record in cell (0, 1). Clear cuts the list back
// to these two and resets them in place, so code may count on at least two images.
SfmWorkspace::SfmWorkspace() : pairMatrix(kInitialMatrixSize) {
  sceneGraph.Clear();
  imageModelCount = {0, 0};
  images.push_back(NewImage());
  images.push_back(NewImage());
  for (int i = 0; i < 2; ++i) images[i]->index = i;
  *pairMatrix.Cell(0, 1) = new ImagePair(images[0], images[1]);
  // There is one model from here on: Clear keeps the first and DeleteModel resets the last one
  // instead of erasing it, so an index of 0 always finds a model.
  models.push_back(NewModel());
  params.Load(nullptr);
  WarmUpSolvers();
}

SfmWorkspace::~SfmWorkspace() {
  // Queued records read their images; models and records go before images.
  WaitForRecordSaver();
  models.clear();
  // Records sit in the upper triangle (i <= j) only, so this walk meets each one once. The
  // diagonal is included because SelectSelfPair creates records of an image with itself.
  for (int i = 0; i < pairMatrix.size(); ++i) {
    for (int j = i; j < pairMatrix.size(); ++j) {
      ImagePair** cell = pairMatrix.Cell(i, j);
      delete *cell;
      *cell = nullptr;
    }
  }
  pairMatrix.Free();
  for (BasicImage* image : images) delete image;
  images.clear();
}

// The model is given the addresses of the workspace's own image list, matrix, counts and
// parameters, not copies, so it must not outlive the workspace.
std::unique_ptr<SfmModel> SfmWorkspace::NewModel() {
  auto model = std::make_unique<SfmModel>(&images, &pairMatrix, &imageModelCount, &params);
  model->Reset();
  return model;
}

BasicImage* SfmWorkspace::NewImage() {
  auto* image = new BasicImage(window, false, false);
  // All images point at the one ratio in params, so a change there reaches every image at once.
  image->focalRatio = &params.focalRatioCopy;
  return image;
}

void SfmWorkspace::WaitForRecordSaver() { RecordSaver::WaitAll(); }

// Placeholders named "*" do count as valid here, which is why CreatePair and LoadImagePairs test
// for the '*' separately.
bool SfmWorkspace::HasValidName(int index) const { return !IsFreeName(Image(index)); }

// Images made before the window existed get their context here; later ones take it from window in
// NewImage. A null context detaches the images but leaves the view options as they are.
int SfmWorkspace::AttachWindow(GLContext* context) {
  window = context;
  for (BasicImage* image : images) image->glContext = context;
  if (context) viewOptions.singleModelView = 1;
  return ImageCount();
}

void SfmWorkspace::PostRefresh() {
  if (window) window->PostRedraw();
}

// Only zeroes the handles and makes no GL call to release them. The cache list is emptied too,
// since its entries stand for images with a full texture.
void SfmWorkspace::ForgetGLResources() {
  for (BasicImage* image : images) image->fullTexture = image->thumbnailTexture = image->featureList = 0;
  textureCache.clear();
}

// ---------------------------------------------------------------------------
// Pair records

ImagePair* SfmWorkspace::CreatePair(int i, int j) {
  // The cell is overwritten without a look at its old content, so the caller must have found it
  // empty, as GetPair does. The indices must be valid and in order.
  auto* pair = new ImagePair(images[i], images[j]);
  // Placeholders ("*") have no match file.
  if (HasValidName(i) && HasValidName(j) && images[i]->name()[0] != '*' && images[j]->name()[0] != '*') {
    MatchFile file(images[i]->path);
    pair->LoadGeometry(file);
  }
  // The match file has been read by now, so the render thread waits only for the pointer to be
  // stored, not for the disk.
  ScopedGLMutex lock(window);
  *pairMatrix.Cell(i, j) = pair;
  return pair;
}

// Takes no lock itself; the caller must hold it, since the render thread may be using the record.
// The permanent record is left in place.
void SfmWorkspace::DeletePairRecord(int i, int j) {
  ImagePair** cell = pairMatrix.Cell(i, j);
  if (!cell || !*cell || *cell == PermanentPair()) return;
  ImagePair* pair = *cell;
  *cell = nullptr;
  delete pair;
}

// Creates a missing record on demand and loads its geometry. Indices out of range or out of order
// give the permanent record: GetPair(5, 3) does not find the record of 3 and 5, so callers sort
// the two first.
ImagePair* SfmWorkspace::GetPair(int i, int j) {
  // The matrix grows with every image, so its size bounds nothing the image
  // list does not; both are checked all the same.
  if (i < 0 || j < i || j >= ImageCount() || !pairMatrix.Cell(i, j)) return PermanentPair();
  if (ImagePair* pair = *pairMatrix.Cell(i, j)) return pair;
  return CreatePair(i, j);
}

// Looks up every other named image in this image's match file and refills the records found there.
// The image must already be in the list, have its matrix cells and have its features loaded,
// because the file is checked against its feature count.
void SfmWorkspace::LoadImagePairs(int index, int dropMissing, const std::vector<uint8_t>* mask) {
  BasicImage* image = Image(index);
  if (!image || image->name()[0] == '\0' || image->name()[0] == '*' || image->name()[0] == '?') return;
  if (params.skipMatchLoading) return;
  MatchFile file;
  if (!file.Open(image->path, 0)) return;
  file.CheckFeatureCount(image->count);
  // Tested again because the feature count check can leave the file closed.
  if (!file.IsOpen()) return;
  if (params.lessVisualizationData) dropMissing = 1;

  std::vector<std::pair<int, int>> found;  // (offset, image)
  // An existing record is cleared and refilled rather than replaced, so pointers to it stay valid.
  // The lock is taken per record, which lets the render thread in between two of them.
  auto reload = [&](int other) {
    const int lo = std::min(index, other), hi = std::max(index, other);
    ScopedGLMutex lock(window);
    ImagePair** cell = pairMatrix.Cell(lo, hi);
    if (!cell) return;
    if (*cell) {
      (*cell)->ClearGeometry();
    } else {
      *cell = new ImagePair(images[lo], images[hi]);
    }
    (*cell)->LoadGeometry(file);
  };
  for (int i = 0; i < ImageCount(); ++i) {
    if (i == index || !HasValidName(i)) continue;
    // The mask restricts only images after this one. With index 3 and a mask of 5 entries, image 2
    // is always looked up, image 4 only if its entry is non-zero, and image 6 is skipped.
    if (mask && i > index && (i >= static_cast<int>(mask->size()) || (*mask)[i] == 0)) continue;
    const int offset = file.GetRecordOffset(images[i]->path);
    if (offset < 1) {
      const int lo = std::min(index, i), hi = std::max(index, i);
      ImagePair* pair = pairMatrix.Get(lo, hi);
      // Without dropMissing, a record in memory stays even though the file has no entry for it.
      if (pair && dropMissing && pair != PermanentPair()) {
        ScopedGLMutex lock(window);
        DeletePairRecord(lo, hi);
      }
    } else if (params.pairsInFileOrder) {
      found.emplace_back(offset, i);
    } else {
      reload(i);
    }
  }
  // Reading by ascending offset goes through the file in one direction: entries (900, 2) and (100,
  // 5) load image 5 first.
  std::stable_sort(found.begin(), found.end(),
                   [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
  for (const auto& entry : found) reload(entry.second);
  file.Close();
}

// Reuses two images named "virtual" if there are two, and otherwise adds one or two placeholders.
// AddImage and GetPair take the same lock again while it is held here, so it has to allow nesting
// within a thread.
ImagePair* SfmWorkspace::GetVirtualPair() {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  int first = -1;
  for (int i = 0; i < ImageCount(); ++i) {
    if (std::strcmp(images[i]->name(), "virtual") == 0) {
      first = i;
      break;
    }
  }
  if (first >= 0) {
    SetCurrentImage(first);
    for (int j = first + 1; j < ImageCount(); ++j) {
      if (std::strcmp(images[j]->name(), "virtual") == 0) {
        currentImage = currentPair.first = first;
        currentPair.second = j;
        return GetPair(first, j);
      }
    }
  }
  // AddImage makes the slot it used the current image, which is how the new placeholder is found.
  // The "*" path then marks the slot as taken, so a second call gets another one.
  auto addPlaceholder = [this] {
    AddImage(nullptr, nullptr, 0);
    images[currentImage]->SetPath("*");
  };
  if (first >= 0) {
    addPlaceholder();
    // The placeholder may have gone into a free slot below first, so the two are sorted for
    // GetPair.
    currentPair.first = std::min(first, currentImage);
    currentPair.second = std::max(first, currentImage);
    return GetPair(currentPair.first, currentPair.second);
  }
  addPlaceholder();
  addPlaceholder();
  return GetPair(currentPair.first, currentPair.second);
}

ImagePair* SfmWorkspace::SelectSelfPair() {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  if (!Image(currentImage)) return PermanentPair();
  currentPair.first = currentPair.second = currentImage;
  return GetPair(currentImage, currentImage);
}

// ---------------------------------------------------------------------------
// Images

void SfmWorkspace::GrowPairMatrix() {
  // Must run after the new image is appended: count is then that image's index. The matrix doubles
  // below 200 and grows by 200 from there: index 150 in a full matrix of 150 gives 300, index 400
  // in one of 400 gives 600. The later max with count + 1 covers a count of 0, where doubling
  // gives nothing.
  const int count = ImageCount() - 1;  // slots before the appended one
  if (count < pairMatrix.size()) return;
  const int size = count < 200 ? count + count : count + 200;
  pairMatrix.Grow(std::max(size, count + 1), nullptr);
}

// A null path leaves an image with nothing loaded, which is what the placeholders need.
void SfmWorkspace::LoadImageFiles(BasicImage& image, const char* path, const char* featurePath, int flag) {
  image.focalRatio = &params.focalRatioCopy;
  if (!path) return;
  // Without a feature path the image's own ".sift" file is read.
  const std::string features = featurePath ? featurePath : image.MakeFeaturePath(path);
  if (params.lessVisualizationData) {
    image.LoadImageAndLocations(path, features.c_str());
  } else {
    image.LoadImageAndFeatures(path, features.c_str(), flag == 0 ? 24 : 0);
  }
  if (fixedCalibration.valid) image.fixedCalibration = fixedCalibrationValues;
}

// Fills the first free slot, and appends only when there is none, so indices of deleted images
// come back into use. The image becomes the current one and part of the current pair.
int SfmWorkspace::AddImage(const char* path, const char* featurePath, int flag) {
  for (int i = 0; i < ImageCount(); ++i) {
    if (!IsFreeName(images[i])) continue;
    {
      ScopedGLMutex lock(window);  // the render thread draws the current image and pair
      // Keeps the smaller index first. From pair (2, 5), slot 3 gives (3, 5), slot 7 gives (5, 7),
      // and slot 5 leaves (2, 5).
      currentPair.first = i == currentPair.second ? currentPair.first : std::min(i, currentPair.second);
      currentPair.second = std::max(currentPair.second, i);
      currentImage = i;
    }
    ReplaceImage(i, path, featurePath, flag);
    imageModelCount[i] = 0;
    return i;
  }
  BasicImage* image = NewImage();
  // Loading happens before the image joins the list, so the render thread neither sees it half
  // loaded nor waits for the disk.
  LoadImageFiles(*image, path, featurePath, flag);
  const int count = ImageCount();
  {
    ScopedGLMutex lock(window);
    // The list and the matrix change under one lock, so the render thread does not find an image
    // without matrix cells.
    images.push_back(image);
    GrowPairMatrix();
  }
  image->index = count;
  // Comes after the append, since it reads the image through its index and stores records in the
  // new cells.
  LoadImagePairs(count, flag, nullptr);
  {
    ScopedGLMutex lock(window);
    // The image that was current becomes the partner: with 4 current and 9 new, the pair is (4,
    // 9). The order holds because the new index is the highest.
    currentPair.first = currentImage;
    currentImage = currentPair.second = count;
  }
  imageModelCount.resize(count + 1);
  imageModelCount[count] = 0;
  return count;
}

void SfmWorkspace::ReplaceImage(int index, const char* path, const char* featurePath, int flag) {
  // A path whose file title is already in the workspace is not loaded a second time; the slot then
  // stays as it was.
  if (!path || !Image(index) || FindImageByFileTitle(path) >= 0) return;
  // Takes the old image out of the models and clears its records before new features arrive,
  // because both refer to the old feature indices. For a free slot it returns at once.
  DeleteImage(index, 1, -1);
  BasicImage& image = *images[index];
  if (featurePath) {
    LoadImageFiles(image, path, featurePath, flag);
  } else {
    image.focalRatio = &params.focalRatioCopy;
    image.OpenImage(path, flag == 0 ? 24 : 0);
    if (fixedCalibration.valid) image.fixedCalibration = fixedCalibrationValues;
  }
  image.index = index;
  LoadImagePairs(index, flag, nullptr);
}

// The slot itself stays, so the indices of the other images do not shift. With whole set the image
// leaves every model and is reset; otherwise it only loses its camera in the given model.
void SfmWorkspace::DeleteImage(int index, int whole, int model) {
  if (!HasValidName(index)) return;
  // Waits before taking the lock, so the render thread is not held up while queued records are
  // written.
  WaitForRecordSaver();
  {
    ScopedGLMutex lock(window);
    if (whole) {
      for (auto& m : models) {
        // Cameras are removed before the reset, while the image still has the feature count tested
        // here.
        if (images[index]->count > 0) m->RemoveCamera(index);
      }
      images[index]->Reset();
      for (int i = 0; i < ImageCount(); ++i) {
        ImagePair* pair = pairMatrix.Get(std::min(i, index), std::max(i, index));
        // The records are emptied, not deleted, and are refilled when the slot gets a new image.
        if (pair) pair->ClearGeometry();
      }
    } else if (model >= 0 && model < static_cast<int>(models.size()) && models[model]->HasCamera(index)) {
      models[model]->RemoveCamera(index);
      models[model]->ComputeExtent(false);
    }
  }
  RecountImageModels();
}

// A missing or empty list, or one whose first entry is out of range, means the current image.
// Otherwise entries are handled up to the first invalid one, and each handled entry is set to -1.
void SfmWorkspace::DeleteSelection(int whole, int* list, int count) {
  if (!list || count <= 0 || list[0] < 0 || list[0] >= ImageCount()) {
    DeleteImage(currentImage, whole, currentModel);
    ScopedGLMutex lock(window);
    // The sum of the pair minus the current index is the other image: with pair (3, 7) and 7
    // current, 3 becomes current.
    currentImage = currentPair.first + currentPair.second - currentImage;
  } else {
    for (int k = 0; k < count; ++k) {
      const int index = list[k];
      if (index < 0 || index >= ImageCount()) break;
      DeleteImage(index, whole, currentModel);
      list[k] = -1;
    }
  }
  // A model with one point slot or none is treated as empty, here and in ImageCounts.
  if (CurrentModel()->pointSlots <= 1) DeleteModel(currentModel);
  PostRefresh();
}

void SfmWorkspace::DeleteRegisteredImages() {
  RecountImageModels();
  for (int i = 0; i < ImageCount(); ++i) {
    if (i < static_cast<int>(imageModelCount.size()) && imageModelCount[i] > 0) DeleteImage(i, 1, -1);
  }
  PostRefresh();
}

void SfmWorkspace::DeleteUnregisteredImages() {
  RecountImageModels();
  for (int i = 0; i < ImageCount(); ++i) {
    // Free slots are in no model either, but DeleteImage returns for them. Placeholders named "*"
    // do get deleted.
    if (i < static_cast<int>(imageModelCount.size()) && imageModelCount[i] == 0) DeleteImage(i, 1, -1);
  }
}

void SfmWorkspace::FreeDescriptors() {
  for (BasicImage* image : images) image->descriptors.reset();
}

// Records and surplus models go before the images they refer to. The first two images, the first
// model and the permanent record are reset in place, so pointers to them stay valid.
void SfmWorkspace::Clear() {
  WaitForRecordSaver();
  {
    ScopedGLMutex lock(window);
    ImagePair* permanent = PermanentPair();
    for (int i = 0; i < pairMatrix.size(); ++i) {
      for (int j = i; j < pairMatrix.size(); ++j) {
        ImagePair** cell = pairMatrix.Cell(i, j);
        if (*cell && *cell != permanent) {
          delete *cell;
          *cell = nullptr;
        }
      }
    }
    models.resize(1);
    for (size_t i = 2; i < images.size(); ++i) delete images[i];
    images.resize(2);
    imageModelCount = {0, 0};
    currentImage = 0;
    currentPair = {0, 1};
    currentModel = 0;
    initPair = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      images[i]->Reset();
      images[i]->index = i;
    }
    // The walk over the matrix skipped this record, so its geometry, match buffers and inliers are
    // emptied here.
    permanent->ResetGeometry();
    permanent->FreeMatchBuffers();
    permanent->inliers.Release();
    models[0]->Reset();
    textureCache.clear();
  }
  viewOptions.viewSwitch15 = 1;
  ParseFixedCalibration(nullptr);
  pickedControlPoint = -1;
  gcps.clear();
}

void SfmWorkspace::SetFixedCalibration(const char* text) {
  ParseFixedCalibration(text);
  if (params.fixedCalibrationOn) {
    for (auto& model : models) model->ApplyFixedFocal();
  } else {
    ApplyFixedCalibration();
  }
}

// ---------------------------------------------------------------------------
// Models

void SfmWorkspace::DeleteModel(int index) {
  if (index < 0 || index >= static_cast<int>(models.size())) return;
  {
    ScopedGLMutex lock(window);
    if (models.size() >= 2) {
      // The model is moved out first and destroyed only once the list and currentModel are valid
      // again.
      std::unique_ptr<SfmModel> gone = std::move(models[index]);
      models.erase(models.begin() + index);
      // Only cuts the index to the range; it does not follow a model that moved down. With three
      // models and 2 current, deleting one gives 1.
      currentModel = std::min<int>(currentModel, static_cast<int>(models.size()) - 1);
      gone.reset();
    } else {
      models[0]->Reset();
    }
  }
  RecountImageModels();
  PostRefresh();
}

void SfmWorkspace::DeleteOneModel(int others) {
  if (others == 0) {
    DeleteModel(currentModel);
    return;
  }
  // Deleting the front model currentModel times brings the current one to index 0, and the next
  // loop removes all behind it. With four models and 2 current, the old 0 and 1 go, then the old
  // 3. The count is copied to k because DeleteModel can change currentModel.
  for (int k = currentModel; k > 0; --k) DeleteModel(0);
  while (models.size() > 1) DeleteModel(1);
}

void SfmWorkspace::DeleteAllModels() {
  currentModel = 0;
  // Runs from the back, so erasing does not shift the models still to come; the last call finds a
  // single model and resets it.
  for (int k = static_cast<int>(models.size()) - 1; k >= 0; --k) DeleteModel(k);
}

void SfmWorkspace::DeleteSmallModels() {
  RecountImageModels();
  // With 31 registered images a model with 2 exclusive ones is deleted; with 30 it stays.
  const int threshold = CountRegisteredImages() > 30 ? 3 : 2;
  int deleted = 0;
  for (int k = static_cast<int>(models.size()) - 1; k >= 0; --k) {
    if (k >= static_cast<int>(models.size())) continue;
    if (CountExclusiveImages(*models[k]) < threshold) {
      DeleteModel(k);
      // Fresh counts let the next model be judged against the models that remain, not against
      // deleted ones.
      RecountImageModels();
      ++deleted;
    }
  }
  ResetModelImageMarks();
  if (deleted > 0) LogPrintf("NOTE: %d small models are delted\r\n", deleted);
}

// Rebuilds the counts from scratch, so it also brings the list to the length of the image list.
void SfmWorkspace::RecountImageModels() {
  imageModelCount.assign(images.size(), 0);
  for (const auto& model : models) {
    for (int i = 0; i < ImageCount(); ++i) imageModelCount[i] += model->HasCamera(i) ? 1 : 0;
  }
}

void SfmWorkspace::ResetModelImageMarks() {
  for (auto& model : models) model->imageFlag.assign(images.size(), 0);
}

// ---------------------------------------------------------------------------
// Browsing and views

namespace {

// In single-model view an empty model lets every image count, so browsing still works before
// anything is reconstructed.
bool ImageCounts(const SfmWorkspace& w, int i) {
  if (!w.viewOptions.singleModelView) return i < static_cast<int>(w.imageModelCount.size()) && w.imageModelCount[i] >= 1;
  const SfmModel& model = *w.CurrentModel();
  return model.pointSlots <= 1 || model.HasCamera(i);
}

}  // namespace

void SfmWorkspace::NextImage() {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  const int n = ImageCount();
  // At most n steps, so if no image counts the walk ends where it began: from 1 of 3 images it
  // visits 2, 0 and 1.
  for (int step = 0; step < n; ++step) {
    currentImage = currentImage + 1 >= n ? 0 : currentImage + 1;
    currentPair = currentImage == 0 ? IndexPair{0, 1} : IndexPair{0, currentImage};
    if (viewOptions.highlightMode != 1 || ImageCounts(*this, currentImage)) break;
  }
}

void SfmWorkspace::PrevImage() {
  ScopedGLMutex lock(window);  // the render thread draws the current image and pair
  const int n = ImageCount();
  for (int step = 0; step < n; ++step) {
    currentImage = currentImage <= 0 ? n - 1 : currentImage - 1;
    // Pairs the image with the one before it, so 5 gives (4, 5), whereas NextImage pairs with
    // image 0. Image 0 has none before it and takes (0, 1).
    currentPair = currentImage == 0 ? IndexPair{0, 1} : IndexPair{currentImage - 1, currentImage};
    if (viewOptions.highlightMode != 1 || ImageCounts(*this, currentImage)) break;
  }
}

void SfmWorkspace::SetInitializationPair() {
  if (currentPair.second < 0 || currentPair.first < 0 || currentPair.first == currentPair.second) return;
  if (!Image(currentPair.first) || !Image(currentPair.second)) return;
  initPair = currentPair;
  LogPrintf("Set initialization pair for the next model:\r\n%d[%s] and %d[%s]\r\n", initPair.first,
            images[initPair.first]->name(), initPair.second, images[initPair.second]->name());
  // May create the record and load it from the match file. The pair stays chosen even if it has no
  // pose inliers; that only prints a note.
  ImagePair* pair = GetPair(initPair.first, initPair.second);
  LogPrintf("Number of putative matches = %d\r\n", pair->putativeCount);
  LogPrintf("Number of inlier matches = %d\r\n", pair->geometry.fInliers);
  if (pair->geometry.poseInliers == 0) LogPrintf("Ooops, two-View Reconstruction is missing\r\n");
}

// Appends to out without clearing it. In single-model view the order is that of the camera list,
// or all named images if it is empty; otherwise images in some model come first and the rest
// follow, each group by index.
void SfmWorkspace::ListDisplayImages(std::vector<BasicImage*>& out) const {
  const SfmModel& model = *CurrentModel();
  if (viewOptions.singleModelView) {
    if (!model.cameraList.empty()) {
      for (int i : model.cameraList) {
        if (Image(i)) out.push_back(images[i]);
      }
    } else {
      for (int i = 0; i < ImageCount(); ++i) {
        if (HasValidName(i)) out.push_back(images[i]);
      }
    }
    return;
  }
  // The count list can be shorter than the image list while AddImage is at work; a missing entry
  // counts as 0.
  auto count = [this](int i) { return i < static_cast<int>(imageModelCount.size()) ? imageModelCount[i] : 0; };
  for (int i = 0; i < ImageCount(); ++i) {
    if (HasValidName(i) && count(i) > 0) out.push_back(images[i]);
  }
  for (int i = 0; i < ImageCount(); ++i) {
    if (HasValidName(i) && count(i) < 1) out.push_back(images[i]);
  }
}

void SfmWorkspace::ListMatchedImages(std::vector<int>& out) const {
  const int other = currentPair.first + currentPair.second - currentImage;
  auto strong = [this](int a, int b) {
    if (a == b) return false;
    // Reads the matrix directly, because GetPair would create a record for every pair asked about.
    const ImagePair* pair = pairMatrix.Get(std::min(a, b), std::max(a, b));
    return pair && pair->geometry.fInliers >= params.pairInlierMin;
  };
  for (int i = 0; i < ImageCount(); ++i) {
    if (i == currentImage) continue;
    if (strong(i, currentImage) || (viewOptions.highlightMode == 2 && strong(i, other))) out.push_back(i);
  }
}

// Without a camera k is left untouched. With one, k is filled, but the result is still false when
// both coefficients are zero.
bool SfmWorkspace::GetCurrentDistortion(double* k) const {
  const SfmModel& model = *CurrentModel();
  if (!model.HasCamera(currentImage) || currentImage >= static_cast<int>(model.cameras.size())) return false;
  const ModelCamera& camera = model.cameras[currentImage];
  k[0] = camera.radial[0];
  k[1] = camera.radial[1];
  return k[0] != 0 || k[1] != 0;
}

bool SfmWorkspace::GetCurrentViewRotation(double* r) const {
  const SfmModel& model = *CurrentModel();
  if (!model.HasCamera(currentImage) || currentImage >= static_cast<int>(model.cameras.size())) return false;
  const double* R = model.cameras[currentImage].R;
  const double d[3] = {1, -1, -1};
  for (int row = 0; row < 3; ++row) {
    // Takes the transpose of R, which is its inverse, and flips the y and z axes on both sides.
    // Element (0, 1) becomes -R[3], while (1, 2) becomes R[7], as its two signs cancel.
    for (int col = 0; col < 3; ++col) r[3 * row + col] = d[row] * R[3 * col + row] * d[col];
  }
  return true;
}

void SfmWorkspace::PrintCurrentImageInfo() const {
  if (!HasValidName(currentImage)) return;
  const BasicImage& image = *images[currentImage];
  LogPrintf("\r\n%s\r\n[%d x %d] [F0 = %.0f%c][%d]\r\n", image.name(), image.PhotoINFO::width,
            image.PhotoINFO::height, static_cast<double>(image.focalLength), image.focalState == 2 ? 'x' : ' ',
            image.count);
  for (const auto& model : models) {
    if (!model->HasCamera(currentImage) || currentImage >= static_cast<int>(model->cameras.size())) continue;
    const ModelCamera& camera = model->cameras[currentImage];
    // The coefficient is scaled by the focal length squared to give a readable number: 1e-8 at a
    // focal length of 1600 prints as 0.026 instead of 0.000.
    LogPrintf("F = %.0f, D = [%.3f -> %d] < [%d]\r\n", camera.focal, camera.radial[0] * camera.focal * camera.focal,
              model->CornerDistortion(currentImage), model->CountImageProjections(currentImage));
  }
}

// Keeps the most recently shown images at the front. With cache 4, 1, 7 and images 1 and 9 shown,
// the list becomes 9, 1, 4, 7, and entries beyond the limit lose their full texture.
void SfmWorkspace::UpdateTextureCache() {
  for (int i = 0; i < ImageCount(); ++i) {
    if (!images[i]->shown) continue;
    images[i]->shown = 0;
    auto it = std::find(textureCache.begin(), textureCache.end(), i);
    if (it != textureCache.end()) textureCache.erase(it);
    textureCache.insert(textureCache.begin(), i);
  }
  if (static_cast<int>(textureCache.size()) <= kTextureCacheSize) return;
  {
    ScopedGLContext gl(window);
    for (size_t k = kTextureCacheSize; k < textureCache.size(); ++k) {
      // A cached index may no longer have an image, so it is looked up and checked.
      BasicImage* image = Image(textureCache[k]);
      if (image && FreeFullTextureHook) FreeFullTextureHook(image);
    }
  }
  // The list is cut only after the loop, which needs the surplus entries to know what to free.
  textureCache.resize(kTextureCacheSize);
}

}  // namespace marovane
