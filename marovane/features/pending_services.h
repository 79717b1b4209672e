// Stand-ins for the process services that the image code uses until the
// platform layer and the start-up services are merged; they carry the same
// names and signatures, so switching over is a change of includes.
// Any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class BitmapRGBI;

// A buffer of at least size bytes private to the calling thread and name
// (growth zero-fills); a null name frees the calling thread's buffers.
unsigned char* GetThreadScratchBuffer(const char* name, size_t size);

// Plug-in reader for image types the program does not read itself.
using ImageLoaderFunction = int (*)(BitmapRGBI* bitmap, const char* path);
extern ImageLoaderFunction ImageLoaderHook;

extern std::string ProgramFolder;
extern std::string DetectorProgramPath;
extern int HasGpuAdapter;
extern int DetectionMode;

// In place: '\\' becomes '/', a double quote a blank.
void NormalizePathChars(std::string& path);

// The window record: only its mutex matters to the engine.
class GLContext {
 public:
  std::recursive_timed_mutex& mutex() { return mutex_; }

 private:
  std::recursive_timed_mutex mutex_;
};

class ScopedGLMutex {
 public:
  explicit ScopedGLMutex(GLContext* context) : context_(context) {
    if (context_) context_->mutex().lock();
  }
  ~ScopedGLMutex() {
    if (context_) context_->mutex().unlock();
  }
  ScopedGLMutex(const ScopedGLMutex&) = delete;
  ScopedGLMutex& operator=(const ScopedGLMutex&) = delete;

 private:
  GLContext* context_;
};
using ScopedGLContext = ScopedGLMutex;

namespace platform {

class ScopedNamedMutex {
 public:
  explicit ScopedNamedMutex(const std::string& name);
  ~ScopedNamedMutex();
  ScopedNamedMutex(const ScopedNamedMutex&) = delete;
  ScopedNamedMutex& operator=(const ScopedNamedMutex&) = delete;

 private:
  std::recursive_mutex* mutex_;
};

std::string AbsolutePath(const std::string& path, const std::string& base = "");
int64_t FileSize(const std::string& path);
bool IsFolder(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder, const std::vector<std::string>& extensions = {});
bool CreateEmptyFile(const std::string& path);
bool RemoveFile(const std::string& path);
int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_file = "",
               const std::string& stdout_file = "");

}  // namespace platform
