// The workspace's NVM files: saving all models or one, each model apart, the
// current pair, and loading NVM files, image lists and single images back;
// the open command's dispatcher and the image pruning of a replacing load.
// Runs on the task thread (or the caller's thread without a window). Names
// in a file resolve against the file's folder; the working directory never
// changes.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/sfm/io/nvm_file.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/file_system.h"

namespace marovane {

namespace {

// Null, an empty name and a leading '?' mean no image. A leading '*' still passes: LoadNvmModels
// gives that name to a slot it holds back, which has to look taken.
bool HoldsImage(const BasicImage* image) { return image && image->name()[0] != 0 && image->name()[0] != '?'; }

bool HoldsRealImage(const BasicImage* image) { return HoldsImage(image) && image->name()[0] != '*'; }

std::string FolderOf(const std::string& absolutePath) {
  std::string folder = absolutePath;
  TruncateToFolder(folder);
  return folder;
}

// A name of a file made a path: quotes back to blanks, '\\' to '/', against
// the file's folder, ".jpg" when it has no image extension. Returns the
// feature path.
std::string CompleteName(const BasicImage& any, std::string_view word, const std::string& folder,
                         std::string* path) {
  std::string name(word);
  NormalizePathChars(name);
  *path = platform::AbsolutePath(name, folder);
  // Runs last, since the feature path has to follow the completed image path. Callers pass
  // *images[0], so the image list must have a slot even before anything is loaded.
  return any.MakeImageAndFeaturePaths(*path);
}

std::string LowerExtension(const std::string& path) {
  const char* ext = GetFileExtension(FindFileName(path.c_str()));
  std::string out = ext ? ext : "";
  // std::tolower is undefined for negative values, so a byte above 127 goes through unsigned char
  // first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The whole text is built before the target is opened, and ReplacingFile puts it in place only at
// Commit, so a failed write leaves the old file. The dense PLY files come after that: if one
// fails, the result is false although the NVM file has been replaced.
bool SfmWorkspace::SaveNvm(const std::string& path, NvmSaveKind kind) {
  const std::string absolute = platform::AbsolutePath(path);
  LogPrintf("Save to %s ...\r\n", window ? FindFileName(absolute.c_str()) : absolute.c_str());
  NvmSaveInput input;
  input.kind = kind;
  for (const auto& model : models) input.models.push_back(model.get());
  input.currentModel = currentModel;
  input.images = &images;
  input.imageModelCount = &imageModelCount;
  input.fixedCalibration = params.fixedCalibrationOn ? &fixedCalibration : nullptr;
  const NvmSaveText text = BuildNvmText(input, absolute);
  ReplacingFile file(absolute);
  if (!(file.Open() && file.Write(text.models) && file.Write(text.trailer) && file.Commit())) {
    LogPrintf("ERROR: unable to write %s\r\n", absolute.c_str());
    return false;
  }
  LogPrintf("done\r\n");
  bool ok = true;
  // The index is the model's position in the saved file, not in the workspace: the second model
  // saved alone as part2.nvm gets part2.0.ply. &= still saves the rest after one fails.
  for (const auto& [model, index] : text.densePly) ok &= model->SavePly(NvmPlyPath(absolute, index), true, true);
  return ok;
}

// With several models, part.nvm becomes part1.nvm, part2.nvm and so on, plus part-x.nvm for the
// images in no model; a single model keeps the given name. One failed file does not stop the
// others. SelectedModel follows currentModel, so the loop moves it and leaves the last model
// selected.
bool SfmWorkspace::SaveSeparateModels(const std::string& path) {
  if (models.size() == 1) return SaveNvm(path, NvmSaveKind::SelectedModel);
  std::string base = path;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".nvm") == 0) base.resize(base.size() - 4);
  bool ok = true;
  for (size_t i = 0; i < models.size(); ++i) {
    currentModel = static_cast<int>(i);
    ok &= SaveNvm(base + std::to_string(i + 1) + ".nvm", NvmSaveKind::SelectedModel);
  }
  ok &= SaveNvm(base + "-x.nvm", NvmSaveKind::ImagesOnly);
  return ok;
}

bool SfmWorkspace::SaveTwoViewNvm(const std::string& path) {
  const BasicImage* a = Image(currentPair.first);
  const BasicImage* b = Image(currentPair.second);
  if (!a || !b || a->name()[0] == 0 || b->name()[0] == 0) return false;
  const std::string absolute = platform::AbsolutePath(path);
  ReplacingFile file(absolute);
  if (!(file.Open() && file.Write(TwoViewNvmText(*a, *b, FolderOf(absolute))) && file.Commit())) {
    LogPrintf("ERROR: unable to write %s\r\n", absolute.c_str());
    return false;
  }
  return true;
}

// Reads camera blocks, each with its points, until a camera count of zero or less. Images already
// in the workspace are reused by file title, others are added. Held slots are freed, model counts
// rebuilt and the PLY trailer read only after the last block, when the models are settled. Returns
// -1 for a refused header.
int SfmWorkspace::LoadNvmModels(TextReader& in, const std::string& absolute) {
  NvmHeader header;
  if (ReadNvmHeader(in, &header) != 1) return -1;
  if (header.hasFixedK) ParseFixedCalibration(header.fixedK.c_str());
  const std::string folder = FolderOf(absolute);
  const std::string fileName = FindFileName(absolute.c_str());
  int loaded = 0;
  bool announcedNew = false;
  std::vector<SfmModel*> fileModels;  // by position in the file; null when dropped
  std::vector<int> held;              // slots of images that could not be opened
  for (int cameras = header.cameraCount; cameras > 0; cameras = std::max(ReadNvmCameraCount(in), 0)) {
    SfmModel* target = nullptr;
    for (const auto& model : models) {
      // One point slot or none means an empty model, which is filled before a new one is added.
      if (model->pointSlots <= 1) {
        target = model.get();
        break;
      }
    }
    if (!target) {
      std::unique_ptr<SfmModel> fresh = NewModel();
      ScopedGLMutex lock(window);  // the render thread walks the model list
      models.push_back(std::move(fresh));
      target = models.back().get();
    }
    target->Reset();
    target->sourceName = fileName;
    if (params.forceCompressedIndexing || cameras > params.compressedIndexingLimit) target->compressed = 1;
    // The reserves assume that each camera brings a new image. The model's cameras are indexed by
    // image slot, not by position in the file, so their capacity follows the image list.
    images.reserve(images.size() + cameras);
    if (imageModelCount.size() < images.size() + cameras) imageModelCount.resize(images.size() + cameras, 0);
    target->cameras.reserve(images.capacity());

    std::vector<int> valid;
    int validCount = 0;
    std::string name, path;
    // Sized for the rotation-matrix variant: focal length, nine matrix entries, three of
    // translation and two trailing numbers make 15. The quaternion form needs 10.
    double values[15];
    for (int c = 0; c < cameras && ReadNvmCamera(in, header.variant, &name, values); ++c) {
      const std::string features = CompleteName(*images[0], name, folder, &path);
      int index = FindImageByFileTitle(path.c_str());
      if (index < 0) {
        if (!announcedNew) LogPrintf("\r\n");
        announcedNew = true;
        index = AddImage(path.c_str(), features.c_str(), params.deferPixelLoading);
        ++loaded;
        if (Image(index) && !HoldsImage(Image(index))) {
          // A photograph that could not be opened: a file-less stand-in of the
          // file's focal length when asked for; otherwise its free slot is
          // held until the end of the load, so that the next image does not
          // take it while this camera still names it.
          const int placeholder = params.placeholderImages ? AddPlaceholderImage(path.c_str(), values[0]) : -1;
          if (placeholder >= 0) {
            index = placeholder;
          } else {
            Image(index)->SetPath("*");
            held.push_back(index);
          }
        }
      }
      BasicImage* image = Image(index);
      // A file that names one image twice in a model gets one camera of it.
      const bool repeated = std::find(target->cameraList.begin(), target->cameraList.end(), index) !=
                            target->cameraList.end();
      // A placeholder has no features, so it is not usable either: its camera goes when the model
      // has real ones.
      const bool usable = HoldsRealImage(image) && image->count > 0 && !repeated;
      // Has to follow the search for repeats, which would otherwise find the index just added.
      // Unusable cameras are added too, because the file's points name cameras by position.
      target->AddCamera(index, false);
      ModelCamera& camera = target->cameras[index];
      camera.initialFocal = camera.focal = image ? image->focalLength : 0;
      if (header.variant == NvmVariant::R9T) {
        camera.SetFromRt(values, 2);
      } else {
        camera.SetFromStored(values, 4, 2);
      }
      // One entry per camera read, in file order: a, gone, b, c with only the second missing give
      // 1, 0, 1, 1.
      valid.push_back(usable ? 1 : 0);
      if (usable) {
        ++validCount;
        if (!params.deferPixelLoading) PostRefresh();
      } else {
        --loaded;
      }
    }
    PostRefresh();
    // With no usable camera at all, null is passed instead of a list of zeros and RemoveBadCameras
    // is skipped, so a model made wholly of placeholders keeps its cameras.
    const int points = target->ReadNvmPoints(in, validCount > 0 ? &valid : nullptr, 0);
    if (points > 0) {
      PostRefresh();
      if (validCount > 0) target->RemoveBadCameras();
      fileModels.push_back(target);
    } else {
      fileModels.push_back(nullptr);
      if (models.size() > 1) {
        // Declared before the lock and so destroyed after it: the render thread does not wait
        // while the model is freed.
        std::unique_ptr<SfmModel> gone;
        ScopedGLMutex lock(window);
        for (auto it = models.begin(); it != models.end(); ++it) {
          if (it->get() == target) {
            gone = std::move(*it);
            models.erase(it);
            break;
          }
        }
        currentModel = std::min(currentModel, static_cast<int>(models.size()) - 1);
      } else {
        target->Reset();
      }
    }
  }
  // The invalid cameras are gone: their slots are free again.
  for (int index : held) {
    bool inModel = false;
    for (const auto& model : models) inModel |= model->HasCamera(index);
    // A model read without any usable camera may still name the slot, which then has to stay.
    if (inModel || !Image(index)) continue;
    ScopedGLMutex lock(window);
    Image(index)->Reset();
  }
  RecountImageModels();
  ResetPairModelMarks();
  PostRefresh();
  if (fixedCalibration.valid) {
    LogPrintf("fx = %f, cx = %f\r\nfy = %f, cy = %f\r\n", static_cast<double>(fixedCalibration.fx),
              static_cast<double>(fixedCalibration.cx), static_cast<double>(fixedCalibration.fy),
              static_cast<double>(fixedCalibration.cy));
  } else if (fixedCalibration.invalid) {
    LogPrintf("ERROR: invalid calibration was specified\r\n");
  }
  const std::vector<int> withPly = ReadNvmPlyTrailer(in);
  for (int index : withPly) {
    // With two filled models there before, the file's model 1 is models[3], so the file's index
    // has to go through fileModels. A dropped block has a null entry there, which keeps the later
    // positions right.
    if (index < static_cast<int>(fileModels.size()) && fileModels[index])
      fileModels[index]->LoadPly(NvmPlyPath(absolute, index));
  }
  if (!withPly.empty() && window)
    LogPrintf("You can view existing dense reconstructions\r\nby using Menu \"View->Dense 3D Points\"\r\n");
  return loaded;
}

int SfmWorkspace::LoadImageListWords(TextReader& in, const std::string& folder) {
  int loaded = 0;
  std::string_view word;
  std::string path;
  while (in.Word(&word)) {
    const std::string features = CompleteName(*images[0], word, folder, &path);
    if (FindImageByFileTitle(path.c_str()) >= 0) continue;
    int index = AddImage(path.c_str(), features.c_str(), params.deferPixelLoading);
    // No slot is held back here as in LoadNvmModels: no camera refers to an image of a list, so
    // the next image may take the slot of a failed one.
    if (!HoldsImage(Image(index)) && params.placeholderImages) index = AddPlaceholderImage(path.c_str(), 1500);
    if (HoldsImage(Image(index))) ++loaded;
  }
  return loaded;
}

// Picks the reader by extension, in either case of letters, then does what was put off: pixel data
// first, then the matching records of the images that came in. An unknown extension loads nothing
// and reports 0 images. A refused NVM header skips both steps but still sets skipMatchLoading
// back.
void SfmWorkspace::LoadWorkspaceFile(const std::string& path) {
  const std::string absolute = platform::AbsolutePath(path);
  const std::string folder = FolderOf(absolute);
  LogPrintf("Load %s...\r\n", FindFileName(absolute.c_str()));
  std::vector<uint8_t> realBefore;
  if (params.deferPairLoading && params.skipMatchLoading == 0) {
    // The value 2 marks a delay begun here, which the end of the method takes back. The real
    // images are noted now, before the load changes the list.
    params.skipMatchLoading = 2;
    for (BasicImage* image : images) realBefore.push_back(HoldsRealImage(image) ? 1 : 0);
  }
  const std::string ext = LowerExtension(absolute);
  int loaded = 0;
  bool finish = true;
  if (ext == "nvm") {
    TextReader in;
    in.LoadFile(absolute);
    loaded = LoadNvmModels(in, absolute);
    if (loaded < 0) {
      finish = false;
      loaded = 0;
    }
  } else if (ext == "txt") {
    TextReader in;
    in.LoadFile(absolute);
    loaded = LoadImageListWords(in, folder);
    PostRefresh();
  } else if (ext == "jpg") {
    const int before = CountImages();
    std::string image = absolute;
    std::string features = image;
    ReplaceExtension(features, "sift");
    if (FindImageByFileTitle(image.c_str()) < 0) AddImage(image.c_str(), features.c_str(), params.deferPixelLoading);
    for (const std::string& name : platform::ListFolder(folder, {"jpg"})) {
      const std::string other = folder + name;
      if (FindImageByFileTitle(other.c_str()) >= 0) continue;
      std::string otherFeatures = other;
      ReplaceExtension(otherFeatures, "sift");
      AddImage(other.c_str(), otherFeatures.c_str(), params.deferPixelLoading);
    }
    loaded = CountImages() - before;
    PostRefresh();
  } else if (ext == "out") {
    LoadBundlerFile(absolute.c_str());
    RecountImageModels();
    ResetPairModelMarks();
    PostRefresh();
  }
  if (finish) {
    LogPrintf("# images loaded:\t%d\r\n", loaded);
    if (params.deferPixelLoading) LoadPixelData();
  }
  if (params.skipMatchLoading == 2) {
    params.skipMatchLoading = 0;
    if (finish) {
      LogPrintf("Loading matching records ...\r\n");
      // Added slots count as not real before: {1, 0, 1} with five images after the load becomes
      // {1, 0, 1, 0, 0}, and pairs are loaded for slots 1, 3 and 4.
      realBefore.resize(images.size(), 0);
      for (int i = 0; i < ImageCount(); ++i) {
        if (realBefore[i]) continue;
        loadingImage = i;
        LoadImagePairs(i, 0, &realBefore);
      }
      loadingImage = -1;
      LogPrintf("done\r\n");
      PairMemoryMB();
    }
  }
}

// Matches the listed names by full path and deletes the other images. A path with neither .nvm nor
// .txt in it lists nothing, so giving a photograph drops every image.
void SfmWorkspace::KeepListedImages(const std::string& path) {
  if (CountImages() == 0) return;
  const std::string absolute = platform::AbsolutePath(path);
  const std::string folder = FolderOf(absolute);
  std::vector<uint8_t> listed(images.size(), 0);
  const bool isNvm = absolute.find(".nvm") != std::string::npos;
  if (isNvm || absolute.find(".txt") != std::string::npos) {
    TextReader in;
    in.LoadFile(absolute);
    std::vector<std::string> names;
    // A file that lists nothing usable drops nothing.
    if (!ListNvmImageNames(in, isNvm, &names)) return;
    std::string full;
    for (const std::string& name : names) {
      CompleteName(*images[0], name, folder, &full);
      const int index = FindImageByPath(full.c_str());
      if (index >= 0) listed[index] = 1;
    }
  }
  int deleted = 0;
  for (int i = 0; i < ImageCount(); ++i) {
    // The marks go by slot, so this relies on DeleteImage leaving the other slots in place.
    if (listed[i] || !HoldsImage(images[i])) continue;
    DeleteImage(i, 1, -1);
    ++deleted;
  }
  if (deleted > 0) LogPrintf("%d images deleted\r\n", deleted);
}

// Mode -1 prunes without loading, 1 replaces, and any other value adds to what is there. Control
// points, .out files and track files are dealt with before the mode is looked at.
void SfmWorkspace::OpenNvMatch(const std::string& path, int mode) {
  ParseFixedCalibration(nullptr);
  // Only the extension decides: a folder named like "Dropbox" sends nothing astray.
  const char* dot = GetFileExtension(FindFileName(path.c_str()));
  const std::string ext = dot ? dot : "";
  if (ext == "gcp") {
    LoadGcpFile(path.c_str());
    return;
  }
  if (ext == "out") {
    Clear();
    LoadWorkspaceFile(path);
    return;
  }
  if (ext.find("ox") != std::string::npos) {
    CurrentModel()->ReportTrackFile(path.c_str());
    return;
  }
  if (mode == -1) {
    KeepListedImages(path);
  } else if (mode == 1) {
    // Once the models are gone, no camera names a pruned image. Pruning comes before the load so
    // that the images it keeps are found there by title instead of being read again.
    DeleteAllModels();
    KeepListedImages(path);
    LoadWorkspaceFile(path);
  } else {
    LoadWorkspaceFile(path);
  }
}

}  // namespace marovane
