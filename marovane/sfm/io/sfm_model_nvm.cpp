// SfmModel's block of an NVM file: its cameras and its points with their
// measurements, written and read back.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/sfm/io/nvm_text.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

// Blanks part the values of the block, so a name must not contain any: "img 2" with extension jpg
// becomes img"2.jpg. The extension is added after the replacements and stays as it is; an empty
// one adds no dot.
std::string NvmImageName(const BasicImage& image, const std::string& folder) {
  std::string name = MakeRelativePath(folder, image.path);
  for (char& c : name) {
    if (c == ' ') c = '"';
    if (c == '\\') c = '/';
  }
  if (!image.extension.empty()) name += "." + image.extension;
  return name;
}

namespace {

struct Measurement {
  // A position in cameraList, not an image number. The file refers to cameras by the order of
  // their lines.
  int camera;
  int feature;
  float x, y;
};

void AppendValue(std::string& out, double value) {
  AppendNumber(out, value, kNvmDigits);
  out.push_back(' ');
}

void AppendIntValue(std::string& out, long long value) {
  AppendInteger(out, value);
  out.push_back(' ');
}

// The centred location of feature f of an image; false when it has none.
bool CentredFeature(const BasicImage* image, int f, float* x, float* y) {
  // Two columns are required because x and y are read from row[0] and row[1]; f must lie within
  // both the feature count and the rows actually present.
  if (!image || !image->locations || f < 0 || f >= image->count || f >= image->locations->height ||
      image->locations->width < 2)
    return false;
  const float* row = image->locations->rows[f];
  *x = row[0] - image->PhotoINFO::width * 0.5f;
  *y = row[1] - image->PhotoINFO::height * 0.5f;
  return true;
}

}  // namespace

// Appends to out: the camera count, one line per camera, the point count, then one line per point.
// Camera lines follow cameraList, and measurements refer to that order, so no camera may be left
// out; one without an image still gets its line, with an empty name.
void SfmModel::WriteNvmBlock(std::string& out, const std::string& nvmPath) const {
  std::string folder = nvmPath;
  TruncateToFolder(folder);
  out += "\r\n";
  AppendInteger(out, static_cast<long long>(cameraList.size()));
  out += "\r\n";
  for (int image : cameraList) {
    const BasicImage* photo = Image(image);
    out += photo ? NvmImageName(*photo, folder) : std::string();
    out.push_back('\t');
    const ModelCamera camera = image < static_cast<int>(cameras.size()) ? cameras[image] : ModelCamera();
    const double f = camera.focal;
    double q[4];
    RotationToQuaternion(camera.R, q);
    AppendValue(out, f);
    for (double v : q) AppendValue(out, v);
    for (double v : camera.C) AppendValue(out, v);
    // The radial terms are scaled by powers of the focal length. With f = 500, a radial[0] of 1e-7
    // is written as 0.025, and a radial[1] of -2e-13 as -0.0125.
    AppendValue(out, camera.radial[0] * f * f);
    AppendValue(out, camera.radial[1] * f * f * f * f);
    out += "\r\n";
  }

  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  int written = 0;
  // Slot 0 holds no point. The test must match the one in the loop below, or the count written
  // ahead of the points would disagree with their number.
  for (int p = 1; p < slots; ++p) written += points[p].projections >= 2;
  out += "\r\n";
  AppendInteger(out, written);
  out += "\r\n";

  std::vector<int> position;
  if (compressed) BuildCameraIndexMap(position);
  std::vector<Measurement> found;
  for (int p = 1; p < slots; ++p) {
    const ModelPoint& point = points[p];
    if (point.projections < 2) continue;
    found.clear();
    if (compressed) {
      if (p < static_cast<int>(tracks.size())) {
        const CompressedTrack& t = tracks[p];
        for (int k = 0; k < t.count; ++k) {
          const TrackEntry& e = t.entries[k];
          // Compressed tracks store image numbers, which are turned into camera positions here. An
          // image outside the map becomes -1, and ReadNvmPoints drops such a measurement.
          const int c = e.image >= 0 && e.image < static_cast<int>(position.size()) ? position[e.image] : -1;
          found.push_back({c, e.feature, e.x, e.y});
        }
      }
    } else {
      for (size_t c = 0; c < cameraList.size(); ++c) {
        const int image = cameraList[c];
        if (image < 0 || image >= static_cast<int>(pointFeature.size()) || !pointFeature[image] ||
            p >= pointCapacity)
          continue;
        const int f = pointFeature[image][p];
        float x, y;
        // A feature without a stored location is left out, so found can be smaller than
        // point.projections. That is why measurements are gathered first and the size of found is
        // what gets written.
        if (f >= 0 && CentredFeature(Image(image), f, &x, &y)) found.push_back({static_cast<int>(c), f, x, y});
      }
    }
    AppendValue(out, point.x);
    AppendValue(out, point.y);
    AppendValue(out, point.z);
    AppendIntValue(out, point.r);
    AppendIntValue(out, point.g);
    AppendIntValue(out, point.b);
    AppendIntValue(out, static_cast<long long>(found.size()));
    for (const Measurement& m : found) {
      AppendIntValue(out, m.camera);
      AppendIntValue(out, m.feature);
      AppendValue(out, m.x);
      AppendValue(out, m.y);
    }
    out += "\r\n";
  }
  out += "\r\n\r\n";
}

// Fills the point slots from a block whose cameras are already in cameraList. Returns the count
// stated in the file even when points were skipped or the text broke off: a count of 3 with one
// readable point still gives 3. Returns 0 when there is no usable count or no room. Flags in
// cameraValid go by position in cameraList; a camera whose measurements do not match its image has
// its flag cleared and is removed at the end.
int SfmModel::ReadNvmPoints(TextReader& in, std::vector<int>* cameraValid, int minimumExtra) {
  int P = 0;
  if (!in.Int(&P) || P <= 0) return 0;
  // Checked before anything is allocated, so a huge count in a tiny file costs no memory.
  if (!NvmCountFits(P, kNvmMinPointBytes, in.BytesLeft())) {
    LogPrintf("ERROR: NVM point count %d does not fit in the file\r\n", P);
    in.Fail();
    return 0;
  }
  LogPrintf("Loading %d 3D points...\r\n", P);
  AddNewTrack(ImageCount(), P + 1);
  if (stats.allocFailed || pointCapacity < P + 1) {
    in.Fail();
    return 0;
  }
  points[0] = ModelPoint();
  points[0].image1 = points[0].image2 = -1;
  pointSlots = 1;

  const int cameraCount = static_cast<int>(cameraList.size());
  // Never below 2, because kept[0] and kept[1] are both read for image1 and image2.
  const int minimum = 2 + std::max(minimumExtra, 0);
  const bool checkLocations = !(params && params->fixedCalibrationOn) && !compressed;
  const bool dropDuplicates = !params || params->dropDuplicateMeasurements;
  // A list with fewer flags than cameras is ignored, which also turns off the feature checks.
  int* valid = cameraValid && static_cast<int>(cameraValid->size()) >= cameraCount ? cameraValid->data() : nullptr;
  int skipped = 0, inconsistencies = 0;
  std::vector<Measurement> kept;
  for (int k = 0; k < P; ++k) {
    double X[3];
    int colour[3], n = 0;
    const bool read = in.Double(&X[0]) && in.Double(&X[1]) && in.Double(&X[2]) && in.Int(&colour[0]) &&
                      in.Int(&colour[1]) && in.Int(&colour[2]) && in.Int(&n);
    if (read && !NvmCountFits(n, kNvmMinMeasurementBytes, in.BytesLeft())) {
      LogPrintf("ERROR: NVM measurement count %d does not fit in the file\r\n", n);
      in.Fail();
    }
    if (in.Failed()) {
      LogPrintf("unable to read file ... %d so far\r\n", pointSlots);
      break;
    }
    if (n < minimum) {
      // The measurements of this point are still unread; the next point starts on the next line.
      in.SkipLine();
      ++skipped;
      continue;
    }
    kept.clear();
    for (int j = 0; j < n; ++j) {
      int c = 0, f = 0;
      double x = 0, y = 0;
      if (!(in.Int(&c) && in.Int(&f) && in.Double(&x) && in.Double(&y))) break;
      if (c < 0 || c >= cameraCount) continue;
      const int image = cameraList[c];
      // Images are compared, not positions, since cameraList may hold one image twice. Only kept
      // measurements count, so one that was rejected does not block a later one.
      if (dropDuplicates && std::any_of(kept.begin(), kept.end(), [&](const Measurement& m) {
            return cameraList[m.camera] == image;
          })) {
        ++inconsistencies;
        continue;
      }
      const float mx = NarrowToFloat(x), my = NarrowToFloat(y);
      if (valid) {
        if (!valid[c]) continue;
        const int features = image < static_cast<int>(featureCount.size()) ? featureCount[image] : 0;
        if (f < 0 || f >= features) {
          LogPrintf("ERROR: something wrong with image #%d in NVM\r\n", image);
          valid[c] = 0;
          continue;
        }
        float fx, fy;
        if (checkLocations && (!CentredFeature(Image(image), f, &fx, &fy) || std::fabs(fx - mx) > 0.2f ||
                               std::fabs(fy - my) > 0.2f)) {
          LogPrintf("ERROR: something wrong with image #%d in NVM\r\n", image);
          // Unlike a bad feature number, a moved keypoint clears the flag but this measurement is
          // still kept. Later ones from the same camera are dropped. A shift of 0.5 on one axis is
          // over the 0.2 limit.
          valid[c] = 0;
        }
      }
      kept.push_back({c, f, mx, my});
    }
    if (in.Failed()) {
      LogPrintf("unable to read file ... %d so far\r\n", pointSlots);
      break;
    }
    // Tested again because measurements may have been dropped. The line has been read by now, so
    // nothing is skipped in the text.
    if (static_cast<int>(kept.size()) < minimum) {
      ++skipped;
      continue;
    }
    // The slot is taken only once the point is accepted, so skipped points leave no gaps.
    const int p = pointSlots;
    ModelPoint& point = points[p];
    point = ModelPoint();
    point.x = X[0];
    point.y = X[1];
    point.z = X[2];
    // Only the low byte is kept: 256 becomes 0 and -1 becomes 255.
    point.r = static_cast<uint8_t>(colour[0] & 0xff);
    point.g = static_cast<uint8_t>(colour[1] & 0xff);
    point.b = static_cast<uint8_t>(colour[2] & 0xff);
    point.projections = static_cast<int>(kept.size());
    point.image1 = cameraList[kept[0].camera];
    point.image2 = cameraList[kept[1].camera];
    ++pointSlots;
    const int limit = std::max(ImageCount(), 1);
    if (compressed) {
      CompressedTrack& t = tracks[p];
      t.count = 0;
      t.Reserve(static_cast<int>(kept.size()), limit);
      projectionCount += static_cast<int>(kept.size());
      for (const Measurement& m : kept) {
        const int image = cameraList[m.camera];
        const float xy[2] = {m.x, m.y};
        t.Append(image, m.feature, xy, limit);
        EnsureIndexTables(image);
        LinkFeature(p, image, m.feature);
      }
    } else if (valid) {
      // An uncompressed model gets table entries and a larger projectionCount only when flags were
      // given; otherwise just the point record is stored.
      projectionCount += static_cast<int>(kept.size());
      for (const Measurement& m : kept) {
        const int image = cameraList[m.camera];
        EnsureIndexTables(image);
        if (pointFeature[image]) pointFeature[image][p] = static_cast<int16_t>(m.feature);
        LinkFeature(p, image, m.feature);
      }
    }
  }

  if (valid) {
    ScopedGLMutex lock(ViewerContext());
    // Going backwards keeps the positions still to be visited, and their flags, in step while
    // entries are erased. The viewer's mutex is held because the camera list shrinks.
    for (int c = cameraCount - 1; c >= 0; --c) {
      if (valid[c]) continue;
      const int image = cameraList[c];
      cameraList.erase(cameraList.begin() + c);
      // A repeated camera of an image leaves the tables to the other one.
      if (std::find(cameraList.begin(), cameraList.end(), image) == cameraList.end()) ReleaseCameraTables(image);
    }
  }
  if (inconsistencies > 0) LogPrintf("ERROR : %d inconsistencies fixed\r\n", inconsistencies);
  ComputeExtent(false);
  if (skipped > 0) LogPrintf("Skip %d 3D points...\r\n", skipped);
  return P;
}

}  // namespace marovane
