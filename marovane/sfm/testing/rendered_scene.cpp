/*
 * Renders test scenes whose cameras are known exactly. RenderScene loads photographs as textures,
 * builds a room with boxes from the seed, places the cameras, traces rays for each pixel through
 * the lens distortion, adds noise and writes the frames and a camera list. SharedScene does this
 * once per set of options in a temporary folder that lives until the process ends, and CopyFrames
 * hands out working copies. Random values come from seeded SceneRandom generators, so the order of
 * draws is part of a scene: an added or moved draw changes what follows it.
 */
#include "marovane/sfm/testing/rendered_scene.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "marovane/features/image/bitmap_rgbi.h"
#include "platform/worker_pool.h"

#ifndef MAROVANE_TESTDATA
// The build can set another folder, and the environment variable of the same name overrides both
// when the program runs.
#define MAROVANE_TESTDATA "/var/cache/marovane-testdata"
#endif

namespace marovane {
namespace {

namespace fs = std::filesystem;
using Vec3 = std::array<double, 3>;

constexpr double kPi = 3.14159265358979323846;

Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The vector must not have zero length, or the division yields no usable direction.
Vec3 Unit(const Vec3& a) { return Scale(a, 1.0 / std::sqrt(Dot(a, a))); }

// The scene's own generator, so rendering never disturbs the program's.
class SceneRandom {
 public:
  explicit SceneRandom(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  double Uniform(double lo, double hi) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform. The
    // 15 bits taken give 32768 steps, with both lo and hi among the possible results.
    state_ = state_ * 214013u + 2531011u;
    return lo + (hi - lo) * (((state_ >> 16) & 0x7fff) / 32767.0);
  }
  // Uniform can return n itself, which would be one past the last index.
  int Below(int n) { return std::min(n - 1, static_cast<int>(Uniform(0, n))); }

 private:
  uint32_t state_;
};

// A grey texture with its box-filtered half-size levels.
struct Texture {
  struct Level {
    int width = 0, height = 0;
    std::vector<float> texels;
  };
  std::vector<Level> levels;

  // Bilinear at level l, texel centres at (i + 0.5, j + 0.5), mirrored at
  // the borders so that a large face repeats the photograph without seams.
  float Sample(int l, double u, double v) const {
    const Level& L = levels[std::min<int>(l, static_cast<int>(levels.size()) - 1)];
    const double x = u - 0.5, y = v - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    auto at = [&L](long i, long j) {
      auto mirror = [](long k, long n) {
        // The pattern repeats after going forth and back. With n = 4 the period is 8: 4 maps to 3,
        // 5 to 2, and -1 becomes 7 and then 0, so border texels appear twice in a row.
        const long period = 2 * n;
        k %= period;
        if (k < 0) k += period;
        return k < n ? k : period - 1 - k;
      };
      return L.texels[static_cast<size_t>(mirror(j, L.height)) * L.width + mirror(i, L.width)];
    };
    const long i = static_cast<long>(fx), j = static_cast<long>(fy);
    return static_cast<float>((1 - ay) * ((1 - ax) * at(i, j) + ax * at(i + 1, j)) +
                              ay * ((1 - ax) * at(i, j + 1) + ax * at(i + 1, j + 1)));
  }
};

bool LoadTexture(const std::string& path, Texture* out) {
  BitmapRGBI bitmap;
  if (!bitmap.LoadImageFile(path.c_str(), 8) || !bitmap.pixels || bitmap.width < 64 || bitmap.height < 64) return false;
  Texture::Level base;
  base.width = bitmap.width;
  base.height = bitmap.height;
  base.texels.resize(static_cast<size_t>(base.width) * base.height);
  for (size_t k = 0; k < base.texels.size(); ++k) base.texels[k] = bitmap.pixels[k];
  out->levels.push_back(std::move(base));
  // Halving goes on until a side falls below 16 texels; a 64 x 64 photograph gets levels of 64,
  // 32, 16 and 8.
  while (out->levels.back().width >= 16 && out->levels.back().height >= 16) {
    // This reference points into the vector and must not be used after the push_back below, which
    // may move the levels.
    const Texture::Level& up = out->levels.back();
    Texture::Level down;
    down.width = up.width / 2;
    down.height = up.height / 2;
    down.texels.resize(static_cast<size_t>(down.width) * down.height);
    for (int y = 0; y < down.height; ++y) {
      for (int x = 0; x < down.width; ++x) {
        const float* a = &up.texels[static_cast<size_t>(2 * y) * up.width + 2 * x];
        // The mean of a 2 x 2 block. With an odd width or height the last column or row has no
        // partner and is dropped.
        down.texels[static_cast<size_t>(y) * down.width + x] = 0.25f * (a[0] + a[1] + a[up.width] + a[up.width + 1]);
      }
    }
    out->levels.push_back(std::move(down));
  }
  return true;
}

// A textured parallelogram origin + a U + b V, a and b in [0, 1].
struct Face {
  Vec3 origin, U, V, normal;
  int texture = 0;
  // At this density the 10 unit floor spans 1500 texels.
  double texelsPerUnit = 150;
  double u0 = 0, v0 = 0;  // texel offset of the origin
  double shade = 1;
};

struct Room {
  std::vector<Face> faces;
  std::vector<Texture> textures;
};

// Where a face takes its texels from: its own part of a photograph, so that
// no two faces look alike (repeated texture would make matches that are
// wrong yet consistent). With the whole photograph set: the floor the large
// photograph's first 1500 x 1500 texels, the walls four photographs of their
// own, the first box faces five small photographs, the rest cells of 160
// texels of the large photograph beside the floor. Otherwise at random.
void ChooseTexels(const Room& room, SceneRandom& random, Face& face) {
  // AddFace calls this before it stores the face, so the count of faces so far is this face's
  // index.
  const int index = static_cast<int>(room.faces.size());
  // The fixed numbers below are positions in the list of TexturePhotographs and fit only when all
  // ten were loaded. This branch draws no random numbers while the other draws three per face, so
  // the same seed gives different boxes with an incomplete set.
  if (room.textures.size() >= 10 && index < 5 + 5 + 15 * 18) {
    const int walls[4] = {1, 2, 5, 6}, small[5] = {3, 4, 7, 8, 9};
    const int box = index - 5;
    face.texture = index == 0 ? 0 : index < 5 ? walls[index - 1] : box < 5 ? small[box] : 0;
    if (index >= 5 && box >= 5) {
      // Cells run 15 to a row. Face 26 is box face 21 and so cell 16: column 1, row 1, with its
      // origin at texel (1760, 160).
      face.u0 = 1600 + 160 * ((box - 5) % 15);
      face.v0 = 160 * ((box - 5) / 15);
    }
    return;
  }
  face.texture = random.Below(static_cast<int>(room.textures.size()));
  const Texture::Level& level = room.textures[face.texture].levels[0];
  face.u0 = random.Uniform(0, level.width);
  face.v0 = random.Uniform(0, level.height);
}

void AddFace(Room& room, SceneRandom& random, const Vec3& origin, const Vec3& U, const Vec3& V) {
  Face face;
  face.origin = origin;
  face.U = U;
  face.V = V;
  face.normal = Unit(Cross(U, V));
  ChooseTexels(room, random, face);
  // Light from above and one side; both sides of a face are lit alike.
  const Vec3 light = Unit({0.4, 1.0, 0.25});
  // Ranges from 0.55 for a face edge-on to the light to 1 for one facing it; the floor gets about
  // 0.96. The absolute value is needed because the normal's sign depends on the order of U and V.
  face.shade = 0.55 + 0.45 * std::fabs(Dot(face.normal, light));
  room.faces.push_back(face);
}

// Floor of 10 x 10 units at y = 0, walls 3 units high at x, z = +-5, and five
// boxes near the middle, their sizes and places from the seed, scaled.
void BuildRoom(uint32_t seed, double boxScale, Room& room) {
  SceneRandom random(seed);
  // The floor must come first and the four walls next, since ChooseTexels assigns photographs by
  // this order.
  AddFace(room, random, {-5, 0, -5}, {10, 0, 0}, {0, 0, 10});
  AddFace(room, random, {-5, 0, 5}, {10, 0, 0}, {0, 3, 0});
  AddFace(room, random, {-5, 0, -5}, {10, 0, 0}, {0, 3, 0});
  AddFace(room, random, {5, 0, -5}, {0, 0, 10}, {0, 3, 0});
  AddFace(room, random, {-5, 0, -5}, {0, 0, 10}, {0, 3, 0});
  const int boxes = 5;
  for (int b = 0; b < boxes; ++b) {
    // The boxes stand 72 degrees apart, each shifted by up to 18 degrees either way.
    const double angle = 2 * kPi * (b + random.Uniform(-0.25, 0.25)) / boxes;
    // The first box stands in the middle and draws no distance; the others form a ring around it.
    const double r = (b == 0 ? 0 : random.Uniform(0.6, 1.1)) * boxScale;
    const double w = random.Uniform(0.3, 0.65) * boxScale, d = random.Uniform(0.3, 0.65) * boxScale,
                 h = random.Uniform(0.2, 0.7) * boxScale;
    // The box's lowest corner, on the floor and offset by half the size so that the box is centred
    // on its place. No bottom face is made, as it would lie in the floor.
    const Vec3 base = {r * std::cos(angle) - w / 2, 0, r * std::sin(angle) - d / 2};
    const Vec3 X = {w, 0, 0}, Y = {0, h, 0}, Z = {0, 0, d};
    AddFace(room, random, Add(base, Y), X, Z);  // top
    AddFace(room, random, base, X, Y);
    AddFace(room, random, Add(base, Z), X, Y);
    AddFace(room, random, base, Z, Y);
    AddFace(room, random, Add(base, X), Z, Y);
  }
}

// The camera at C looking at target, rolled by roll radians.
TruthCamera LookAt(const Vec3& C, const Vec3& target, double roll, double focal) {
  const Vec3 z = Unit(Sub(target, C));
  const Vec3 up = {0, 1, 0};
  // The part of "up" at right angles to the view direction, turned downwards. It vanishes when the
  // camera looks straight up or down, so such a target must not be passed.
  Vec3 y = Unit(Scale(Sub(up, Scale(z, Dot(up, z))), -1.0));  // image y points down
  // This order of the cross product makes the three axes right-handed, so R is a proper rotation,
  // as the similarity fit in the evaluation assumes.
  Vec3 x = Cross(y, z);
  const double c = std::cos(roll), s = std::sin(roll);
  const Vec3 xr = Add(Scale(x, c), Scale(y, s)), yr = Add(Scale(y, c), Scale(x, -s));
  TruthCamera camera;
  for (int k = 0; k < 3; ++k) {
    // The rows of R are the camera's axes in world coordinates, so R takes world directions to
    // camera directions.
    camera.R[k] = xr[k];
    camera.R[3 + k] = yr[k];
    camera.R[6 + k] = z[k];
    camera.C[k] = C[k];
  }
  camera.focal = focal;
  return camera;
}

std::vector<TruthCamera> LoopCameras(const SceneOptions& o, int views, double focal) {
  // A generator apart from the room's, so that the cameras stay put when BuildRoom draws more or
  // fewer numbers.
  SceneRandom random(o.seed * 7919u + 1u);
  std::vector<TruthCamera> cameras;
  for (int i = 0; i < views; ++i) {
    // With 36 views the step is 10 degrees and the jitter at most 1.5, so neighbours never change
    // places.
    const double a = 2 * kPi * (i + random.Uniform(-0.15, 0.15)) / views;
    const double mean = o.height > 0 ? o.height : 1.7;
    const double r = random.Uniform(3.0, 3.4), height = random.Uniform(mean - 0.3, mean + 0.3);
    const Vec3 C = {r * std::cos(a), height, r * std::sin(a)};
    // A braced list is evaluated from left to right, which fixes the order of the three draws; as
    // function arguments their order would be up to the compiler.
    const Vec3 target = {random.Uniform(-0.25, 0.25), random.Uniform(0.0, 0.4), random.Uniform(-0.25, 0.25)};
    cameras.push_back(LookAt(C, target, random.Uniform(-0.05, 0.05), focal));
  }
  return cameras;
}

// A walk along an arc around the boxes, looking down on them as on a table
// top, so that the floor fills most of the view: the heading turns by 0.7
// to 1.3 degrees a frame, the camera bobs and sways, the gaze wanders.
std::vector<TruthCamera> VideoCameras(const SceneOptions& o, int views, double focal) {
  SceneRandom random(o.seed * 104729u + 3u);
  std::vector<TruthCamera> cameras;
  double a = random.Uniform(0, 2 * kPi);
  const double phase = random.Uniform(0, 2 * kPi);
  for (int i = 0; i < views; ++i) {
    const double r = 2.0 + 0.1 * std::sin(0.05 * i + phase);
    const double height = 1.9 + 0.06 * std::sin(0.11 * i) + random.Uniform(-0.01, 0.01);
    const Vec3 C = {r * std::cos(a), height, r * std::sin(a)};
    const Vec3 target = {0.3 * std::sin(0.03 * i + phase), 0.2 + 0.1 * std::sin(0.07 * i), 0.3 * std::cos(0.04 * i)};
    cameras.push_back(LookAt(C, target, 0.03 * std::sin(0.09 * i + phase), focal));
    // The angle accumulates instead of being computed from i, so the steps vary but the walk never
    // turns back; 120 frames cover roughly 120 degrees.
    a += random.Uniform(0.7, 1.3) * kPi / 180;
  }
  return cameras;
}

std::vector<TruthCamera> MakeCameras(const SceneOptions& o, int* width, int* height) {
  const bool loop = o.kind == SceneKind::kWideLoop;
  *width = loop ? 640 : 320;
  *height = loop ? 480 : 240;
  // Zero or less asks for the default of the scene kind, here and for the focal length.
  const int views = o.views > 0 ? o.views : (loop ? 36 : 120);
  const double focal = o.focal > 0 ? o.focal : (loop ? 700 : 360);
  std::vector<TruthCamera> cameras = loop ? LoopCameras(o, views, focal) : VideoCameras(o, views, focal);
  // The projection form has no single value that compares with an estimate in the measurement
  // form, so NaN marks it as unknown.
  const double d = o.form == DistortionForm::kMeasurement ? o.distortion
                   : o.form == DistortionForm::kProjection ? std::nan("")
                                                           : 0.0;
  char name[32];
  for (size_t i = 0; i < cameras.size(); ++i) {
    cameras[i].distortion = d;
    // The name serves as the frame's file name and as the key by which estimates are matched. The
    // padding makes alphabetical order the order of the views.
    std::snprintf(name, sizeof name, "%s_%04zu", loop ? "view" : "frame", i);
    cameras[i].name = name;
  }
  return cameras;
}

// The grey level seen along the ray C + t d; the nearest face in front wins.
// footprint is the sample's spread per unit of distance, for the texture
// level.
float Trace(const Room& room, const Vec3& C, const Vec3& d, double footprint) {
  double best = 1e30;
  const Face* hit = nullptr;
  double hitA = 0, hitB = 0;
  for (const Face& face : room.faces) {
    const double dn = Dot(d, face.normal);
    // The ray runs along the face's plane; dividing by dn would give a huge or infinite distance.
    if (std::fabs(dn) < 1e-12) continue;
    const double t = Dot(Sub(face.origin, C), face.normal) / dn;
    // Written as a negation so that a NaN distance is rejected too. The small lower bound drops
    // faces behind the camera or touching its centre.
    if (!(t > 1e-6) || t >= best) continue;
    const Vec3 q = Sub(Add(C, Scale(d, t)), face.origin);
    // Projecting on U and V separately gives the right coordinates only when the two are
    // perpendicular, as they are for the faces BuildRoom makes.
    const double a = Dot(q, face.U) / Dot(face.U, face.U), b = Dot(q, face.V) / Dot(face.V, face.V);
    if (a < 0 || a > 1 || b < 0 || b > 1) continue;
    best = t;
    hit = &face;
    hitA = a;
    hitB = b;
  }
  // The room has no ceiling, so a ray can pass over the walls; it gets a middle grey.
  if (!hit) return 128;
  const double lengthU = std::sqrt(Dot(hit->U, hit->U)), lengthV = std::sqrt(Dot(hit->V, hit->V));
  const double cosine = std::fabs(Dot(d, hit->normal)) / std::sqrt(Dot(d, d));
  // The number of texels one sample covers. At distance 10 with a cosine of 0.5, focal length 700
  // and one sample per pixel it is 10 / 700 / 0.5 * 150 = 4.3, which selects level 2. The lower
  // bound on the cosine limits the blur at grazing angles.
  const double texels = best * std::sqrt(Dot(d, d)) * footprint / std::max(cosine, 0.05) * hit->texelsPerUnit;
  const int level = texels > 1 ? std::min(12, static_cast<int>(std::log2(texels))) : 0;
  const double scale = hit->texelsPerUnit / (1 << level);
  const Texture& texture = room.textures[hit->texture];
  const float value = texture.Sample(level, hit->u0 / (1 << level) + hitA * lengthU * scale,
                                     hit->v0 / (1 << level) + hitB * lengthV * scale);
  return static_cast<float>(value * hit->shade);
}

bool WriteCameras(const std::string& path, const std::vector<TruthCamera>& cameras) {
  std::ofstream out(path, std::ios::binary);
  // 17 significant digits let a double be read back to exactly the same value.
  out.precision(17);
  for (const TruthCamera& c : cameras) {
    out << c.name << ' ' << c.focal;
    for (double v : c.R) out << ' ' << v;
    for (double v : c.C) out << ' ' << v;
    out << ' ' << c.distortion << '\n';
  }
  return static_cast<bool>(out);
}

}  // namespace

// Identifies a rendered scene in the cache and in its folder's name. The thread count is left out
// because it does not change the pixels; an option that does must be added here, or SharedScene
// would return the wrong scene.
std::string SceneOptions::Key() const {
  char text[160];
  std::snprintf(text, sizeof text, "%s_s%u_v%d_f%g_d%d_%g_x%d_n%g_h%g", kind == SceneKind::kWideLoop ? "loop" : "video",
                seed, views, focal, static_cast<int>(form), distortion, samples, noise, height);
  return text;
}

namespace {

// The radius u with u (1 + d u^2) = r, by Newton steps from u = r (the
// inverse of the distortion of either form on its own side).
double InverseRadius(double d, double r) {
  // For d = 0.25 and r = 0.5 the first step goes from 0.5 to 0.4737 and the next to about 0.4735,
  // where it settles.
  double u = r;
  for (int k = 0; k < 50; ++k) {
    const double g = u * (1 + d * u * u) - r, dg = 1 + 3 * d * u * u;
    // With a negative d the curve stops rising at u = 1 / sqrt(-3 d), about 1.15 for d = -0.25.
    // From there on a step would lead away from the solution, so the last u is returned.
    if (dg <= 0) break;
    const double step = g / dg;
    u -= step;
    if (std::fabs(step) < 1e-15) break;
  }
  return u;
}

// Scales a centred point by the ratio of its new radius to its old one.
void ScaleRadius(const double* in, double ratio, double* out) {
  out[0] = in[0] * ratio;
  out[1] = in[1] * ratio;
}

}  // namespace

// The inverse of UndistortPoint. The projection form is a plain formula in this direction and the
// measurement form needs the solver; in UndistortPoint it is the other way round. Radii are
// divided by f first, so d does not depend on the image size.
void DistortPoint(DistortionForm form, double d, double f, const double* ideal, double* image) {
  if (form == DistortionForm::kNone || d == 0) return ScaleRadius(ideal, 1, image);
  const double rp = std::hypot(ideal[0], ideal[1]) / f;
  if (form == DistortionForm::kProjection) return ScaleRadius(ideal, 1 + d * rp * rp, image);
  // At the centre both radii are 0 and their ratio undefined; the point stays where it is.
  ScaleRadius(ideal, rp > 0 ? InverseRadius(d, rp) / rp : 1, image);
}

void UndistortPoint(DistortionForm form, double d, double f, const double* image, double* ideal) {
  if (form == DistortionForm::kNone || d == 0) return ScaleRadius(image, 1, ideal);
  const double rm = std::hypot(image[0], image[1]) / f;
  if (form == DistortionForm::kMeasurement) return ScaleRadius(image, 1 + d * rm * rm, ideal);
  ScaleRadius(image, rm > 0 ? InverseRadius(d, rm) / rm : 1, ideal);
}

std::vector<std::string> TexturePhotographs() {
  const char* env = std::getenv("MAROVANE_TESTDATA");
  // An environment variable that is set but empty counts as not set.
  const std::string root = env && env[0] ? env : MAROVANE_TESTDATA;
  const char* names[] = {"forensics/pic2/IMG_20200608_111614.jpg", "opencv/aloeL.jpg", "opencv/leuvenA.jpg",
                         "opencv/baboon.jpg", "opencv/fruits.jpg", "opencv/building.jpg", "opencv/ela_original.jpg",
                         "opencv/butterfly.jpg", "opencv/aero1.jpg", "opencv/board.jpg"};
  std::vector<std::string> found;
  std::error_code error;
  for (const char* name : names) {
    const std::string path = root + "/" + name;
    // Missing photographs are skipped, which moves later ones forward in the list.
    if (fs::is_regular_file(path, error)) found.push_back(path);
  }
  return found;
}

// The root mean square distance of the centres from their mean: two cameras 2 units apart give 1.
// EvaluateCameras divides centre errors by such a size to make them independent of the scene's
// units.
double CentreSpread(const std::vector<TruthCamera>& cameras) {
  if (cameras.empty()) return 0;
  Vec3 mean = {0, 0, 0};
  for (const TruthCamera& c : cameras) mean = Add(mean, Scale({c.C[0], c.C[1], c.C[2]}, 1.0 / cameras.size()));
  double spread = 0;
  for (const TruthCamera& c : cameras) {
    const Vec3 v = Sub({c.C[0], c.C[1], c.C[2]}, mean);
    spread += Dot(v, v) / cameras.size();
  }
  return std::sqrt(spread);
}

std::vector<TruthCamera> ReadSceneCameras(const std::string& folder) {
  std::ifstream in(folder + "/cameras.txt", std::ios::binary);
  std::vector<TruthCamera> cameras;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    TruthCamera c;
    std::string d;  // "nan" where no distortion compares, which >> would refuse
    words >> c.name >> c.focal;
    for (double& v : c.R) words >> v;
    for (double& v : c.C) words >> v;
    // A line that lacks a name or one of the numbers before the distortion is skipped; a file that
    // cannot be opened gives an empty list.
    if (!words) continue;
    if (words >> d) c.distortion = std::strtod(d.c_str(), nullptr);
    cameras.push_back(c);
  }
  return cameras;
}

std::vector<TruthCamera> SceneCameras(const SceneOptions& options, int* width, int* height) {
  return MakeCameras(options, width, height);
}

bool RenderScene(const SceneOptions& options, const std::string& folderIn, RenderedScene* out) {
  std::string folder = folderIn;
  if (folder.empty() || folder.back() != '/') folder += '/';
  Room room;
  for (const std::string& path : TexturePhotographs()) {
    Texture texture;
    if (LoadTexture(path, &texture)) room.textures.push_back(std::move(texture));
  }
  if (room.textures.empty()) {
    std::fprintf(stderr, "ERROR: no texture photograph could be read (set MAROVANE_TESTDATA)\n");
    return false;
  }
  // The video's boxes are small things on a table top.
  BuildRoom(options.seed, options.kind == SceneKind::kVideo ? 0.5 : 1.0, room);
  RenderedScene scene;
  scene.options = options;
  scene.folder = folder;
  scene.cameras = MakeCameras(options, &scene.width, &scene.height);
  scene.sceneSize = CentreSpread(scene.cameras);

  const int W = scene.width, H = scene.height, S = std::max(1, options.samples);
  const char* threadText = std::getenv("MAROVANE_THREADS");
  int threads = options.threads;
  // The option comes first, then the environment variable, then the number of hardware threads,
  // which may be reported as 0 and is then taken as 1. The pool gets at most 16.
  if (threads <= 0) threads = threadText && std::atoi(threadText) > 0 ? std::atoi(threadText) : 0;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  platform::WorkerPool pool(std::min(threads, 16));
  BitmapRGBI frame;
  // A negative value asks for the default of the scene kind, while 0 turns the noise off.
  const double noise = options.noise >= 0 ? options.noise : (options.kind == SceneKind::kWideLoop ? 2 : 3);
  std::vector<float> grain(static_cast<size_t>(W) * H);
  for (size_t index = 0; index < scene.cameras.size(); ++index) {
    const TruthCamera& camera = scene.cameras[index];
    if (!frame.Allocate(W, H, 8)) return false;
    // Sensor noise, drawn in pixel order from the frame's own generator.
    SceneRandom random(options.seed * 31u + static_cast<uint32_t>(index) * 977u + 5u);
    for (float& g : grain) {
      // Two uniform draws make one normally distributed value. The lower bound keeps the logarithm
      // finite and limits the noise to about 5.3 times its strength.
      const double u = random.Uniform(1e-6, 1), v = random.Uniform(0, 2 * kPi);
      g = static_cast<float>(noise * std::sqrt(-2 * std::log(u)) * std::cos(v));
    }
    const Vec3 C = {camera.C[0], camera.C[1], camera.C[2]};
    const double f = camera.focal;
    uint8_t* pixels = frame.pixels.get();
    // Noise is drawn before this point and a pixel depends on no other pixel, so the split of rows
    // among threads does not affect the image.
    pool.For(H, 4, [&](int begin, int end) {
      for (int row = begin; row < end; ++row) {
        for (int col = 0; col < W; ++col) {
          double sum = 0;
          for (int sy = 0; sy < S; ++sy) {
            for (int sx = 0; sx < S; ++sx) {
              // Sample positions relative to the image centre. With two samples per side, column 0
              // is sampled at 0.25 and 0.75 from the left edge.
              const double m[2] = {col + (sx + 0.5) / S - W / 2.0, row + (sy + 0.5) / S - H / 2.0};
              double p[2];
              UndistortPoint(options.form, options.distortion, f, m, p);
              const Vec3 local = {p[0] / f, p[1] / f, 1};
              // Multiplies by the transpose of R, which turns the camera direction back into world
              // coordinates.
              const Vec3 d = {camera.R[0] * local[0] + camera.R[3] * local[1] + camera.R[6] * local[2],
                              camera.R[1] * local[0] + camera.R[4] * local[1] + camera.R[7] * local[2],
                              camera.R[2] * local[0] + camera.R[5] * local[1] + camera.R[8] * local[2]};
              sum += Trace(room, C, d, 1.0 / (f * S));
            }
          }
          // Adding 0.5 before floor rounds to the nearest level. The clamp must come before the
          // cast, because converting a value outside 0 to 255 is undefined.
          const double v = std::floor(sum / (S * S) + grain[static_cast<size_t>(row) * W + col] + 0.5);
          pixels[static_cast<size_t>(row) * W + col] = static_cast<uint8_t>(std::max(0.0, std::min(255.0, v)));
        }
      }
    });
    const std::string path = folder + camera.name + ".jpg";
    if (!frame.SaveJpeg(path.c_str(), 92)) {
      std::fprintf(stderr, "ERROR: cannot write %s\n", path.c_str());
      return false;
    }
  }
  // Written after the last frame was saved; out is filled after that, so a failed call leaves it
  // unchanged.
  if (!WriteCameras(folder + "cameras.txt", scene.cameras)) return false;
  *out = std::move(scene);
  return true;
}

namespace {

struct SceneCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<RenderedScene>> scenes;
  // Kept apart from the scenes so that folders of failed renderings are removed at exit as well.
  std::vector<std::string> folders;
  ~SceneCache() {
    std::error_code ignored;
    for (const std::string& folder : folders) fs::remove_all(folder, ignored);
  }
};

SceneCache& Cache() {
  // Created on first use and destroyed at normal process exit, which deletes the folders.
  static SceneCache cache;
  return cache;
}

}  // namespace

const RenderedScene* SharedScene(const SceneOptions& options) {
  SceneCache& cache = Cache();
  // Held during rendering too, so a second request for the same scene waits for the first instead
  // of rendering it again.
  std::lock_guard<std::mutex> lock(cache.mutex);
  const std::string key = options.Key();
  auto found = cache.scenes.find(key);
  if (found != cache.scenes.end()) return found->second.get();
  std::error_code error;
  std::string pattern = fs::temp_directory_path(error).string() + "/mv_scene_" + key + "_XXXXXX";
  // mkdtemp replaces the X characters in place and so needs a writable buffer with a terminating
  // zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return nullptr;
  cache.folders.push_back(name.data());
  auto scene = std::make_unique<RenderedScene>();
  if (!RenderScene(options, name.data(), scene.get())) scene.reset();
  // A failed rendering is stored as null and not tried again. The scene is held by pointer, so the
  // returned address stays valid while the map grows.
  return (cache.scenes[key] = std::move(scene)).get();
}

bool CopyFrames(const RenderedScene& scene, const std::string& folder, bool withData) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(scene.folder, error)) {
    const std::string extension = entry.path().extension().string();
    // The camera list is never copied, so a working copy holds no true cameras.
    if (extension != ".jpg" && !(withData && (extension == ".sift" || extension == ".mat"))) continue;
    fs::copy_file(entry.path(), fs::path(folder) / entry.path().filename(), fs::copy_options::overwrite_existing,
                  error);
    if (error) return false;
  }
  // Also catches a source folder that could not be opened, where the loop does not run at all.
  return !error;
}

}  // namespace marovane
