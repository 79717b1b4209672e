/*
 * Loads shared libraries at run time through dlopen, under their Windows names. Open translates
 * the name with LinuxLibraryName, lets the loader search, then tries the program folder; Symbol
 * looks names up in the handle Open leaves in handle_. Open and move assignment both go through
 * Close first, so an object holds at most one handle.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <strings.h>

#include "platform/file_system.h"

namespace platform {

std::string LinuxLibraryName(const std::string& windows_name) {
  size_t n = windows_name.size();
  // n > 4 leaves a bare ".dll" unchanged. The prefix goes on the file part only: "bin/Foo.DLL"
  // becomes "bin/libFoo.so".
  if (n > 4 && strcasecmp(windows_name.c_str() + n - 4, ".dll") == 0) {
    std::string base = windows_name.substr(0, n - 4);
    size_t slash = base.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
    return folder + "lib" + file + ".so";
  }
  return windows_name;
}

std::string FolderOfLoadedFile(const void* address) {
  Dl_info info;
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0]) return "";
  const std::string file = AbsolutePath(info.dli_fname);
  const size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool DynamicLibrary::Open(const std::string& name) {
  Close();
  std::string file = LinuxLibraryName(name);
  if (file.empty()) return false;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && file.find('/') == std::string::npos) {
    std::string beside = ProgramFolder() + file;
    handle_ = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return handle_ != nullptr;
}

void DynamicLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

std::string DynamicLibrary::LastError() {
  // dlerror clears the text it returns, so a second call without a new failure gives "".
  const char* e = dlerror();
  return e ? e : "";
}

}  // namespace platform
