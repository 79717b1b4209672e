// Where the dense export of one model puts its files, for the CMVS/PMVS and
// the CMP-MVS layouts. Pure values; paths use '/'.
#pragma once

#include <string>
#include <vector>

namespace marovane {

struct DenseFolder {
  std::string top;          // output path + ".cmvs" or ".cmp"
  std::string model;        // top/NN
  std::string images;       // visualize or data
  std::string projections;  // txt or data
  std::string work;         // models or _tmp
  bool cmp = false;
  // File names of camera k (registration order, from 0).
  std::string ImageName(int k) const;
  std::string ProjectionName(int k) const;
};

// mode 2: CMP-MVS, any other: CMVS/PMVS.
DenseFolder DenseFolderOf(const std::string& outputPath, int modelNumber, int mode);

}  // namespace marovane

namespace marovane {

// The dense tool of that name in the program folder, else the first on
// PATH (absolute entries only); empty when there is none.
std::string FindDenseTool(const std::string& name);
// The option names of a pmvs.bat: the last word of each line when it
// starts with "option" (CR stripped); names holding '/' or ".." are refused
// with an ERROR line.
std::vector<std::string> ReadPmvsOptions(const std::string& batchPath);

}  // namespace marovane
