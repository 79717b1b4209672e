// Where the dense export of one model puts its files, for the CMVS/PMVS and
// the CMP-MVS layouts. Pure values; paths use '/'.
#pragma once

#include <string>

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
