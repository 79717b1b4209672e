// Turns what a user names (a folder, one image, or a ".txt" list of images
// or of folders) into absolute image paths. No working-directory changes:
// names are resolved against their folders explicitly. Any thread.
#pragma once

#include <string>
#include <vector>

namespace marovane {

// Appends the images named by path; afterwards path holds the last folder
// scanned. Logs the total after a folder scan.
void CollectImageList(std::string& path, std::vector<std::string>& list);
// Appends the absolute paths of the non-empty files of folder whose
// extension is ext (without regard to case), in name order; a relative
// folder is taken relative to base (the working directory when empty).
void ScanFolderImages(const std::string& folder, const std::string& ext, std::vector<std::string>& list,
                      const std::string& base = "");

}  // namespace marovane
