// Whole-model transforms of SfmModel: a similarity, the model's
// geo-registration, GPS registration, levelling by the camera centres and
// rotation about the X axis.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/sfm/estimators/geodetic.h"
#include "marovane/sfm/geo/gps_list.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/estimators/similarity.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

// Refits of the camera-centre plane before the last good plane is taken.
constexpr int kMaxPlaneRefits = 32;

// Each output component reads the whole of v, so out must not overlap v; callers pass a copy.
void Rotate(const double* R, const float* v, float* out) {
  for (int r = 0; r < 3; ++r)
    out[r] = static_cast<float>(R[3 * r] * v[0] + R[3 * r + 1] * v[1] + R[3 * r + 2] * v[2]);
}

// A zero vector is left as it is, since dividing by its length would fill it with NaN.
void Normalize(double* v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n > 0)
    for (int k = 0; k < 3; ++k) v[k] /= n;
}

}  // namespace

// Moves cameras, sparse points, dense data and the model side of the geo pairs by the same s, R
// and t, so that they stay in one coordinate frame. A new member that holds model coordinates has
// to be mapped here too.
int SfmModel::ApplySimilarity(double s, const double* R, const double* t) {
  for (int image : cameraList)
    if (image >= 0 && image < static_cast<int>(cameras.size())) cameras[image].ApplySimilarity(s, R, t);
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  // Slot 0 is passed over, and slots without projections keep their old coordinates.
  for (int p = 1; p < slots; ++p) {
    ModelPoint& point = points[p];
    if (point.projections <= 0) continue;
    double X[3] = {point.x, point.y, point.z};
    MapSimilarity(s, R, t, X, X);
    point.x = X[0];
    point.y = X[1];
    point.z = X[2];
  }
  for (auto& position : dense.positions) {
    const double X[3] = {position[0], position[1], position[2]};
    double Y[3];
    MapSimilarity(s, R, t, X, Y);
    for (int k = 0; k < 3; ++k) position[k] = static_cast<float>(Y[k]);
  }
  // Normals are directions: they take the rotation alone, because scale would change their length
  // and translation their heading.
  for (auto& normal : dense.normals) {
    const float n[3] = {normal[0], normal[1], normal[2]};
    Rotate(R, n, normal.data());
  }
  // Sizes are lengths, so only the scale touches them: 0.5 with s = 4 becomes 2.
  for (float& size : dense.sizes) size = static_cast<float>(size * s);
  // The target side stays fixed; only the model side follows the points it was taken from.
  for (GeoPointPair& pair : geo.pairs) MapSimilarity(s, R, t, pair.model, pair.model);
  ComputeExtent(false);
  return 1;
}

// Applies the transform held in geo. State 1 is reported as a scaling; state 2 is reported as ECEF
// when the pairs came from GPS, and otherwise with a table of the pairs.
void SfmModel::ApplyGeoRegistration() {
  if (pointSlots <= 1) {
    LogPrintf("ERROR : the current model is empty\r\n");
    return;
  }
  if (geo.state != 1 && geo.state != 2) {
    LogPrintf("ERROR: not enough point coordinates\r\n");
    return;
  }
  ApplySimilarity(geo.scale, geo.rotation, geo.translation);
  if (geo.fromGps && geo.state == 2) {
    LogPrintf("NOTE: transformed to ECEF coordiante\r\n");
  } else if (geo.state == 1) {
    LogPrintf("NOTE: scaling the 3D reconstruction\r\n");
  } else {
    geo.PrintTransform();
    std::string text = "[Transformed points] [User coordinates]\r\n";
    char line[512];
    // ApplySimilarity has already moved pair.model, so both columns are in user coordinates and
    // their difference shows the remaining error.
    for (const GeoPointPair& pair : geo.pairs) {
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f\t%.4g %.4g %.4g\r\n", pair.model[0], pair.model[1],
                    pair.model[2], pair.target[0], pair.target[1], pair.target[2]);
      text += line;
    }
    LogString(text.c_str());
  }
  // Comes last because the calls and branches above still read the scale, rotation, translation
  // and state.
  geo.ResetTransform();
}

// Only collects pairs of camera centre and ECEF position and fits a similarity to them; the model
// itself does not move until ApplyGeoRegistration. Returns the result of the fit, or 0 with geo
// cleared when there are too few pairs.
int SfmModel::EstimateGpsRegistration(const char* listPath) {
  geo.Clear();
  geo.fromGps = 1;
  const bool ignoreAltitude = !params || params->gpsIgnoreExifAltitude != 0;
  auto addPair = [this, ignoreAltitude](int image, double lat, double lon, double alt) {
    GeoPointPair pair;
    const double* C = cameras[image].C;
    std::copy(C, C + 3, pair.model);
    geodetic_to_ecef(lat, lon, alt, pair.target, ignoreAltitude);
    geo.pairs.push_back(pair);
  };
  auto hasCamera = [this](int image) { return image >= 0 && image < static_cast<int>(cameras.size()); };
  if (listPath) {
    for (const GpsListEntry& entry : ReadGpsList(listPath)) {
      // The first camera in list order whose photo has the entry's title takes the position. Two
      // entries with the same title give two pairs for that camera.
      for (int image : cameraList) {
        const BasicImage* photo = Image(image);
        if (photo && hasCamera(image) && entry.title == photo->name()) {
          addPair(image, entry.latitude, entry.longitude, entry.altitude);
          break;
        }
      }
    }
  } else {
    for (int image : cameraList) {
      const BasicImage* photo = Image(image);
      // A latitude or longitude of exactly 0 counts as no position.
      if (photo && hasCamera(image) && photo->latitude != 0 && photo->longitude != 0)
        addPair(image, photo->latitude, photo->longitude, photo->altitude);
    }
  }
  // Three pairs already determine a similarity, so at least four are required.
  if (geo.pairs.size() > 3) {
    const double sigma = params ? params->gpsVariance : 10.0;
    LogPrintf("+++++++++++++++++++++++++++++\r\n");
    LogPrintf("param_gps_variance = %f\r\n", sigma);
    if (listPath) {
      LogPrintf("%d GPS coordinates are found in %s%s%s\r\n", static_cast<int>(geo.pairs.size()), "\r\n", listPath,
                "\r\n+++++++++++++++++++++++++++++");
    } else {
      LogPrintf("param_gps_ignore_exif_altitude = %d\r\n", ignoreAltitude ? 1 : 0);
      LogPrintf("%d GPS coordinates are found in %s%s%s\r\n", static_cast<int>(geo.pairs.size()), "", "EXIF", "");
    }
    return geo.RansacSimilarity(sigma, listPath != nullptr);
  }
  LogPrintf("ERROR: Not enough GPS coordinates\r\n");
  geo.Clear();
  return 0;
}

// Turns the model to the axes of its most typical camera and, with six or more cameras, levels it
// by a plane through their centres. Returns the camera count, with the model untouched, for fewer
// than three cameras or a camera index out of range; otherwise 1.
int SfmModel::OrientUpright() {
  const int n = static_cast<int>(cameraList.size());
  if (n < 3) return n;
  auto camera = [this](int k) -> const ModelCamera& { return cameras[cameraList[k]]; };
  for (int k = 0; k < n; ++k)
    if (cameraList[k] < 0 || cameraList[k] >= static_cast<int>(cameras.size())) return n;

  // The camera whose x axis agrees best with everyone's.
  int chosen = 0;
  double best = -1e300;
  // Scores each camera by the dot products of its x axis (row 0 of R) with all x axes. On a tie
  // the earlier camera stays.
  for (int j = 0; j < n; ++j) {
    double sum = 0;
    for (int k = 0; k < n; ++k)
      for (int e = 0; e < 3; ++e) sum += camera(j).R[e] * camera(k).R[e];
    if (sum > best) {
      best = sum;
      chosen = j;
    }
  }
  double R[9];
  std::copy(camera(chosen).R, camera(chosen).R + 9, R);
  double t[3] = {0, 0, 0};

  if (n >= 6) {
    std::vector<float> centres(3 * n);
    std::vector<const float*> rows(n);
    float low = 0, high = 0;
    for (int k = 0; k < n; ++k) {
      for (int e = 0; e < 3; ++e) centres[3 * k + e] = static_cast<float>(camera(k).C[e]);
      rows[k] = &centres[3 * k];
      low = k == 0 ? centres[1] : std::min(low, centres[1 + 3 * k]);
      high = k == 0 ? centres[1] : std::max(high, centres[1 + 3 * k]);
    }
    // The first threshold is a small fraction of the centres' spread in y: a spread of 4 gives
    // about 0.002.
    double h = (static_cast<double>(high) - low) / 2048;
    double plane[4], good[4];
    bool havePlane = false;
    // A fit without inliers leaves good alone, so a failed refit cannot destroy an earlier plane.
    auto fit = [&](double threshold) {
      const int k = RansacPlane(rows.data(), n, plane, threshold, nullptr);
      if (k > 0) {
        std::copy(plane, plane + 4, good);
        havePlane = true;
      }
      return k;
    };
    int k = fit(h);
    if (k > (8 * n) / 10) {
      // Over 80% inliers means the threshold can be tighter, so it is halved until the share
      // drops. The division is integral: for n = 6 the limit is 4, and five inliers are needed to
      // go on.
      for (int step = 0; step < kMaxPlaneRefits && k > (8 * n) / 10; ++step) k = fit(h /= 2);
    } else {
      // Too few inliers: the threshold doubles until a third of the centres agree. With no spread
      // in y it stays 0, and only the step limit ends the loop.
      for (int step = 0; step < kMaxPlaneRefits && 3 * k < n; ++step) k = fit(h *= 2);
    }
    if (havePlane) {
      double N[3] = {good[0], good[1], good[2]};
      double d = good[3];
      // N and -N describe the same plane. The one on the side of the chosen camera's y axis is
      // taken, with d negated along with it, so the model is not turned upside down.
      if (N[0] * R[3] + N[1] * R[4] + N[2] * R[5] < 0) {
        for (double& v : N) v = -v;
        d = -d;
      }
      std::copy(N, N + 3, R + 3);
      t[1] = d;
      // N is kept as row 1 and the other rows are rebuilt around it. With row 0 = (0.6, 0.8, 0)
      // and N = (0, 1, 0), row 2 becomes (0, 0, 1) and row 0 becomes (1, 0, 0).
      Cross3(R, R + 3, R + 6);
      Normalize(R + 6);
      Cross3(R + 3, R + 6, R);
      Normalize(R);
    }
  }
  ApplySimilarity(1, R, t);
  ComputeExtent(true);
  return 1;
}

// A positive angle turns y towards z. Does nothing while the model has no point slot beyond slot
// 0.
void SfmModel::RotateAboutX(int degrees) {
  if (pointSlots < 2) return;
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Quarter turns use exact entries, because the cosine of a rounded 90 degrees is not quite 0 and
  // would leave traces in the coordinates. Other values, -90 included, go through sin and cos.
  if (degrees == 180) {
    R[4] = R[8] = -1;
  } else if (degrees == 90) {
    R[4] = 0, R[5] = -1, R[7] = 1, R[8] = 0;
  } else if (degrees == 270) {
    R[4] = 0, R[5] = 1, R[7] = -1, R[8] = 0;
  } else {
    const double a = degrees * 3.14159265358979323846 / 180;
    R[4] = std::cos(a), R[5] = -std::sin(a), R[7] = std::sin(a), R[8] = std::cos(a);
  }
  LogPrintf("Rotate around X-axis by %d degrees\r\n", degrees);
  const double t[3] = {0, 0, 0};
  ApplySimilarity(1, R, t);
}

}  // namespace marovane
