/*
 * Holds the start-up globals and fills them in a fixed order: folders first, then the GPU test,
 * then the image reader. InitializeDll wraps that sequence with the log set-up, which needs
 * ProgramFolder. SetInputPath works apart from it, reducing a path to a folder plus an image
 * extension. The globals have no lock here.
 */
#include "marovane/features/base/app_paths.h"


#include <cstdlib>

#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/base/task.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "platform/system_info.h"

namespace marovane {

std::string ProgramFolder = "./";
std::string StartupDirectory;
std::string DetectorProgramPath;
int HasGpuAdapter = 1;
int DetectionMode = 1;
std::string InputPath;
std::string DefaultImageExtension = "jpg";
ImageLoaderFunction ImageLoaderHook = nullptr;

namespace {
int NoDevIL(BitmapRGBI*, const char*) { return 0; }
void NoGpuLibrary(int) {}

void DeleteEmptyLogFileAtExit() { CloseLogFile(true); }
}  // namespace

ImageLoaderFunction LoadImageWithDevILHook = &NoDevIL;
void (*SetGpuLibraryUnusableHook)(int) = &NoGpuLibrary;
void (*WarmUpNumericsHook)() = nullptr;

void InitApplicationPaths() {
  // No chdir: the program folder is the explicit base of every
  // program-relative path.
  ProgramFolder = platform::ProgramFolder();
  StartupDirectory = platform::CurrentDirectory();
  DetectorProgramPath = platform::AbsolutePath("tarnwick", ProgramFolder);
  DetectGpuAdapter();
  // Reads the result of the adapter test just above, so the two steps must stay in this order.
  if (!HasGpuAdapter && SetGpuLibraryUnusableHook) SetGpuLibraryUnusableHook(1);
  ReseedRun();
  if (WarmUpNumericsHook) WarmUpNumericsHook();
  // Copies the pointer as it is now; a reader put in LoadImageWithDevILHook later is not used
  // until this runs again.
  ImageLoaderHook = LoadImageWithDevILHook;
}

int GetDetectionMode() { return DetectionMode; }

void DetectGpuAdapter() { HasGpuAdapter = platform::HasGpuAdapter(); }

int SetInputPath(const std::string& path) {
  InputPath = path;
  if (FileSizeAtLeast(path, 0) == 0) return 0;
  if (platform::IsFolder(path)) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/') InputPath += '/';
    return 1;
  }
  TruncateToFolder(InputPath);
  size_t dot = path.find_last_of('.');
  // A dot before the end of the folder part belongs to a folder name: for "/a.b/list" the folder
  // "/a.b/" has 5 characters and the dot is at 2, so there is no extension.
  if (dot != std::string::npos && dot >= InputPath.size()) {
    std::string ext = path.substr(dot + 1);
    for (const char* known : {"jpg", "ppm", "pgm"}) {
      if (platform::SameNameIgnoringCase(ext, known)) {
        DefaultImageExtension = ext.substr(0, 4);
        return 1;
      }
    }
  }
  // Undoes the cut to the folder, so the caller gets the whole path of a list or other file.
  InputPath = path;
  return 0;
}

int ResolveAppRelativePath(const std::string& path, std::string* out) {
  *out = platform::AbsolutePath(path, ProgramFolder);
  if (out->empty()) return 0;
  return FileSizeAtLeast(*out, 0);
}

extern "C" int InitializeDll(int quiet, int detector_mode) {
  if (quiet) {
    ++LogQuietCount;
  } else {
    --LogQuietCount;
  }
  // Zero means keep the current mode, so mode 0 cannot be selected through this call.
  if (detector_mode) DetectionMode = detector_mode;
  InitApplicationPaths();
  MakeLogFileName(ProgramFolder.c_str());
  OpenLogFile();
  // A host program never calls the shut-down of the log; an empty log file
  // must not survive the run all the same.
  static bool registered = std::atexit(&DeleteEmptyLogFileAtExit) == 0;
  (void)registered;
  return IsLogFileOpen() ? 1 : 0;
}

}  // namespace marovane
