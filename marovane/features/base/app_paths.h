// Process-wide start-up state and services: the program folder, the
// keypoint detector's path, the GPU adapter test, the detector mode, the
// command line's input path, the image-loader hook, and InitializeDll for
// programs that load the engine as a library. Set once on the first thread
// before other threads start; read from any thread afterwards.
#pragma once

#include <string>

namespace marovane {

class BitmapRGBI;

// Folder of the executable with a trailing '/': the base of the log folder,
// vi.var and the outside libraries and programs.
extern std::string ProgramFolder;
// The working directory when InitApplicationPaths ran.
extern std::string StartupDirectory;
// The keypoint detector program "tarnwick" in the program folder.
extern std::string DetectorProgramPath;
// 1 when a display adapter usable by the GPU feature library was found.
extern int HasGpuAdapter;
// -1 remote GPU detector, 0 console detector, 1 GLSL, 2 CUDA, 3 custom.
extern int DetectionMode;
// The command line's input path as SetInputPath left it.
extern std::string InputPath;
// Extension of the images a folder scan looks for.
extern std::string DefaultImageExtension;

// The plug-in image reader for extensions the program does not read itself
// (bitmap, path) -> non-zero on success; null until start-up sets it.
using ImageLoaderFunction = int (*)(BitmapRGBI* bitmap, const char* path);
extern ImageLoaderFunction ImageLoaderHook;

// Hooks the later parts of the engine fill; the defaults do nothing.
// The DevIL reader that start-up installs as ImageLoaderHook (default: a
// reader that always fails, as when DevIL is missing).
extern ImageLoaderFunction LoadImageWithDevILHook;
// Marks the GPU feature library unusable (start-up without an adapter).
extern void (*SetGpuLibraryUnusableHook)(int unusable);
// Pays the first-call costs of the numerics at start-up; null: nothing.
extern void (*WarmUpNumericsHook)();

void InitApplicationPaths();
int GetDetectionMode();
void DetectGpuAdapter();
// 1 for a folder (a '/' is appended when it has no separator at the end) or
// a jpg, ppm or pgm file (cut to its folder; its extension becomes
// DefaultImageExtension); 0 for a missing path or any other file, which is
// kept whole.
int SetInputPath(const std::string& path);
// Absolute form of path taken relative to the program folder; non-zero when
// it names something that exists. (No short 8.3 names exist on Linux, and
// programs get paths as whole arguments, so blanks need no change.)
int ResolveAppRelativePath(const std::string& path, std::string* out);

// For programs that load libmarovane.so: the quiet count goes up by 1 when
// quiet is non-zero, down by 1 otherwise; a non-zero detector mode is set;
// paths and the log file are set up. Non-zero when a log file is open.
extern "C" int InitializeDll(int quiet, int detector_mode);

}  // namespace marovane
