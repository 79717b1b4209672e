// Run-time loaded libraries in place of LoadLibrary/GetProcAddress. A Windows
// name "x.dll" is looked for as "libx.so", first on the system search path,
// then in the program folder. The handle closes the library when destroyed;
// it belongs to one owner and may be used from any thread.
#pragma once

#include <string>

namespace platform {

// "x.dll" (any case of ".dll") becomes "libx.so"; other names stay as they are.
std::string LinuxLibraryName(const std::string& windows_name);

// Folder, with a trailing '/', of the executable or shared library whose code
// or data holds address; empty when the loader cannot tell.
std::string FolderOfLoadedFile(const void* address);

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Opens the library by its Windows or Linux name; true on success. A name
  // with a '/' is taken as a path.
  bool Open(const std::string& name);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Address of an exported symbol, null when missing.
  void* Symbol(const char* name) const;
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  // The loader's last error text, for log lines.
  static std::string LastError();

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
