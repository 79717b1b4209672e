// GPS list files: one camera per line, "name latitude longitude [altitude]"
// separated by blanks. Reentrant.
#pragma once

#include <string>
#include <vector>

namespace marovane {

struct GpsListEntry {
  std::string title;  // the name without folder and extension
  double latitude = 0, longitude = 0, altitude = 0;
};

// Lines with a name and at least two numbers, in file order; the altitude is
// 0 when missing. Lines whose name is longer than 1023 characters are
// skipped. Empty when the file cannot be read.
std::vector<GpsListEntry> ReadGpsList(const std::string& path);

}  // namespace marovane
