/*
 * Grows a dense set of oriented surface patches from sparse points by matching small windows
 * between photographs, and writes them as a PLY and a text file. Seed, Expand and Filter run in
 * that order on one Stereo object, each on the patches left by the step before. Patches are
 * optimised in parallel into slots of their own, then accepted on one thread in index order, which
 * keeps the result independent of the thread count. Cell grids in the views record patch ids and
 * show where new patches fit. Filter renumbers the patches but not the cells, so it comes last.
 */
#include "standins/dense/patch_stereo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "marovane/features/image/bitmap_rgbi.h"
#include "platform/worker_pool.h"
#include "standins/dense/dense_files.h"

namespace dense {
namespace {

using Vec = std::array<double, 3>;

constexpr int kMaxPatches = 400000;
// A round advances growth by one cell, so a chain of patches reaches at most 96 steps from its
// seed.
constexpr int kMaxRounds = 96;
constexpr int kRefineSteps = 14;

Vec Add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Mul(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector yields +z instead of a division by zero.
Vec Unit(const Vec& a) {
  const double n = std::sqrt(Dot(a, a));
  return n > 0 ? Mul(a, 1 / n) : Vec{0, 0, 1};
}

// Divides the adjugate by the determinant, both matrices row by row. M is still read while out is
// written, so the two must not overlap. The negated test also refuses a NaN determinant.
bool Invert3(const double* M, double* out) {
  const double d = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                   M[2] * (M[3] * M[7] - M[4] * M[6]);
  if (!(std::fabs(d) > 1e-300)) return false;
  out[0] = (M[4] * M[8] - M[5] * M[7]) / d;
  out[1] = (M[2] * M[7] - M[1] * M[8]) / d;
  out[2] = (M[1] * M[5] - M[2] * M[4]) / d;
  out[3] = (M[5] * M[6] - M[3] * M[8]) / d;
  out[4] = (M[0] * M[8] - M[2] * M[6]) / d;
  out[5] = (M[2] * M[3] - M[0] * M[5]) / d;
  out[6] = (M[3] * M[7] - M[4] * M[6]) / d;
  out[7] = (M[1] * M[6] - M[0] * M[7]) / d;
  out[8] = (M[0] * M[4] - M[1] * M[3]) / d;
  return true;
}

// One photograph at the working resolution with its camera. LoadView fills everything but the
// contents of cells, which Stereo adds as it accepts patches.
struct View {
  int number = 0;  // the export's image number
  int w = 0, h = 0;
  double P[12] = {};    // pixel centres of this level at integer coordinates
  double Minv[9] = {};  // inverse of P's left 3x3
  Vec C{}, xDir{}, yDir{};
  double pixelAtDepthOne = 0;  // world size of one pixel at depth 1
  std::vector<float> grey;
  std::vector<uint8_t> rgb;
  int columns = 0, rows = 0;          // cells
  std::vector<std::vector<int>> cells;  // patch ids per cell

  // This is a distance in world units only because LoadView scales P until the first three values
  // of its last row have length one.
  double Depth(const Vec& X) const { return P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11]; }
  bool Project(const Vec& X, double* u, double* v) const {
    const double z = Depth(X);
    // Points behind the camera would otherwise project to a mirrored position. On false, u and v
    // are left untouched.
    if (!(z > 0)) return false;
    *u = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3]) / z;
    *v = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7]) / z;
    return true;
  }
  // A margin of 1 leaves room for the two-by-two read in Grey: with w = 100, u is at most 98, so
  // the right-hand pixel is at most 99.
  bool Inside(double u, double v, double margin) const {
    return u >= margin && v >= margin && u <= w - 1 - margin && v <= h - 1 - margin;
  }
  // Blends the four surrounding pixels. Fractions fx = 0.25 and fy = 0.5 give weights 0.375 and
  // 0.125 in both rows. It checks no bounds, so the caller has to call Inside with a margin first.
  float Grey(double u, double v) const {
    const int x = static_cast<int>(u), y = static_cast<int>(v);
    const float fx = static_cast<float>(u - x), fy = static_cast<float>(v - y);
    const float* p = &grey[static_cast<size_t>(y) * w + x];
    return (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[w] + fx * p[w + 1]);
  }
  // Ray direction through pixel (u, v).
  Vec Ray(double u, double v) const {
    // P's left 3x3 maps the unscaled vector to (u, v, 1), so its depth is positive and the ray
    // points forward from the camera.
    return Unit({Minv[0] * u + Minv[1] * v + Minv[2], Minv[3] * u + Minv[4] * v + Minv[5],
                 Minv[6] * u + Minv[7] * v + Minv[8]});
  }
  int CellOf(const Vec& X) const {
    double u, v;
    if (!Project(X, &u, &v) || !Inside(u, v, 0)) return -1;
    return CellAt(u, v);
  }
  int CellAt(double u, double v) const {
    // Pixel 0 spans -0.5 to 0.5, hence the added half. With w = 100 and 50 columns, u = 2 gives
    // 1.25 and u = 3 gives 1.75, so both fall in column 1.
    const int c = static_cast<int>((u + 0.5) * columns / w), r = static_cast<int>((v + 0.5) * rows / h);
    if (c < 0 || r < 0 || c >= columns || r >= rows) return -1;
    return r * columns + c;
  }
};

// A small square of surface with centre c and unit normal n. The views, score and valid flag are
// set together at the end of a successful Optimise; until then the patch is only a proposal.
struct Patch {
  Vec c{}, n{};
  int ref = 0;             // index into the loaded views
  std::vector<int> views;  // loaded views that see it, ref first
  double score = -1;
  bool valid = false;
};

// Keeps references to the options and views, so both must outlive it. Its const methods run on
// several threads at once; Accept changes patches_ and the cells and therefore runs only between
// pool runs.
class Stereo {
 public:
  Stereo(const Options& o, std::vector<View>& views, int targetCount)
      : o_(o), views_(views), targets_(targetCount), pool_(o.threads) {}

  // The patch sample grid in view v: wsize x wsize values, normalised; false
  // when it leaves the image or holds no texture.
  bool Samples(const Patch& p, int v, std::vector<float>* out) const {
    const View& ref = views_[p.ref];
    // Spaces the grid by the width of one reference pixel at the patch's depth. Every view samples
    // these same world points, which makes the values comparable one by one.
    const double step = ref.pixelAtDepthOne * ref.Depth(p.c);
    // Laying the reference's x direction into the patch plane ties the grid's rotation to that
    // image, so the same patch gets the same grid in each view.
    Vec a1 = Sub(ref.xDir, Mul(p.n, Dot(ref.xDir, p.n)));
    a1 = Unit(a1);
    const Vec a2 = Cross(p.n, a1);
    const int s = o_.wsize;
    out->resize(static_cast<size_t>(s) * s);
    const View& view = views_[v];
    double sum = 0;
    for (int j = 0; j < s; ++j) {
      for (int i = 0; i < s; ++i) {
        // Centres the grid on the patch: a wsize of 7 gives offsets from -3 to 3, and 4 gives -1.5
        // to 1.5.
        const Vec X = Add(p.c, Add(Mul(a1, (i - (s - 1) / 2.0) * step), Mul(a2, (j - (s - 1) / 2.0) * step)));
        double u, w;
        if (!view.Project(X, &u, &w) || !view.Inside(u, w, 1)) return false;
        const float g = view.Grey(u, w);
        (*out)[j * s + i] = g;
        sum += g;
      }
    }
    const double mean = sum / out->size();
    double var = 0;
    for (float& g : *out) {
      g = static_cast<float>(g - mean);
      var += static_cast<double>(g) * g;
    }
    // Refuses windows whose grey values deviate by less than about 0.1 on average (root mean
    // square); dividing by such a spread would only amplify noise.
    if (var < 1e-2 * out->size()) return false;
    // With mean zero and length one, the plain dot product in Ncc is the normalised correlation,
    // unaffected by brightness or contrast.
    const float scale = static_cast<float>(1 / std::sqrt(var));
    for (float& g : *out) g *= scale;
    return true;
  }

  static double Ncc(const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0;
    for (size_t k = 0; k < a.size(); ++k) d += static_cast<double>(a[k]) * b[k];
    return d;
  }

  // Views facing the patch, in view order, ref excluded.
  std::vector<int> Candidates(const Patch& p) const {
    std::vector<int> out;
    for (int v = 0; v < static_cast<int>(views_.size()); ++v) {
      if (v == p.ref) continue;
      const Vec toCamera = Unit(Sub(views_[v].C, p.c));
      // A cosine below 0.3 means the view looks at the patch from more than about 72 degrees off
      // its normal, where the window is strongly squeezed.
      if (Dot(toCamera, p.n) < 0.3) continue;
      double u, w;
      // The margin of wsize pixels leaves room for the window around the centre; Samples still
      // tests each of its points.
      if (!views_[v].Project(p.c, &u, &w) || !views_[v].Inside(u, w, o_.wsize)) continue;
      out.push_back(v);
    }
    return out;
  }

  // Mean correlation with the reference over the views above minNcc;
  // -1 without any.
  double Score(const Patch& p, const std::vector<int>& views, double minNcc, std::vector<int>* used) const {
    std::vector<float> r, s;
    if (!Samples(p, p.ref, &r)) return -1;
    double sum = 0;
    int count = 0;
    if (used) used->clear();
    for (int v : views) {
      if (!Samples(p, v, &s)) continue;
      const double ncc = Ncc(r, s);
      if (ncc < minNcc) continue;
      sum += ncc;
      ++count;
      if (used) used->push_back(v);
    }
    return count ? sum / count : -1;
  }

  // Depth along the reference ray and two tilts of the normal, by
  // coordinate search with shrinking steps; then the views are decided.
  // Seeds also search coarsely over tilted normals; expanded patches start
  // from their parent's normal.
  Patch Optimise(Patch p, bool seed) const {
    const View& ref = views_[p.ref];
    // A normal turned away from the reference would make Candidates reject the views on the
    // camera's side.
    if (Dot(p.n, Sub(ref.C, p.c)) < 0) p.n = Mul(p.n, -1);
    const std::vector<int> candidates = Candidates(p);
    std::vector<int> working;
    // The first guess may be off in depth and tilt, so views are admitted 0.3 below the threshold:
    // 0.4 for 0.7. The search then keeps this working list, so that moves are judged on the same
    // views.
    double best = Score(p, candidates, o_.threshold - 0.3, &working);
    // The 1 counts the reference itself: a minImageNum of 3 needs two other views. The patch goes
    // back with valid still false.
    if (best < 0 || static_cast<int>(working.size()) + 1 < o_.minImageNum) return p;
    // A coarse look over tilted normals first: a patch seen at a grazing
    // angle starts far from its normal.
    if (seed) {
      const Vec a1 = Unit(Sub(ref.xDir, Mul(p.n, Dot(ref.xDir, p.n))));
      const Vec a2 = Cross(p.n, a1);
      const Vec n0 = p.n;
      Patch bestPatch = p;
      for (int i = -2; i <= 2; ++i) {
        for (int j = -2; j <= 2; ++j) {
          if (!i && !j) continue;
          Patch q = p;
          // The offsets are tangents of the tilt: 0.45 leans the normal by about 24 degrees and
          // 0.9 by about 42. Both axes together give 24 trials around the start.
          q.n = Unit(Add(n0, Add(Mul(a1, 0.45 * i), Mul(a2, 0.45 * j))));
          const double s = Score(q, working, -1, nullptr);
          // The small excess keeps rounding noise from counting as progress; on a tie the earlier
          // patch stays.
          if (s > best + 1e-9) {
            best = s;
            bestPatch = q;
          }
        }
      }
      p = bestPatch;
    }
    // Moving along this ray leaves the centre at the same reference pixel, so the depth changes
    // without the patch drifting to another cell.
    const Vec ray = Unit(Sub(p.c, ref.C));
    // The step is two pixel widths, stretched by the slant: at 60 degrees the cosine is 0.5 and
    // the step four widths. The floor avoids dividing by zero for a patch seen edge-on.
    double depthStep = 2 * ref.pixelAtDepthOne * ref.Depth(p.c) / std::max(1e-6, std::fabs(Dot(ray, p.n)));
    double angleStep = 0.15;
    for (int it = 0; it < (seed ? kRefineSteps : kRefineSteps / 2); ++it) {
      bool improved = false;
      // Moves 0 and 1 shift the depth, 2 and 3 tilt about the first axis, 4 and 5 about the
      // second, each pair in opposite directions. An improvement is taken at once, so later moves
      // start from it.
      for (int move = 0; move < 6; ++move) {
        Patch q = p;
        const double sign = move % 2 ? -1 : 1;
        if (move < 2) {
          q.c = Add(p.c, Mul(ray, sign * depthStep));
        } else {
          Vec a1 = Unit(Sub(ref.xDir, Mul(p.n, Dot(ref.xDir, p.n))));
          const Vec axis = move < 4 ? a1 : Cross(p.n, a1);
          // Tilt the normal about axis by the step angle.
          const Vec t = Cross(axis, p.n);
          // The axis is perpendicular to the normal, so this is an exact rotation by the step
          // angle, at first 0.15 radians or about 8.6 degrees.
          q.n = Unit(Add(Mul(p.n, std::cos(angleStep)), Mul(t, sign * std::sin(angleStep))));
          // Stops tilts beyond about 78 degrees from the reference direction, where the patch
          // would be almost edge-on.
          if (Dot(q.n, Unit(Sub(ref.C, q.c))) < 0.2) continue;
        }
        const double s = Score(q, working, -1, nullptr);
        if (s > best + 1e-9) {
          best = s;
          p = q;
          improved = true;
        }
      }
      // Steps shrink only after a full pass in which none of the six moves helped, so steady
      // progress keeps its pace.
      if (!improved) {
        depthStep *= 0.5;
        angleStep *= 0.5;
      }
    }
    std::vector<int> used;
    // Centre and normal have moved, so the candidates are gathered again and now have to meet the
    // full threshold. Views missing from the working list can join here.
    const double score = Score(p, Candidates(p), o_.threshold, &used);
    if (score < 0 || static_cast<int>(used.size()) + 1 < o_.minImageNum) return p;
    p.views.assign(1, p.ref);
    p.views.insert(p.views.end(), used.begin(), used.end());
    p.score = score;
    p.valid = true;
    return p;
  }

  // A cell of -1 counts as not free, so a patch outside its reference image is refused.
  bool CellFree(int v, int cell) const { return cell >= 0 && views_[v].cells[cell].empty(); }

  // Adds the patch when its reference cell is still free.
  bool Accept(const Patch& p) {
    if (!p.valid || static_cast<int>(patches_.size()) >= kMaxPatches) return false;
    // Several proposals for one cell may have been optimised in the same batch; the first to be
    // accepted takes it and the rest fail here.
    const int cell = views_[p.ref].CellOf(p.c);
    if (!CellFree(p.ref, cell)) return false;
    const int id = static_cast<int>(patches_.size());
    patches_.push_back(p);
    // The patch is entered in each view that sees it, not just its reference, so growth from
    // another target finds that cell occupied and does not cover the surface twice.
    for (int v : p.views) {
      const int c = views_[v].CellOf(p.c);
      if (c >= 0) views_[v].cells[c].push_back(id);
    }
    return true;
  }

  void Seed(const Bundle& bundle, const std::vector<int>& loadedOf) {
    std::vector<Patch> seeds;
    for (const SparsePoint& s : bundle.points) {
      // The reference is the target that sees the point nearest to its
      // image centre.
      int ref = -1, seen = 0;
      double nearest = 0;
      for (int camera : s.cameras) {
        // loadedOf maps a camera of the bundle to its index in views_, or -1 when that image is
        // not loaded.
        const int v = camera < static_cast<int>(loadedOf.size()) ? loadedOf[camera] : -1;
        if (v < 0) continue;
        ++seen;
        double u, w;
        // Targets come first in views_, so an index below targets_ marks one that may serve as
        // reference.
        if (v < targets_ && views_[v].Project({s.X[0], s.X[1], s.X[2]}, &u, &w) && views_[v].Inside(u, w, o_.wsize)) {
          // Offsets are fractions of the image size, so views of different sizes compare fairly: u
          // = 75 in a width of 100 gives 0.25.
          const double du = u / views_[v].w - 0.5, dv = w / views_[v].h - 0.5;
          if (ref < 0 || du * du + dv * dv < nearest) {
            ref = v;
            nearest = du * du + dv * dv;
          }
        }
      }
      if (ref < 0 || seen < 2) continue;
      Patch p;
      p.c = {s.X[0], s.X[1], s.X[2]};
      p.ref = ref;
      // A sparse point has no normal, so the patch starts facing its reference camera and Optimise
      // tilts it from there.
      p.n = Unit(Sub(views_[ref].C, p.c));
      seeds.push_back(p);
    }
    std::vector<Patch> done(seeds.size());
    // Each task writes only its own slot, so no lock is needed; the loop below then accepts in
    // point order, whichever task finished first.
    pool_.Run(static_cast<int>(seeds.size()), [&](int i) { done[i] = Optimise(seeds[i], true); });
    for (const Patch& p : done) Accept(p);
  }

  // Grows outward in rounds, with each accepted patch offering its surface plane to the four cells
  // beside it.
  void Expand() {
    std::vector<int> frontier(patches_.size());
    for (size_t i = 0; i < frontier.size(); ++i) frontier[i] = static_cast<int>(i);
    for (int round = 0; round < kMaxRounds && !frontier.empty(); ++round) {
      if (static_cast<int>(patches_.size()) >= kMaxPatches) break;
      // Candidates for the free neighbouring cells of every frontier patch
      // in its reference view, computed from this round's state only.
      std::vector<Patch> candidates;
      for (int id : frontier) {
        // The reference stays valid because patches_ does not grow until the candidates are
        // complete.
        const Patch& p = patches_[id];
        const View& ref = views_[p.ref];
        double u, v;
        if (!ref.Project(p.c, &u, &v)) continue;
        const int cell = ref.CellAt(u, v);
        if (cell < 0) continue;
        const int col = cell % ref.columns, row = cell / ref.columns;
        const int dc[4] = {1, -1, 0, 0}, dr[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          const int c = col + dc[k], r = row + dr[k];
          if (c < 0 || r < 0 || c >= ref.columns || r >= ref.rows || !ref.cells[r * ref.columns + c].empty())
            continue;
          // Inverts CellAt to get the middle of the cell in pixels: column 1 of 50 over a width of
          // 100 gives 2.5, halfway between pixels 2 and 3.
          const double cu = (c + 0.5) * ref.w / ref.columns - 0.5, cv = (r + 0.5) * ref.h / ref.rows - 0.5;
          const Vec ray = ref.Ray(cu, cv);
          const double denominator = Dot(ray, p.n);
          // A ray almost parallel to the parent's plane would meet it at a wild distance or not at
          // all.
          if (std::fabs(denominator) < 1e-6) continue;
          // Intersects the ray with the parent's plane, so the new patch starts on the
          // continuation of the surface found so far.
          const double t = Dot(Sub(p.c, ref.C), p.n) / denominator;
          if (!(t > 0)) continue;
          Patch q;
          q.c = Add(ref.C, Mul(ray, t));
          q.n = p.n;
          q.ref = p.ref;
          candidates.push_back(q);
        }
      }
      std::vector<Patch> done(candidates.size());
      pool_.Run(static_cast<int>(candidates.size()),
                [&](int i) { done[i] = Optimise(candidates[i], false); });
      // Only patches accepted in this round expand in the next. A cell whose candidate failed
      // stays empty and may be tried again from another neighbour.
      frontier.clear();
      for (const Patch& q : done) {
        if (Accept(q)) frontier.push_back(static_cast<int>(patches_.size()) - 1);
      }
    }
  }

  // Drops patches that lie behind others in most of their views, and those
  // without a neighbour on their plane in the reference view.
  void Filter() {
    const int n = static_cast<int>(patches_.size());
    // One char per patch lets threads write neighbouring entries at once; the packed bits of
    // vector<bool> would share bytes.
    std::vector<char> keep(n, 1);
    pool_.Run(n, [&](int i) {
      const Patch& p = patches_[i];
      int occluded = 0;
      for (int v : p.views) {
        const View& view = views_[v];
        const int cell = view.CellOf(p.c);
        if (cell < 0) continue;
        const double depth = view.Depth(p.c);
        // The margin spans four cells at this depth, 8 pixel widths for a csize of 2. Smaller
        // differences count as the same surface, not as occlusion.
        const double margin = 4 * o_.csize * view.pixelAtDepthOne * depth;
        for (int q : view.cells[cell]) {
          if (q != i && view.Depth(patches_[q].c) < depth - margin) {
            ++occluded;
            break;
          }
        }
      }
      // Takes a strict majority: hidden in 2 of 4 views the patch stays, in 3 of 4 it goes.
      if (2 * occluded > static_cast<int>(p.views.size())) {
        keep[i] = 0;
        return;
      }
      const View& ref = views_[p.ref];
      double u, v;
      if (!ref.Project(p.c, &u, &v)) return;
      // Accept required a cell in the reference view, so this is not -1 and the column and row are
      // valid.
      const int cell = ref.CellAt(u, v);
      const int col = cell % ref.columns, row = cell / ref.columns;
      const double near = 2 * o_.csize * ref.pixelAtDepthOne * ref.Depth(p.c);
      int neighbours = 0;
      for (int r = row - 1; r <= row + 1; ++r)
        for (int c = col - 1; c <= col + 1; ++c) {
          if (r < 0 || c < 0 || r >= ref.rows || c >= ref.columns) continue;
          for (int q : ref.cells[r * ref.columns + c]) {
            // Distance is measured along the normal, so patches beside this one on its plane
            // count, while one well in front or behind does not. The patch itself is left out.
            if (q != i && std::fabs(Dot(p.n, Sub(patches_[q].c, p.c))) < near) ++neighbours;
          }
        }
      if (neighbours < 1) keep[i] = 0;
    });
    std::vector<Patch> kept;
    for (int i = 0; i < n; ++i) {
      if (keep[i]) kept.push_back(patches_[i]);
    }
    // Positions change here, so the ids in the cells no longer match patches_ and must not be
    // looked up afterwards.
    patches_.swap(kept);
  }

  const std::vector<Patch>& patches() const { return patches_; }

 private:
  const Options& o_;
  std::vector<View>& views_;
  int targets_;
  // One pool for every round: rounds are many and short.
  platform::WorkerPool pool_;
  std::vector<Patch> patches_;
};

bool LoadView(const std::string& F, int number, int level, int csize, View* view, std::string* error) {
  char name[64];
  std::snprintf(name, sizeof name, "txt/%08d.txt", number);
  double P[12];
  if (!ReadProjection(F + name, P, error)) return false;
  std::snprintf(name, sizeof name, "visualize/%08d.jpg", number);
  marovane::BitmapRGBI bitmap;
  if (bitmap.LoadJpeg((F + name).c_str(), 24, nullptr) != 1 || bitmap.bits != 24) {
    *error = "cannot read image " + F + name;
    return false;
  }
  int w = bitmap.width, h = bitmap.height;
  // Floats keep the fractions of the means, so repeated halving does not build up rounding errors.
  std::vector<float> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = bitmap.pixels[k];
  // Halve level times by 2 x 2 means; pixel centres stay at integers.
  for (int l = 0; l < level && w >= 4 && h >= 4; ++l) {
    // An odd last column or row is dropped. Halving stops early once a side is below 4 pixels.
    const int W = w / 2, H = h / 2;
    std::vector<float> half(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t a = (static_cast<size_t>(2 * y) * w + 2 * x) * 3 + c;
          half[(static_cast<size_t>(y) * W + x) * 3 + c] =
              0.25f * (rgb[a] + rgb[a + 3] + rgb[a + static_cast<size_t>(w) * 3] + rgb[a + static_cast<size_t>(w) * 3 + 3]);
        }
    rgb.swap(half);
    w = W;
    h = H;
    for (int c = 0; c < 4; ++c) {
      // New pixel x averages old pixels 2x and 2x + 1, centred on 2x + 0.5, so a new coordinate is
      // (u - 0.5) / 2: old 4.5 becomes 2. Applied to the rows of P, this keeps projections in step
      // with the smaller image.
      P[c] = (P[c] - 0.5 * P[8 + c]) / 2;
      P[4 + c] = (P[4 + c] - 0.5 * P[8 + c]) / 2;
    }
  }
  view->number = number;
  view->w = w;
  view->h = h;
  // Scale rows so that the third gives metric depth.
  const double norm = std::sqrt(P[8] * P[8] + P[9] * P[9] + P[10] * P[10]);
  if (!(norm > 0)) {
    *error = "degenerate projection " + std::to_string(number);
    return false;
  }
  const double sign = 1;  // cameras look along +z
  // One common factor leaves the projected pixels unchanged, since it cancels in the division by
  // depth.
  for (int k = 0; k < 12; ++k) view->P[k] = P[k] * sign / norm;
  const double M[9] = {view->P[0], view->P[1], view->P[2], view->P[4], view->P[5],
                       view->P[6], view->P[8], view->P[9], view->P[10]};
  if (!Invert3(M, view->Minv)) {
    *error = "degenerate projection " + std::to_string(number);
    return false;
  }
  const double* I = view->Minv;
  // The camera centre is the point that P maps to zero, so it is minus the inverse of the left 3x3
  // times the last column.
  view->C = Mul({I[0] * view->P[3] + I[1] * view->P[7] + I[2] * view->P[11],
                 I[3] * view->P[3] + I[4] * view->P[7] + I[5] * view->P[11],
                 I[6] * view->P[3] + I[7] * view->P[7] + I[8] * view->P[11]},
                -1);
  // The first column of the inverse is the world step for one pixel in u at depth one; its length
  // gives the pixel size and its direction the image's x axis.
  const Vec x = {I[0], I[3], I[6]}, y = {I[1], I[4], I[7]};
  view->pixelAtDepthOne = std::sqrt(Dot(x, x));
  view->xDir = Unit(x);
  view->yDir = Unit(y);
  view->rgb.resize(rgb.size());
  view->grey.resize(static_cast<size_t>(w) * h);
  for (size_t k = 0; k < view->grey.size(); ++k) {
    view->grey[k] = 0.299f * rgb[3 * k] + 0.587f * rgb[3 * k + 1] + 0.114f * rgb[3 * k + 2];
    for (int c = 0; c < 3; ++c) view->rgb[3 * k + c] = static_cast<uint8_t>(std::lround(rgb[3 * k + c]));
  }
  // Whole division can leave cells slightly wider than csize: 101 pixels at 2 make 50 columns. An
  // image smaller than a cell still gets one.
  view->columns = std::max(1, w / csize);
  view->rows = std::max(1, h / csize);
  view->cells.assign(static_cast<size_t>(view->columns) * view->rows, {});
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

void AppendFloat(std::string& out, float v) {
  char b[4];
  std::memcpy(b, &v, 4);  // the machine is little-endian, as the file
  out.append(b, 4);
}

}  // namespace

bool RunPatchStereo(const std::string& F, const std::string& option, std::string* error) {
  Options o;
  if (!ReadOptions(F + option, &o, error)) return false;
  Bundle bundle;
  if (!ReadBundle(F + "bundle.rd.out", &bundle, error)) return false;
  // Targets first: only they serve as reference views.
  std::vector<int> order = o.cluster.targets;
  // The view list normally repeats the targets, so a number already in order is skipped and no
  // image is loaded twice.
  for (int v : o.cluster.views) {
    if (std::find(order.begin(), order.end(), v) == order.end()) order.push_back(v);
  }
  std::vector<View> views(order.size());
  std::vector<int> loadedOf(bundle.cameraCount, -1);
  for (size_t k = 0; k < order.size(); ++k) {
    // ReadOptions knows only a coarse upper bound, so this check has to come before loadedOf is
    // indexed with the number.
    if (order[k] >= bundle.cameraCount) {
      *error = "view " + std::to_string(order[k]) + " is not in the bundle file";
      return false;
    }
    if (!LoadView(F, order[k], o.level, o.csize, &views[k], error)) return false;
    loadedOf[order[k]] = static_cast<int>(k);
  }
  // Stereo refers to this vector and fills its cells, so views must not be resized from here on.
  Stereo stereo(o, views, static_cast<int>(o.cluster.targets.size()));
  stereo.Seed(bundle, loadedOf);
  const size_t seeded = stereo.patches().size();
  stereo.Expand();
  const size_t expanded = stereo.patches().size();
  stereo.Filter();
  std::printf("pmvs2: %zu seeds, %zu after expansion, %zu after filtering\n", seeded, expanded,
              stereo.patches().size());

  const std::vector<Patch>& patches = stereo.patches();
  std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(patches.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
                    "property float ny\nproperty float nz\nproperty uchar diffuse_red\n"
                    "property uchar diffuse_green\nproperty uchar diffuse_blue\nend_header\n";
  std::string patchText = "PATCHES\n" + std::to_string(patches.size()) + "\n";
  char line[256];
  for (const Patch& p : patches) {
    for (int a = 0; a < 3; ++a) AppendFloat(ply, static_cast<float>(p.c[a]));
    for (int a = 0; a < 3; ++a) AppendFloat(ply, static_cast<float>(p.n[a]));
    const View& ref = views[p.ref];
    double u = 0, v = 0;
    ref.Project(p.c, &u, &v);
    const int x = std::min(ref.w - 1, std::max(0, static_cast<int>(std::lround(u))));
    const int y = std::min(ref.h - 1, std::max(0, static_cast<int>(std::lround(v))));
    ply.append(reinterpret_cast<const char*>(&ref.rgb[(static_cast<size_t>(y) * ref.w + x) * 3]), 3);
    std::snprintf(line, sizeof line, "PATCHS\n%.9g %.9g %.9g 1\n%.9g %.9g %.9g 0\n%.6f 0 0\n%zu\n", p.c[0], p.c[1],
                  p.c[2], p.n[0], p.n[1], p.n[2], p.score, p.views.size());
    patchText += line;
    // Patches store indices into views; the file gets the image numbers of the export instead,
    // reference first.
    for (size_t k = 0; k < p.views.size(); ++k)
      patchText += std::to_string(views[p.views[k]].number) + (k + 1 < p.views.size() ? " " : "");
    patchText += "\n0\n\n\n";
  }
  const std::string base = F + "models/" + option;
  // fopen creates no folders, so F/models has to exist by now. The PLY is written first and stays
  // in place if the patch file fails.
  if (!WriteFile(base + ".ply", ply, error) || !WriteFile(base + ".patch", patchText, error)) return false;
  std::printf("pmvs2: %zu patches from %zu views\n", patches.size(), views.size());
  return true;
}

}  // namespace dense
