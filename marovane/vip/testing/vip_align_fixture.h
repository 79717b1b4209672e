// Two aligner models of one synthetic scene for the aligner and report tests
// and the benchmark: images holding VIPs with sparse, distinct descriptors,
// each A VIP either twinned by a B VIP under a known similarity (identical
// descriptor, so the pair is a direct match) or unrelated. Header only; the
// images belong to the aligner's models.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/model_aligner.h"
#include "platform/random.h"

namespace marovane {

// x_A = s R x_B + t, R about an axis in the x-y plane turned by degrees,
// t = (3, -1, 0.5).
inline Similarity3D KnownSimilarity(double s, double degrees) {
  Similarity3D truth;
  truth.s = s;
  const double angle = degrees * M_PI / 180;
  const double w[3] = {angle * 0.6, angle * 0.8, 0};
  AxisAngleToRotation(w, truth.R);
  truth.t[0] = 3;
  truth.t[1] = -1;
  truth.t[2] = 0.5;
  return truth;
}

class VipAlignScene {
 public:
  // x_A = s R x_B + t, R from an axis in the x-y plane turned by degrees.
  VipAlignScene(ModelAligner& aligner, double s, double degrees, uint32_t seed = 5)
      : truth(KnownSimilarity(s, degrees)), aligner_(aligner) {
    platform::SeedRand15(seed);
  }

  static double Uniform(double lo, double hi) { return lo + (hi - lo) * platform::Rand15() / 32767.0; }

  // An image of model m with planes of the given normals; depth range 15, so
  // the distance unit is 0.1.
  Image3D* AddImage(int m, const std::vector<std::array<double, 3>>& normals = {{0, 0, 1}}) {
    auto* image = new Image3D(nullptr);
    image->maxDepth = 15;
    image->minDepth = 0;
    for (const std::array<double, 3>& n : normals) {
      Plane3D plane;
      for (int k = 0; k < 3; ++k) plane.normal[k] = n[k];
      image->planes.push_back(plane);
      image->planeGroup.push_back(0);
    }
    aligner_.models[m].images.push_back(image);
    return image;
  }

  // A VIP of A image ia on plane, and its twin in B image ib; offset moves
  // the B twin away from the truth along x (in B's frame).
  void AddTwin(int ia, int ib, int plane = 0, double offset = 0) {
    VIPRecord va = RandomVIP(plane), vb{};
    // b = R^T (a - t) / s; F_b = F_a R so that F_a^T F_b = R.
    for (int i = 0; i < 3; ++i) {
      double x = 0;
      for (int j = 0; j < 3; ++j) x += truth.R[j * 3 + i] * (va.position[j] - truth.t[j]);
      vb.position[i] = static_cast<float>(x / truth.s + (i == 0 ? offset : 0));
    }
    const float* fa[3] = {va.axis, va.secondAxis, va.normal};
    float* fb[3] = {vb.axis, vb.secondAxis, vb.normal};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += fa[r][k] * truth.R[k * 3 + c];
        fb[r][c] = static_cast<float>(sum);
      }
    vb.size = static_cast<float>(va.size / truth.s);
    vb.plane = 0;
    const int code = next_code_++;
    Push(*A(ia), va, code);
    Push(*B(ib), vb, code);
  }
  // A VIP of model m's image i that nothing matches.
  void AddUnrelated(int m, int i) { Push(*aligner_.models[m].images[i], RandomVIP(0), next_code_++); }

  Image3D* A(int i) const { return aligner_.models[0].images[i]; }
  Image3D* B(int i) const { return aligner_.models[1].images[i]; }

  // Four of 128 bytes at 255: byte 31 x + (a x + b) mod 31 for x = 0..3,
  // code = 31 a + b (961 codes). A self angle of about 0.13 (a direct
  // match); two codes share at most one byte (an angle above 1.3, too far
  // for any ratio match).
  static void Descriptor(int code, uint8_t* d) {
    std::fill(d, d + 128, 0);
    const int a = (code / 31) % 31, b = code % 31;
    for (int x = 0; x < 4; ++x) d[31 * x + (a * x + b) % 31] = 255;
  }
  static constexpr int kCodes = 961;

  Similarity3D truth;

 private:
  VIPRecord RandomVIP(int plane) {
    VIPRecord v{};
    for (float& p : v.position) p = static_cast<float>(Uniform(-5, 5));
    const double w[3] = {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)};
    double f[9];
    AxisAngleToRotation(w, f);
    for (int i = 0; i < 3; ++i) {
      v.axis[i] = static_cast<float>(f[i]);
      v.secondAxis[i] = static_cast<float>(f[3 + i]);
      v.normal[i] = static_cast<float>(f[6 + i]);
    }
    v.size = static_cast<float>(Uniform(0.5, 2));
    v.plane = plane;
    return v;
  }
  static void Push(Image3D& image, const VIPRecord& vip, int code) {
    image.vips.push_back(vip);
    image.descriptors.resize(image.descriptors.size() + 128);
    Descriptor(code, &image.descriptors[image.descriptors.size() - 128]);
  }

  ModelAligner& aligner_;
  int next_code_ = 0;
};

}  // namespace marovane
