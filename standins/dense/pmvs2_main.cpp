// pmvs2 F option: dense points of one cluster into F/models/<option>.ply
// and .patch. Exit 0, or 2 with a message on standard error.
#include <cstdio>
#include <string>

#include "standins/dense/dense_files.h"
#include "standins/dense/patch_stereo.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "pmvs2: usage: pmvs2 F option\n");
    return 2;
  }
  const std::string option = argv[2];
  if (option.empty() || option.find('/') != std::string::npos || option.find("..") != std::string::npos) {
    std::fprintf(stderr, "pmvs2: bad option name %s\n", option.c_str());
    return 2;
  }
  std::string error;
  if (!dense::RunPatchStereo(dense::FolderWithSlash(argv[1]), option, &error)) {
    std::fprintf(stderr, "pmvs2: %s\n", error.c_str());
    return 2;
  }
  return 0;
}
