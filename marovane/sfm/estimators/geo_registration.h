// GeoRegistration: the similarity X' = s R X + t that ties one model to GPS
// or ground-control coordinates, with the point pairs it is solved from. Each
// model owns one by value; the reconstruction thread changes it, the viewer
// reads the pairs and the transform.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace marovane {

struct GeoPointPair {
  double model[3];
  double target[3];
};

struct GeoRegistration {
  std::vector<GeoPointPair> pairs;
  std::vector<std::array<double, 3>> picked;  // model points picked in the viewer
  double scale = 1.0;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
  double translation[3] = {0, 0, 0};
  int32_t fromGps = 0;  // 1 when the targets are earth-centred GPS positions
  int32_t state = 0;    // 0 no transform, 1 scale only, 2 full similarity

  // dst = s R src + t; dst may be src.
  void Transform(const double* src, double* dst) const;
  // Identity transform; state and pairs unchanged.
  void ResetTransform();
  // Forgets pairs, picked points, state and fromGps; the transform stays.
  void Clear();
  bool HasGpsTransform() const { return fromGps != 0 && state == 2; }
  // Logs the fit of a full similarity over more than two pairs.
  void ReportResiduals() const;
  void PrintTransform() const;
  // Sets the target of the newest pair; nothing without pairs.
  void SetLastTarget(double X, double Y, double Z);

  // Solving and status texts (sfm/geo). SolveFromPairs: scale from two
  // pairs, a similarity from three or more. RansacSimilarity: robust fit to
  // GPS targets; returns the new state.
  void SolveFromPairs();
  int RansacSimilarity(double sigma, bool fromList);
  // The single picked point (with its latitude, longitude and altitude under
  // a GPS transform); 0 unless exactly one point is picked.
  int FormatPickedPoint(std::string& out) const;
  // The transformed model point of the last pair, else "0 0 0"; returns the
  // number of pairs.
  int FormatLastPairTarget(std::string& out) const;
};

}  // namespace marovane
