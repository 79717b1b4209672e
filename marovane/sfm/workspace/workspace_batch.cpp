// The batch driver: one command loads a folder, list, image or model file,
// computes the missing matches, reconstructs, saves the model file and
// hands over to the dense step; and the adding of images by path list and
// by folder that it and the exports use.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/image/image_list.h"
#include "marovane/features/pairs/record_saver.h"
#include "marovane/sfm/io/nvm_file.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/file_system.h"

namespace marovane {

namespace {

// Options are found anywhere in the word, so their order does not matter. "+cmvs" and "+cmp" do
// not contain each other, so one cannot be taken for the other.
bool Holds(const std::string& word, const char* option) { return word.find(option) != std::string::npos; }

// Upper case counts too: "a.NVM" is a model file.
bool IsNvmExtension(const std::string& path) {
  const char* ext = GetTailExtension(path.c_str(), 4);
  if (!ext) return false;
  std::string lower(ext);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of non-ASCII names can have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "nvm";
}

bool AnyModelWithPoints(const SfmWorkspace& w) {
  for (const auto& model : w.models) {
    // A model without points still has one slot, so the count must exceed 1. Two cameras are
    // required as well.
    if (model->pointSlots > 1 && model->cameraList.size() >= 2) return true;
  }
  return false;
}

bool AnyDensePoints(const SfmWorkspace& w) {
  for (const auto& model : w.models) {
    if (!model->dense.Empty()) return true;
  }
  return false;
}

// The dense step of the option word on every model, after the sparse save.
// "+pmvs" succeeds when dense points were made, the others when the sparse
// result stands.
bool RunDenseStep(SfmWorkspace& w, const std::string& option, const std::string& out, bool skipExport,
                  bool sparseSaved) {
  // Tested first, so "+pmvs" wins when the word also holds "+cmvs" or "+cmp".
  if (Holds(option, "+pmvs")) {
    if (skipExport) LogPrintf("Skip the data export for txt/visualize\r\n");
    w.RunDenseReconstruction(out, skipExport ? 0 : 1, 0, true);
    return AnyDensePoints(w);
  }
  // RunBatch gets here without a dense option only for "+loadnvm" alone; its other call is made
  // when one of the three options is present.
  if (!Holds(option, "+cmvs") && !Holds(option, "+cmp")) return sparseSaved && AnyModelWithPoints(w);
  if (Holds(option, "+cmvs")) {
    w.RunDenseReconstruction(out, 1, 1, true);
    LogPrintf("PMVS step is skiped when using [+cmvs]. To also run PMVS,  \r\nUse [Marovan sfm[+resume][+pmvs] input output] instead\r\n");
  } else {
    LogPrintf("Preparing data for the CMP-MVS software\r\n");
    w.RunDenseReconstruction(out, 2, 1, true);
    LogPrintf("Data exported for the CMP-MVS software.\r\n");
  }
  return sparseSaved && AnyModelWithPoints(w);
}

}  // namespace

std::string BatchModelPath(const std::string& output, const std::string& input, const std::string& folder,
                            bool inputIsModel) {
  std::string out = output;
  if (!out.empty()) {
    // "out/a" becomes "out/a.nvm", while "out/a.NVM" stays as it is.
    if (!IsNvmExtension(out)) out += ".nvm";
  } else if (inputIsModel) {
    out = input;
  } else {
    // folder still ends in its separator, or is empty for a bare file name, so plain joining gives
    // a valid path.
    out = folder + "mrvn.nvm";
  }
  return out;
}

// The order of the tests matters: info is filled by the stat call, and the later lines rely on it.
// stat follows symbolic links, so a link to a folder counts as a folder.
const char* BatchInputProblem(const std::string& path) {
  const bool folder = !path.empty() && (path.back() == '/' || path.back() == '\\');
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat info;
  if (name.empty() || stat(name.c_str(), &info) != 0) return "no such file or folder";
  if (folder && !S_ISDIR(info.st_mode)) return "not a folder";
  if (!folder && S_ISDIR(info.st_mode)) return "a folder: end the path with '/' to use its images";
  if (!folder && !S_ISREG(info.st_mode)) return "not a folder or list";
  // A folder needs the execute right as well, without which its files cannot be opened by name.
  if (access(name.c_str(), folder ? R_OK | X_OK : R_OK) != 0) return "not readable";
  return nullptr;
}

// Runs in a fixed order: load the input, settle the output path, match, reconstruct, save, then
// the dense step. "+loadnvm" on a model file leaves after the second step and goes straight to the
// dense tools. False is also returned for an empty input, for no images and for a failed save.
bool SfmWorkspace::RunBatch(const char* optionWord, const char* input, const char* output, const char* userData) {
  if (!input || !input[0]) return false;
  const std::string option = optionWord ? optionWord : "";
  const std::string in = input;
  const std::string user = userData ? userData : "";
  // The lines below would only say that no image was found.
  if (const char* problem = BatchInputProblem(platform::AbsolutePath(in, StartupDirectory))) {
    // A problem is only reported here; the run goes on and ends at the image count below if
    // nothing could be loaded.
    LogPrintf("ERROR: cannot use the input %s: %s\r\n", input, problem);
  }
  const char last = in.back();
  std::string folder;
  const bool inputIsModel = last != '/' && last != '\\' && IsNvmExtension(in);
  bool denseOnly = false, skipExport = false;
  if (last == '/' || last == '\\') {
    LogPrintf("Searching images in the specified folder\r\n");
    folder = in;
    currentFolder = platform::AbsolutePath(in, StartupDirectory);
    // File names are appended directly to currentFolder, so it must end in a slash.
    if (currentFolder.empty() || currentFolder.back() != '/') currentFolder += '/';
    AddFolderImages(0);
  } else {
    folder = in;
    TruncateToFolder(folder);
    if (inputIsModel && Holds(option, "+loadnvm")) {
      denseOnly = true;
      // "-export" takes effect together with "+pmvs" only; the other dense options always export.
      skipExport = Holds(option, "-export") && Holds(option, "+pmvs");
      // Has to be set before the load below. The dense-only path returns before the matching
      // starts.
      params.skipMatchLoading = 1;
    }
    LoadWorkspaceFile(platform::AbsolutePath(in, StartupDirectory));
    std::string listFolder = platform::AbsolutePath(in, StartupDirectory);
    TruncateToFolder(listFolder);
    currentFolder = listFolder;
  }
  if (CountImages() == 0) {
    LogPrintf("ERROR: No images are loded\r\n");
    return false;
  }
  // Relative outputs are the start-up directory's, whatever folder the
  // input or a pair list made current.
  std::string out = platform::AbsolutePath(BatchModelPath(output ? output : "", in, folder, inputIsModel),
                                           StartupDirectory);
  currentFolder.clear();
  if (denseOnly) {
    LogPrintf("Load NVM for dense reconstruction\r\n");
    // The loaded file is itself the sparse result, so it counts as saved.
    return RunDenseStep(*this, option, out, skipExport, true);
  }
  // A model file with this option has already returned above, so the input here is a folder, a
  // list or an image.
  if (Holds(option, "+loadnvm")) {
    LogPrintf("+loadnvm can be used only when the input is an NVM file\r\n");
    return false;
  }
  const bool resume = inputIsModel && Holds(option, "+resume");
  if (resume) {
    // For "model.nvm" this looks for "model.nvm.txt". A missing list is no error: its size is
    // negative and the resume goes on with the images of the model file.
    const std::string list = platform::AbsolutePath(in + ".txt", StartupDirectory);
    LogPrintf("Look for additional image lists in \r\n%s\r\n", list.c_str());
    if (platform::FileSize(list) >= 0) LoadWorkspaceFile(list);
  }
  // Imported matches come without a full matching run: the missing F-matrices are computed from
  // them and the records flushed before the reconstruction starts. Without user data, "+import"
  // and "+pairs" both fall through to matching everything.
  if (Holds(option, "+import") && !user.empty()) {
    LogPrintf("Load user-specified feature matches %s\r\n", user.c_str());
    ImportFeatureMatches(platform::AbsolutePath(user, StartupDirectory).c_str());
    ComputeMissingFMatrices();
    FlushMatchRecords();
  } else if (Holds(option, "+pairs") && !user.empty()) {
    // "@" alone gives a range of 10, "@25" gives 25, and "@x" stays at 10 because no digit
    // follows.
    if (user[0] == '@') {
      params.sequenceRange = 10;
      if (user.size() > 1 && std::isdigit(static_cast<unsigned char>(user[1])))
        params.sequenceRange = std::atoi(user.c_str() + 1);
      LogPrintf("Matching in sequence mode with a range of %d\r\n", params.sequenceRange);
      ComputeMissingMatches(nullptr);
    } else {
      LogPrintf("Using pair list file %s\r\n", user.c_str());
      ComputeMissingMatches(platform::AbsolutePath(user, StartupDirectory).c_str());
    }
  } else {
    LogPrintf("Compute all missing matches\r\n");
    ComputeMissingMatches(nullptr);
  }
  // Matching with a pair list may have set the folder again.
  currentFolder.clear();
  params.searchMultipleModels = 1;
  viewOptions.singleModelView = 0;
  const size_t k = option.find("+k=");
  // Passes the text from "k=" to the end of the option word, without the plus sign.
  if (k != std::string::npos) SetFixedCalibration(option.c_str() + k + 1);
  if (resume) {
    // The loaded models are kept and extended, so no image list is written first.
    ComputeRemainingPhotos();
  } else {
    // An image list never replaces a file that holds models (the input of
    // "sfm model.nvm" would be lost if the run then failed).
    if (NvmFileHoldsModels(out)) {
      LogPrintf("WARNING: %s holds models; the image list is not saved over it\r\n", out.c_str());
    } else {
      SaveNvm(out, NvmSaveKind::Full);
    }
    RunFullSfm();
  }
  // This must come before the save below, which would replace the models in the file with an empty
  // result.
  if (!AnyModelWithPoints(*this) && NvmFileHoldsModels(out)) {
    LogPrintf("ERROR: no model was reconstructed; %s is kept as it was\r\n", out.c_str());
    return false;
  }
  // Saved before the dense step, so the sparse result is on disk even if the dense tools fail.
  const bool saved = SaveNvm(out, NvmSaveKind::Full);
  if (Holds(option, "+pmvs") || Holds(option, "+cmvs") || Holds(option, "+cmp"))
    return RunDenseStep(*this, option, out, false, saved);
  if (!saved) return false;
  if (!AnyModelWithPoints(*this)) {
    LogPrintf("ERROR: no model was reconstructed\r\n");
    return false;
  }
  return true;
}

// Adds the listed images one after another and skips those already present. Refreshing the view,
// loading deferred pixels and updating the pair memory figure happen once, after the loop.
void SfmWorkspace::AddImages(const std::vector<std::string>& paths, int flag) {
  for (size_t k = 0; k < paths.size(); ++k) {
    std::string path = paths[k];
    const char* ext = GetTailExtension(path.c_str(), 5);
    if (!ext || !ext[0]) continue;
    // A feature file stands for its photograph: "a.sift" is added as "a.jpg".
    if (std::string(ext) == "sift") path.replace(path.size() - 4, 4, "jpg");
    if (!path.empty() && path[0] != '/') path = platform::AbsolutePath(ResolvePath(path), StartupDirectory);
    // Slot 0 exists even in an empty workspace, so its image can be used to build the paths.
    const std::string features = images[0]->MakeImageAndFeaturePaths(path);
    // The comparison is by file title, so an image of the same title from another folder counts as
    // present. It becomes the current image instead of being added twice.
    const int present = FindImageByFileTitle(path.c_str());
    if (present >= 0) {
      SetCurrentImage(present);
      continue;
    }
    // The number is the position in the list, so skipped entries leave gaps.
    LogPrintf("%d: ", static_cast<int>(k));
    AddImage(path.c_str(), features.c_str(), flag | params.deferPixelLoading);
  }
  PostRefresh();
  // Pixels put off during the loop are loaded here for flag 0; with another flag they stay
  // unloaded at this point.
  if (params.deferPixelLoading && flag == 0) LoadPixelData();
  PairMemoryMB();
}

void SfmWorkspace::AddFolderImages(int flag) {
  std::vector<std::string> list;
  // An empty currentFolder means the working directory, which is passed as ".".
  ScanFolderImages(currentFolder.empty() ? std::string(".") : currentFolder, DefaultImageExtension, list,
                   StartupDirectory);
  AddImages(list, flag);
}

}  // namespace marovane
