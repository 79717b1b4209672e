#include "marovane/features/image/image_list.h"

#include <cstring>
#include <fstream>

#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "platform/file_system.h"

namespace marovane {

namespace {

// Tried in this order when no single image chose the extension.
const char* const kScanExtensions[] = {"jpg", "ppm", "pgm"};

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// The extension of the file-name part, empty when there is none.
std::string ExtensionOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

// One line of a list file without its line end (LF or CR LF); '\\' read as
// a separator. False at the end of the file.
bool ReadListLine(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  NormalizePathChars(line);
  return true;
}

}  // namespace

void ScanFolderImages(const std::string& folder, const std::string& ext, std::vector<std::string>& list,
                      const std::string& base) {
  std::string absolute = platform::AbsolutePath(folder, base);
  for (const std::string& name : platform::ListFolder(absolute, {ext})) {
    std::string file = absolute + "/" + name;
    if (platform::FileSize(file) > 0) list.push_back(file);
  }
}

void CollectImageList(std::string& path, std::vector<std::string>& list) {
  // Absolute first: the folder to scan is later taken relative to the base.
  path = platform::AbsolutePath(path);
  if (platform::FileSize(path) < 0) return;
  std::vector<std::string> folders;
  std::string filter, base;
  if (platform::IsFolder(path)) {
    folders.push_back(path);
    base = path;
  } else if (ExtensionOf(path) == "txt") {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !ReadListLine(in, line)) return;
    base = FolderOf(path);
    if (line.find('*') == std::string::npos) {
      // Every line names an image relative to the list's folder.
      do {
        std::string image = base + "/" + line;
        if (!line.empty() && platform::FileSize(image) >= 0 && !platform::IsFolder(image)) {
          list.push_back(platform::AbsolutePath(image));
        }
      } while (ReadListLine(in, line));
      return;
    }
    do {
      folders.push_back(line);
    } while (ReadListLine(in, line));
  } else {
    filter = ExtensionOf(path);
    if (filter.empty()) {
      LogPrintf("WARNING: %s has no extension to look for\r\n", path.c_str());
      return;
    }
    base = FolderOf(path);
    folders.push_back(base);
  }
  base = platform::AbsolutePath(base);
  std::vector<std::string> extensions;
  if (filter.empty()) {
    extensions.assign(std::begin(kScanExtensions), std::end(kScanExtensions));
  } else {
    extensions.push_back(filter);
  }
  for (const std::string& folder : folders) {
    path = folder;
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    for (const std::string& ext : extensions) {
      size_t before = list.size();
      ScanFolderImages(path, ext, list, base);
      if (list.size() > before) break;
    }
  }
  LogPrintf("# Total Images:\t%d\r\n", static_cast<int>(list.size()));
}

}  // namespace marovane
