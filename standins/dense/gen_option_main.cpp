// genOption F level csize threshold wsize minImageNum threads: one option
// file F/option-NNNN per cluster of F/clusters.txt and F/pmvs.bat with the
// pmvs2 command of each. Exit 0, or 2 with a message on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "standins/dense/dense_files.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "genOption: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dense::Options o;
  if (argc != 8 || !dense::ParseIntArg(argv[2], &o.level) || !dense::ParseIntArg(argv[3], &o.csize) ||
      !dense::ParseRealArg(argv[4], &o.threshold) || !dense::ParseIntArg(argv[5], &o.wsize) ||
      !dense::ParseIntArg(argv[6], &o.minImageNum) || !dense::ParseIntArg(argv[7], &o.threads))
    return Fail("usage: genOption F level csize threshold wsize minImageNum threads");
  if (o.level < 0 || o.level > 8 || o.csize < 1 || o.csize > 64 || o.wsize < 3 || o.wsize > 31 ||
      o.minImageNum < 1 || o.threshold < -1 || o.threshold > 1)
    return Fail("values out of range");
  const std::string F = dense::FolderWithSlash(argv[1]);
  std::vector<dense::Cluster> clusters;
  std::string error;
  if (!dense::ReadClusters(F + "clusters.txt", &clusters, &error)) return Fail(error);
  std::string batch;
  for (size_t k = 0; k < clusters.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "option-%04zu", k);
    o.cluster = clusters[k];
    if (!dense::WriteOptions(F + name, o, &error)) return Fail(error);
    batch += "pmvs2 " + F + " " + name + "\n";
  }
  FILE* file = std::fopen((F + "pmvs.bat").c_str(), "wb");
  bool ok = file && std::fwrite(batch.data(), 1, batch.size(), file) == batch.size();
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) return Fail("cannot write " + F + "pmvs.bat");
  return 0;
}
