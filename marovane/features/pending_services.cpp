/*
 * Supplies small process services: scratch buffers per thread, locks shared by name within the
 * process, and helpers for paths, files and folders. Buffers live in thread-local storage, so they
 * need no lock, while the named mutexes sit in one registry common to the threads. The file
 * queries turn an error into a return value such as -1 or false.
 */
#include "marovane/features/pending_services.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

ImageLoaderFunction ImageLoaderHook = nullptr;
std::string ProgramFolder = "./";
std::string DetectorProgramPath;
int HasGpuAdapter = 1;
int DetectionMode = 1;

unsigned char* GetThreadScratchBuffer(const char* name, size_t size) {
  thread_local std::map<std::string, std::vector<unsigned char>> buffers;
  if (!name) {
    buffers.clear();
    return nullptr;
  }
  std::vector<unsigned char>& buffer = buffers[name];
  // Buffers only grow: asking for 100 bytes after 400 returns the same memory with its old
  // contents. Growth may move the buffer, so a pointer from an earlier call with this name must
  // not be used after a larger request.
  if (buffer.size() < size) buffer.resize(size, 0);
  return buffer.data();
}

void NormalizePathChars(std::string& path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
    if (c == '"') c = ' ';
  }
}

namespace platform {

namespace {
std::mutex registryMutex;
std::map<std::string, std::unique_ptr<std::recursive_mutex>>& Registry() {
  // Neither the map nor its entries are ever freed, so a mutex pointer stays valid for the life of
  // the process.
  static auto* registry = new std::map<std::string, std::unique_ptr<std::recursive_mutex>>;
  return *registry;
}
}  // namespace

ScopedNamedMutex::ScopedNamedMutex(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& slot = Registry()[name];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    mutex_ = slot.get();
  }
  // Taken after the registry lock is released; waiting for a busy name while holding it would
  // block the other names too. The mutex is recursive, so one thread may nest locks of the same
  // name.
  mutex_->lock();
}

ScopedNamedMutex::~ScopedNamedMutex() { mutex_->unlock(); }

std::string AbsolutePath(const std::string& path, const std::string& base) {
  if (path.empty()) return "";
  std::filesystem::path p(path);
  if (p.is_relative()) p = (base.empty() ? std::filesystem::current_path() : std::filesystem::path(base)) / p;
  // Works on the text alone: "../c" on base "/a/b" gives "/a/c" whether or not these exist.
  return p.lexically_normal().string();
}

int64_t FileSize(const std::string& path) {
  std::error_code error;
  // A folder reports 0, so -1 is left for a missing or unreadable path.
  if (std::filesystem::is_directory(path, error)) return 0;
  auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::vector<std::string> ListFolder(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  std::error_code error;
  auto lower = [](std::string s) {
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    std::string name = entry.path().filename().string();
    // The dot is cut off, so "A.JPG" gives "jpg" and wanted extensions are written without a dot.
    std::string ext = entry.path().has_extension() ? lower(entry.path().extension().string().substr(1)) : "";
    bool wanted = extensions.empty();
    for (const std::string& e : extensions) wanted = wanted || lower(e) == ext;
    if (wanted) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    std::string la = lower(a), lb = lower(b);
    // Names differing only in case fall back to the exact comparison, which makes the order
    // independent of how the folder is read.
    return la != lb ? la < lb : a < b;
  });
  return names;
}

bool CreateEmptyFile(const std::string& path) { return static_cast<bool>(std::ofstream(path, std::ios::binary)); }

bool RemoveFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::remove(path, error);
}

int RunProgram(const std::vector<std::string>&, const std::string&, const std::string&) { return 0; }

}  // namespace platform
