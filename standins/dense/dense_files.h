// What our dense programs share: the exported folder of one model (cameras
// and sparse points of bundle.rd.out, the projection files, the images), our
// cluster and option files, and a parallel loop whose results do not depend
// on the thread count. Every reader bounds its counts by the file's size and
// reports failure through an error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dense {

struct SparsePoint {
  double X[3] = {};
  std::vector<int> cameras;  // positions in the camera list, ascending, unique
};

struct Bundle {
  int cameraCount = 0;
  std::vector<SparsePoint> points;
};

bool ReadBundle(const std::string& path, Bundle* out, std::string* error);
// The 3x4 pixel projection of an exported image (an optional "CONTOUR" first).
bool ReadProjection(const std::string& path, double* P, std::string* error);

struct Cluster {
  std::vector<int> targets;  // cameras whose pixels it reconstructs
  std::vector<int> views;    // targets first, then their neighbours
};

bool WriteClusters(const std::string& path, const std::vector<Cluster>& clusters, std::string* error);
bool ReadClusters(const std::string& path, std::vector<Cluster>* out, std::string* error);

struct Options {
  int level = 1;
  int csize = 2;
  double threshold = 0.7;
  int wsize = 7;
  int minImageNum = 3;
  int threads = 1;
  Cluster cluster;
};

bool WriteOptions(const std::string& path, const Options& options, std::string* error);
bool ReadOptions(const std::string& path, Options* out, std::string* error);

// Folder F with a trailing '/'.
std::string FolderWithSlash(const std::string& folder);
// Whole-word integer and real arguments.
bool ParseIntArg(const char* text, int* value);
bool ParseRealArg(const char* text, double* value);


}  // namespace dense
