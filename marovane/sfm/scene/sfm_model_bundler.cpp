// Bundler camera-and-point files of a model: the writer for the dense tools
// (undistorted images, so the distortion is written as zero) and the reader
// of ".out" files, and the counting read of a foreign track file. The reader
// takes outside input: every count is bounded by the bytes the file can hold
// and every index is checked before use.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/sfm/scene/sfm_model.h"

namespace marovane {

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bytes left in the stream from the current position; 0 when unknown.
std::streamoff RemainingBytes(std::istream& in) {
  // tellg gives -1 on a failed stream, which becomes the "unknown" 0. The callers add one to their
  // limits, so even then they try one more item and let the extraction itself fail.
  const std::streampos here = in.tellg();
  if (here < 0) return 0;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  // The position is put back so that parsing goes on from the same number.
  in.seekg(here);
  return end > here ? static_cast<std::streamoff>(end - here) : 0;
}

// The centred location of feature f of an image, or false.
bool CentredLocation(const BasicImage* image, int f, float* xy) {
  if (!image || !image->locations || f < 0 || f >= image->locations->height || f >= image->count) return false;
  const float* row = (*image->locations)[f];
  // Locations are stored from the image corner and become offsets from half the size: x = 400 in
  // an image 640 wide gives 80. y still grows downwards here; SaveBundler flips it when it prints.
  xy[0] = row[0] - image->PhotoINFO::width * 0.5f;
  xy[1] = row[1] - image->PhotoINFO::height * 0.5f;
  return true;
}

}  // namespace

// Writes header, cameras, then points. Cameras are numbered by their place in cameraList and not
// by image index, so measurements are translated through the same order. Returns false when the
// file can't be opened or the data can't be flushed; fopen has by then emptied any earlier file of
// that name.
bool SfmModel::SaveBundler(const char* path) const {
  File file(std::fopen(path, "wb"));
  if (!file) {
    LogPrintf("ERROR: can't write the Bundler file %s\r\n", path);
    return false;
  }
  std::FILE* f = file.get();
  // Inverse of cameraList, with -1 for images that are not in it: for cameraList {2, 0, 3},
  // position[2] is 0, position[0] is 1, position[3] is 2 and position[1] stays -1.
  std::vector<int> position(ImageCount(), -1);
  for (size_t k = 0; k < cameraList.size(); ++k) {
    if (cameraList[k] >= 0 && cameraList[k] < ImageCount()) position[cameraList[k]] = static_cast<int>(k);
  }
  // The point count is printed before any point, so CountPoints(2) has to agree with the
  // projections test in the loop below.
  std::fprintf(f, "# Bundle file v0.3\r\n%d %d\r\n", static_cast<int>(cameraList.size()), CountPoints(2));
  for (int image : cameraList) {
    const ModelCamera& c = cameras[image];
    const double* R = c.R;
    // The first two rows of P carry the focal length as a factor and the third doesn't, so only t0
    // and t1 are divided to get the plain translation.
    const double t0 = c.P[3] / c.focal, t1 = c.P[7] / c.focal, t2 = c.P[11];
    std::fprintf(f, "%.12g 0 0\r\n", c.focal);
    std::fprintf(f, "%.12g %.12g %.12g\r\n", R[0], R[1], R[2]);
    // Bundler cameras look along negative z with y up. The second and third rows of the rotation
    // change sign for that, and t1, t2 and the measured y must change with them.
    std::fprintf(f, "%.12g %.12g %.12g\r\n", -R[3], -R[4], -R[5]);
    std::fprintf(f, "%.12g %.12g %.12g\r\n", -R[6], -R[7], -R[8]);
    std::fprintf(f, "%.12g %.12g %.12g\r\n", t0, -t1, -t2);
  }
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  std::vector<int> at;
  std::vector<int> feature;
  std::vector<float> xy;
  // Slot 0 is no point; numbering starts at 1.
  for (int p = 1; p < slots; ++p) {
    const ModelPoint& point = points[p];
    if (point.projections < 2) continue;
    at.clear();
    feature.clear();
    xy.clear();
    if (compressed) {
      if (p < static_cast<int>(tracks.size())) {
        const CompressedTrack& track = tracks[p];
        for (int k = 0; k < track.count; ++k) {
          const TrackEntry& e = track.entries[k];
          // A measurement of an image without a place in the camera list has no number to be
          // written under, so it is left out.
          if (e.image < 0 || e.image >= static_cast<int>(position.size()) || position[e.image] < 0) continue;
          at.push_back(position[e.image]);
          feature.push_back(e.feature);
          xy.push_back(e.x);
          xy.push_back(e.y);
        }
      }
    } else {
      for (size_t k = 0; k < cameraList.size(); ++k) {
        const int image = cameraList[k];
        if (image >= static_cast<int>(pointFeature.size()) || !pointFeature[image] || p >= pointCapacity) continue;
        const int fi = pointFeature[image][p];
        float loc[2];
        if (fi < 0 || !CentredLocation(Image(image), fi, loc)) continue;
        at.push_back(static_cast<int>(k));
        feature.push_back(fi);
        xy.push_back(loc[0]);
        xy.push_back(loc[1]);
      }
    }
    // The count printed is that of the measurements gathered, not point.projections, because some
    // may have been dropped and a reader relies on it to find the next point.
    std::fprintf(f, "%.12g %.12g %.12g\r\n%d %d %d\r\n%d", point.x, point.y, point.z, point.r, point.g, point.b,
                 static_cast<int>(at.size()));
    for (size_t k = 0; k < at.size(); ++k) {
      std::fprintf(f, " %d %d %.12g %.12g", at[k], feature[k], static_cast<double>(xy[2 * k]),
                   -static_cast<double>(xy[2 * k + 1]));
    }
    std::fprintf(f, "\r\n");
  }
  // Output is buffered, so a full disk may only show at the flush; success is reported after it.
  if (std::fflush(f) != 0 || std::ferror(f)) {
    LogPrintf("ERROR: can't write the Bundler file %s\r\n", path);
    return false;
  }
  return true;
}

// The caller has already read the header line and the camera count, so the stream stands at the
// point count. Returns 0 when that count is absent or not positive, or when the point storage
// can't be made large enough. Otherwise returns 1, even if damaged data ends the reading early:
// the cameras and points completed before it are kept.
int SfmModel::ReadBundlerFile(std::istream& in, bool v05, int cameraCount) {
  long long count = 0;
  if (!(in >> count) || count <= 0) return 0;
  // A point takes at least 15 numbers of two bytes each.
  const long long room = static_cast<long long>(RemainingBytes(in)) / 30 + 1;
  // The 15 numbers are three coordinates, three colours, the measurement count and two
  // measurements of four. With 3000 bytes left, a claimed two billion points becomes 3000 / 30 + 1
  // = 101, which keeps the allocation below in proportion.
  count = std::min(count, room);
  // Version 0.5 may have more words after the counts; they must go, or the first one would be
  // taken for a camera's line.
  if (v05) in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  const int imageCount = ImageCount();
  LogPrintf("Loading %d cameras ...\r\n", imageCount);
  // Camera k of the file is image k; images beyond the file's cameras are
  // not read into.
  for (int i = 0; i < std::min(imageCount, cameraCount); ++i) {
    if (v05) {
      std::string word;
      if (!(in >> word)) break;
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    double record[15];
    bool ok = true;
    for (double& v : record) ok = ok && static_cast<bool>(in >> v);
    if (!ok) break;
    // A zero focal length marks a camera that was not reconstructed. Its 15 numbers are already
    // consumed, so the next record still starts in the right place.
    if (record[0] == 0) continue;
    if (!HasCamera(i)) AddCamera(i, true);
    cameras[i].SetFromBundler(record);
  }
  LogPrintf("%d reconstructed.\r\n", static_cast<int>(cameraList.size()));
  LogPrintf("Loading %d 3D points...\r\n", static_cast<int>(count));
  // One more than the count, because slot 0 is not used for a point.
  const int capacity = static_cast<int>(std::min<long long>(count + 1, std::numeric_limits<int>::max() / 2));
  AddNewTrack(imageCount, capacity);
  if (pointCapacity < capacity) return 0;
  points[0] = ModelPoint();
  pointSlots = 1;
  std::vector<TrackEntry> entries;
  for (long long k = 0; k < count && pointSlots < pointCapacity; ++k) {
    double X[3];
    int colour[3];
    long long n = 0;
    // A measurement count below two ends the reading of points altogether; it doesn't just skip
    // this one.
    if (!(in >> X[0] >> X[1] >> X[2] >> colour[0] >> colour[1] >> colour[2] >> n) || n < 2) break;
    // Each measurement takes at least eight bytes.
    n = std::min<long long>(n, RemainingBytes(in) / 8 + 1);
    entries.clear();
    bool ok = true;
    for (long long m = 0; m < n; ++m) {
      long long camera = 0, feature = 0;
      float x = 0, y = 0;
      if (!(in >> camera >> feature >> x >> y)) {
        ok = false;
        break;
      }
      // Measurements of cameras outside the file's list or unregistered are
      // dropped; the feature index is only carried.
      if (camera < 0 || camera >= imageCount || !HasCamera(static_cast<int>(camera))) continue;
      // All four numbers were read before these tests, so a dropped measurement doesn't shift the
      // ones behind it.
      if (feature < 0 || feature > std::numeric_limits<int32_t>::max()) continue;
      // The file has y up; negating it restores the downward y that SaveBundler started from.
      entries.push_back({static_cast<int32_t>(camera), static_cast<int32_t>(feature), x, -y});
    }
    if (!ok) break;
    // Skipping before pointSlots moves on keeps the point numbers without gaps.
    if (entries.size() < 2) continue;
    const int p = pointSlots;
    CompressedTrack& track = tracks[p];
    track.Free();
    track.Reserve(static_cast<int>(entries.size()), static_cast<int>(entries.size()));
    for (const TrackEntry& e : entries) {
      const float pos[2] = {e.x, e.y};
      track.Append(e.image, e.feature, pos, static_cast<int>(entries.size()));
    }
    ModelPoint& point = points[p];
    point = ModelPoint();
    point.x = X[0];
    point.y = X[1];
    point.z = X[2];
    point.r = static_cast<uint8_t>(colour[0]);
    point.g = static_cast<uint8_t>(colour[1]);
    point.b = static_cast<uint8_t>(colour[2]);
    point.projections = static_cast<int32_t>(entries.size());
    point.image1 = entries[0].image;
    point.image2 = entries[1].image;
    projectionCount += point.projections;
    ++pointSlots;
  }
  // Comes after the last point because it measures the slots below pointSlots.
  ComputeExtent(false);
  return 1;
}

// Logs how many projections each image has in a track file, without touching the model. A file
// that can't be opened or has no positive track count logs nothing; one that breaks off is
// reported up to the break.
void SfmModel::ReportTrackFile(const char* path) const {
  std::ifstream in(path, std::ios::binary);
  long long tracksInFile = 0;
  if (!in || !(in >> tracksInFile) || tracksInFile <= 0) return;
  LogPrintf("Load %d tracks ...\r\n", static_cast<int>(std::min<long long>(tracksInFile, 1 << 30)));
  // Bounds the growth of perImage, which is resized to the largest accepted index plus one.
  constexpr long long kMaxImageIndex = 1 << 20;
  std::vector<int> perImage;
  long long total = 0;
  for (long long t = 0; t < tracksInFile; ++t) {
    long long n = 0;
    if (!(in >> n) || n < 0) break;
    bool ok = true;
    for (long long k = 0; k < n && ok; ++k) {
      long long image = 0, feature = 0;
      double x = 0, y = 0;
      int r = 0, g = 0, b = 0;
      ok = static_cast<bool>(in >> image >> feature >> x >> y >> r >> g >> b);
      // The whole record has been read by now, so a wild index is skipped without losing step.
      // After a failed read, the loop condition ends the track.
      if (!ok || image < 0 || image > kMaxImageIndex) continue;
      if (image >= static_cast<long long>(perImage.size())) perImage.resize(image + 1, 0);
      ++perImage[image];
      ++total;
    }
    if (!ok) break;
  }
  std::string line;
  int modelled = 0;
  for (int c : perImage) {
    line += std::to_string(c) + " ";
    modelled += c != 0;
  }
  LogPrintf("%s\r\n%lld projections\r\n", line.c_str(), total);
  LogPrintf("%d images are modeled out of %d\r\n", modelled, static_cast<int>(perImage.size()));
}

}  // namespace marovane
