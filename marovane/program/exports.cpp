// The C exports of libmarovane.so. InitializeDll is defined in the engine
// libraries; the table below makes the linker keep every export in the
// shared library. The exports run without a window, one at a time, and
// never change the caller's working directory. Loaded by another program,
// the engine also looks for the feature library beside libmarovane.so.
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/program/engine_hooks.h"
#include "marovane/program/exports.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/vip/extract_vip.h"
#include "platform/file_system.h"
#include "platform/library.h"

namespace marovane {

namespace {

constexpr char kQuillonFile[] = "libquillon.so";

std::mutex& ExportMutex() {
  static std::mutex m;
  return m;
}

// Runs one export under the mutex; an exception ends it as a failure.
template <typename Work>
int RunExport(const char* name, Work work) {
  std::lock_guard<std::mutex> lock(ExportMutex());
  try {
    return work() ? 0 : 1;
  } catch (const std::exception& e) {
    LogPrintf("ERROR: %s failed: %s\r\n", name, e.what());
  } catch (...) {
    LogPrintf("ERROR: %s failed\r\n", name);
  }
  return 1;
}

// The folder of libmarovane.so itself, which the host's folder need not be.
const std::string& EngineFolder() {
  static const std::string folder = platform::FolderOfLoadedFile(reinterpret_cast<const void*>(&ExtractVIP));
  return folder;
}

// Whether the features of a photo can be computed: the feature library loads
// (what fails inside it, it reports itself) or the console detector is there.
// Without either, an extraction would pass for a photo without VIPs.
bool FeaturesComputable() {
  if (HasGpuAdapter && DetectionMode != 0) {
    GpuLibrary& library = GpuLibrary::Get();
    std::lock_guard<std::recursive_mutex> lock(library.mutex());
    QuillonEntryPoints entries;
    if (!library.unusable && (library.loaded || (QuillonLoader.load && QuillonLoader.load(&entries)))) return true;
  }
  return !DetectorProgramPath.empty() && platform::FileSize(DetectorProgramPath) > 0;
}

}  // namespace

}  // namespace marovane

extern "C" int PhotoCollectionSfM(char* input, const char* output) {
  using namespace marovane;
  return RunExport("PhotoCollectionSfM", [&] {
    auto workspace = std::make_unique<SfmWorkspace>();
    return workspace->RunBatch("sfm", input, output, nullptr);
  });
}

extern "C" int MatchPhotoSet(const char* const* paths, int count) {
  using namespace marovane;
  return RunExport("MatchPhotoSet", [&] {
    std::vector<std::string> list;
    for (int k = 0; paths && k < count; ++k) {
      if (paths[k]) list.emplace_back(paths[k]);
    }
    auto workspace = std::make_unique<SfmWorkspace>();
    workspace->AddImages(list, 0);
    if (workspace->CountImages() == 0) {
      LogPrintf("ERROR: No images are loded\r\n");
      return false;
    }
    workspace->ComputeMissingMatches(nullptr);
    return true;
  });
}

extern "C" void ExtractVIP(const char* photo, const char* depth, const char* camera, const double* K, int mode,
                           std::vector<marovane::VIPRecord>* vips, std::vector<uint8_t>* descriptors) {
  using namespace marovane;
  // Filled only once ExtractVIPs has returned, so a failure leaves them empty.
  std::vector<VIPRecord> found;
  std::vector<uint8_t> bytes;
  RunExport("ExtractVIP", [&] {
    if (!FeaturesComputable()) {
      LogPrintf("ERROR: ExtractVIP: no features for %s: the feature library %s is neither on the library path nor in "
                "%s or %s, and the detector %s is missing\r\n",
                photo ? photo : "(null)", kQuillonFile, ProgramFolder.c_str(), EngineFolder().c_str(),
                DetectorProgramPath.c_str());
      return false;
    }
    Image3D image(nullptr);
    image.ExtractVIPs(photo, depth, camera, K, mode);
    found.swap(image.vips);
    bytes.swap(image.descriptors);
    return true;
  });
  if (vips) vips->swap(found);
  if (descriptors) descriptors->swap(bytes);
}

namespace marovane {

namespace {
__attribute__((used)) void* const kExports[] = {
    reinterpret_cast<void*>(&InitializeDll),
    reinterpret_cast<void*>(&PhotoCollectionSfM),
    reinterpret_cast<void*>(&MatchPhotoSet),
    reinterpret_cast<void*>(&ExtractVIP),
};
// Loading the library connects its layers, before any export is called.
const bool kHooksInstalled = (InstallEngineHooks(), QuillonExtraFolder() = EngineFolder(), true);
}  // namespace

}  // namespace marovane
