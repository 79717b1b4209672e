/*
 * Wraps platform calls for commands, files, folders and machine facts, turning their results into
 * the plain ints that callers test.
 */
#include "marovane/features/base/system_services.h"

#include <climits>
#include <cstdint>

#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace marovane {

int RunHiddenCommand(const std::string& command) { return platform::RunShellCommand(command); }

int OpenUrlOrFolder(const std::string& target) {
  static const std::string kSelect = "/select,";
  std::string what = target;
  if (what.compare(0, kSelect.size(), kSelect) == 0) {
    what = what.substr(kSelect.size());
    TruncateToFolder(what);
    // "/select,/a/b.jpg" opens /a/, while a bare file name leaves nothing and opens the working
    // directory.
    if (what.empty()) what = "./";
  }
  return platform::StartProgram({"xdg-open", what}) ? 1 : 0;
}

int FileSizeAtLeast(const std::string& path, int min_size) {
  int64_t size = platform::FileSize(path);
  if (size < 0 || size < min_size) return 0;
  // The added 1 lets an empty file give 1, apart from the 0 for a missing one. Sizes from INT_MAX
  // up are capped, as adding 1 would overflow.
  return size >= INT_MAX ? INT_MAX : static_cast<int>(size) + 1;
}

int CreateEmptyFile(const std::string& path) { return platform::CreateEmptyFile(path) ? 1 : 0; }

int CreateFolder(const std::string& path) {
  if (platform::MakeFolder(path)) return 1;
  LogPrintf("Unable to create folder: %s\r\n", path.c_str());
  return 0;
}

int GetMilliseconds() {
  // Set on the first call, so that call returns about 0.
  static const int64_t base = platform::SteadyMilliseconds();
  // Wraps like the 32-bit millisecond timer it replaces.
  return static_cast<int>(static_cast<uint32_t>(platform::SteadyMilliseconds() - base));
}

int GetProcessorCount() { return platform::ProcessorCount(); }

int GetPhysicalMemoryMB() { return platform::PhysicalMemoryMB(); }

}  // namespace marovane
