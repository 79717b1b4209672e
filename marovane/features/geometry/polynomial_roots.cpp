/*
 * Finds the zeros of polynomials with real coefficients, given with the highest power first. The
 * general solver is a Jenkins-Traub iteration: it removes zeros at the origin, scales, estimates a
 * radius, then searches for one real zero or a pair, divides it out and repeats until a linear or
 * quadratic rest is solved directly. The search moves from steps without shift to steps with a
 * fixed shift and then to a variable shift, all working on the same member arrays and scalars, so
 * the order of the helper calls matters. A separate closed-form path returns only the real roots
 * of polynomials up to degree three.
 */
#include "marovane/features/geometry/polynomial_roots.h"

#include <algorithm>
#include <cmath>

namespace marovane {

namespace {

// The published constants of the method.
constexpr double kEta = 2.22e-16;       // machine precision
// The two range limits are those of float although the arithmetic is double, so scaling decisions
// are made well inside the real range.
constexpr double kInfinity = 3.4e38;    // largest number
constexpr double kSmallest = 1.2e-38;   // smallest number
constexpr double kBase = 2.0;           // scaling base
constexpr double kAre = kEta;           // relative rounding error of an addition
constexpr double kMre = kEta;           // relative rounding error of a multiplication
constexpr double kCos94 = -0.069756474;
constexpr double kSin94 = 0.99756405;

constexpr int kSize = kMaxPolynomialDegree + 1;

// Roots of a z^2 + b1 z + c: (sr, si) the smaller, (lr, li) the larger.
void SolveQuadratic(double a, double b1, double c, double* sr, double* si, double* lr,
                    double* li) {
  if (a == 0.0) {
    *sr = b1 != 0.0 ? -c / b1 : 0.0;
    *lr = 0.0;
    *si = *li = 0.0;
    return;
  }
  if (c == 0.0) {
    *sr = 0.0;
    *lr = -b1 / a;
    *si = *li = 0.0;
    return;
  }
  // Discriminant without overflow.
  const double b = b1 / 2.0;
  double e, d;
  // Factoring out the larger of |b| and |c| means b * b is not formed. For z^2 - 5z + 6, b is
  // -2.5, e is 6.25 / 6 - 1 and d comes out as 0.5.
  if (std::fabs(b) >= std::fabs(c)) {
    e = 1.0 - (a / b) * (c / b);
    d = std::sqrt(std::fabs(e)) * std::fabs(b);
  } else {
    e = c < 0.0 ? -a : a;
    e = b * (b / std::fabs(c)) - e;
    d = std::sqrt(std::fabs(e)) * std::sqrt(std::fabs(c));
  }
  if (e >= 0.0) {
    // Giving d the sign opposite to b makes -b + d a sum of equal signs, without cancellation. The
    // smaller root then follows from the product c / a: above, 2.5 + 0.5 = 3 and 6 / 3 = 2.
    if (b >= 0.0) d = -d;
    *lr = (-b + d) / a;
    *sr = *lr != 0.0 ? (c / *lr) / a : 0.0;
    *si = *li = 0.0;
    return;
  }
  *sr = *lr = -b / a;
  *si = std::fabs(d / a);
  *li = -*si;
}

// Divides p (nn coefficients) by z^2 + u z + v: quotient in q, remainder a, b.
void DivideByQuadratic(int nn, double u, double v, const double* p, double* q, double* a,
                       double* b) {
  *b = p[0];
  q[0] = *b;
  *a = p[1] - u * *b;
  q[1] = *a;
  // The last two entries of q are the remainder b and a, not quotient coefficients; the remainder
  // is b (z + u) + a. Dividing 1, -6, 11, -6 with u = -3 and v = 2 gives 1, -3, 0, 0: quotient z -
  // 3, remainder zero.
  for (int i = 2; i < nn; ++i) {
    const double c = p[i] - u * *a - v * *b;
    q[i] = c;
    *b = *a;
    *a = c;
  }
}

// Holds the state of one search. The arrays have no contents until Run fills them, and the scalars
// a_ to h_ describe only the current p_, k_, u_ and v_, so they must be recomputed after a change
// to any of these.
class RootFinder {
 public:
  int Run(int degree, const double* op, double* zeror, double* zeroi, int* failed);

 private:
  // The first two values name the remainder that CalculateScalars divided by; NextK and
  // NewEstimate must be given the type that belongs to the current scalars.
  enum { kDividedByC = 1, kDividedByD = 2, kAlmostFactor = 3 };

  int FixedShift(int l2);
  int QuadraticIteration(double uu, double vv);
  int RealIteration(double* sss, int* iflag);
  int CalculateScalars();
  void NextK(int type);
  void NewEstimate(int type, double* uu, double* vv);

  // Coefficients run from the highest power down: p_ uses nn_ entries and k_ uses n_. qp_ and qk_
  // receive their quotients, and svk_ is the copy of k_ for undoing failed iterations.
  double p_[kSize], qp_[kSize], k_[kSize], qk_[kSize], svk_[kSize];
  double sr_ = 0, si_ = 0, u_ = 0, v_ = 0, a_ = 0, b_ = 0, c_ = 0, d_ = 0;
  double a1_ = 0, a3_ = 0, a7_ = 0, e_ = 0, f_ = 0, g_ = 0, h_ = 0;
  double szr_ = 0, szi_ = 0, lzr_ = 0, lzi_ = 0;
  // Current degree and coefficient count; nn_ is n_ + 1, and both shrink with each zero removed.
  int n_ = 0, nn_ = 0;
};

int RootFinder::Run(int degree, const double* op, double* zeror, double* zeroi, int* failed) {
  *failed = 0;
  // A zero leading coefficient would make the stated degree wrong and is a divisor further down.
  if (degree < 0 || degree > kMaxPolynomialDegree || op[0] == 0.0) {
    *failed = 1;
    return -1;
  }
  // A NaN or infinity never lets the bound search below end.
  for (int i = 0; i <= degree; ++i) {
    if (!std::isfinite(op[i])) {
      *failed = 1;
      return -1;
    }
  }
  n_ = degree;
  nn_ = n_ + 1;
  // Zeros at the origin.
  while (n_ > 0 && op[nn_ - 1] == 0.0) {
    // degree - n_ is the number of zeros already stored, and so the next free slot. For 1, -1, 0,
    // 0 the loop fills slots 0 and 1 and leaves degree 1.
    const int j = degree - n_;
    zeror[j] = zeroi[j] = 0.0;
    --nn_;
    --n_;
  }
  for (int i = 0; i < nn_; ++i) p_[i] = op[i];

  // The start direction is -45 degrees, so the first shift lies at 49. It is kept outside the loop
  // and goes on rotating from one deflation to the next.
  double xx = 0.70710678, yy = -xx;
  const double lo = kSmallest / kEta;
  for (;;) {
    if (n_ < 1) return 0;
    if (n_ == 1) {
      zeror[degree - 1] = -p_[1] / p_[0];
      zeroi[degree - 1] = 0.0;
      return 0;
    }
    if (n_ == 2) {
      SolveQuadratic(p_[0], p_[1], p_[2], &zeror[degree - 2], &zeroi[degree - 2],
                     &zeror[degree - 1], &zeroi[degree - 1]);
      return 0;
    }
    // Scale the coefficients when their range allows it.
    double maxc = 0.0, minc = kInfinity;
    for (int i = 0; i < nn_; ++i) {
      const double x = std::fabs(p_[i]);
      if (x > maxc) maxc = x;
      if (x != 0.0 && x < minc) minc = x;
    }
    double sc = lo / minc;
    // Tiny coefficients are raised only if the largest stays below kInfinity; otherwise scaling
    // waits for a coefficient of at least 10. For 1, -6, 11, -6, sc is about 5.4e-23 and the
    // factor becomes 2^-73. A common factor leaves the zeros where they are, and a power of two
    // adds no rounding in the normal range.
    const bool scale = sc > 1.0 ? kInfinity / sc >= maxc : maxc >= 10.0;
    if (scale) {
      if (sc == 0.0) sc = kSmallest;
      const int l = int(std::log(sc) / std::log(kBase) + 0.5);
      const double factor = std::pow(kBase, l);
      if (factor != 1.0) {
        for (int i = 0; i < nn_; ++i) p_[i] *= factor;
      }
    }
    // Lower bound on the moduli of the zeros from the Cauchy polynomial.
    double pt[kSize];
    for (int i = 0; i < nn_; ++i) pt[i] = std::fabs(p_[i]);
    pt[nn_ - 1] = -pt[nn_ - 1];
    // With only the last term negative, this polynomial has a single positive root, which is the
    // bound. The start is the smaller of the geometric mean of the moduli and the Newton step from
    // 0: for 1, 6, 11, -6 that is 6 / 11, about 0.545.
    double x = std::exp((std::log(-pt[nn_ - 1]) - std::log(pt[0])) / n_);
    if (pt[n_ - 1] != 0.0) {
      const double xm = -pt[nn_ - 1] / pt[n_ - 1];
      if (xm < x) x = xm;
    }
    for (;;) {
      const double xm = x * 0.1;
      double ff = pt[0];
      for (int i = 1; i < nn_; ++i) ff = ff * xm + pt[i];
      if (ff <= 0.0) break;
      x = xm;
    }
    double dx = x;
    // Half a percent is enough, because the result only sets the shift radius. In the example it
    // settles near 0.435, below the smallest zero 1.
    while (std::fabs(dx / x) > 0.005) {
      double ff = pt[0], df = ff;
      for (int i = 1; i < n_; ++i) {
        ff = ff * x + pt[i];
        df = df * x + ff;
      }
      ff = ff * x + pt[nn_ - 1];
      dx = ff / df;
      x -= dx;
    }
    const double bnd = x;

    // The derivative as the first K polynomial, then five steps without shift.
    for (int i = 1; i < n_; ++i) k_[i] = double(nn_ - 1 - i) * p_[i] / n_;
    // Dividing the derivative by n_ gives it the leading coefficient of p_; 1, -6, 11, -6 yields
    // 1, -4, 11/3.
    k_[0] = p_[0];
    const double aa = p_[nn_ - 1], bb = p_[n_ - 1];
    bool zerok = k_[n_ - 1] == 0.0;
    for (int jj = 0; jj < 5; ++jj) {
      const double cc = k_[n_ - 1];
      if (!zerok) {
        // This t cancels the constant term of t * K + P, so the sum can be divided by z. The loop
        // runs downwards because k_[j - 1] must still be the old value.
        const double t = -aa / cc;
        for (int i = 0; i < n_ - 1; ++i) {
          const int j = nn_ - 2 - i;
          k_[j] = t * k_[j - 1] + p_[j];
        }
        k_[0] = p_[0];
        zerok = std::fabs(k_[n_ - 1]) <= std::fabs(bb) * kEta * 10.0;
      } else {
        // The constant term of K is negligible here and cannot serve as a divisor, so K is just
        // divided by z by moving it one place.
        for (int i = 0; i < n_ - 1; ++i) {
          const int j = nn_ - 2 - i;
          k_[j] = k_[j - 1];
        }
        k_[0] = 0.0;
        zerok = k_[n_ - 1] == 0.0;
      }
    }
    double temp[kSize];
    // Each new shift has to start from this K, since a failed FixedShift leaves k_ altered.
    for (int i = 0; i < n_; ++i) temp[i] = k_[i];

    // Shifts on a circle of radius bnd, rotated by 94 degrees each attempt.
    bool found = false;
    for (int cnt = 1; cnt <= 20 && !found; ++cnt) {
      const double xxx = kCos94 * xx - kSin94 * yy;
      yy = kSin94 * xx + kCos94 * yy;
      xx = xxx;
      sr_ = bnd * xx;
      si_ = bnd * yy;
      u_ = -2.0 * sr_;
      v_ = bnd;
      // The step allowance grows with the attempts, from 20 on the first to 400 on the last.
      const int nz = FixedShift(20 * cnt);
      if (nz == 0) {
        for (int i = 0; i < n_; ++i) k_[i] = temp[i];
        continue;
      }
      // Store the zero or zeros and deflate.
      const int j = degree - n_;
      zeror[j] = szr_;
      zeroi[j] = szi_;
      nn_ -= nz;
      n_ = nn_ - 1;
      // The accepting iteration left the quotient at the front of qp_, so its first nn_ entries,
      // counted after the reduction, are the deflated polynomial.
      for (int i = 0; i < nn_; ++i) p_[i] = qp_[i];
      if (nz != 1) {
        zeror[j + 1] = lzr_;
        zeroi[j + 1] = lzi_;
      }
      found = true;
    }
    if (!found) {
      *failed = 1;
      // Zeros found before the search gave up remain stored, and their number is returned.
      return degree - n_;
    }
  }
}

// Fixed-shift stage; hands over to a variable-shift iteration once one of
// the s or v sequences converges. Returns the number of zeros found.
int RootFinder::FixedShift(int l2) {
  // Each failed iteration divides its threshold by four, so the sequence must converge further
  // before it is tried again.
  double betav = 0.25, betas = 0.25;
  double oss = sr_, ovv = v_, otv = 0.0, ots = 0.0;
  DivideByQuadratic(nn_, u_, v_, p_, qp_, &a_, &b_);
  int type = CalculateScalars();
  for (int j = 1; j <= l2; ++j) {
    NextK(type);
    type = CalculateScalars();
    double ui, vi;
    NewEstimate(type, &ui, &vi);
    const double vv = vi;
    const double ss = k_[n_ - 1] != 0.0 ? -p_[nn_ - 1] / k_[n_ - 1] : 0.0;
    double tv = 1.0, ts = 1.0;
    if (j != 1 && type != kAlmostFactor) {
      if (vv != 0.0) tv = std::fabs((vv - ovv) / vv);
      if (ss != 0.0) ts = std::fabs((ss - oss) / ss);
      // A sequence passes on the product of two successive relative changes, and only while they
      // fall: 0.6 then 0.3 gives 0.18, below 0.25, but 0.3 then 0.6 counts as 1.
      const double tvv = tv < otv ? tv * otv : 1.0;
      const double tss = ts < ots ? ts * ots : 1.0;
      const bool vpass = tvv < betav;
      const bool spass = tss < betas;
      if (spass || vpass) {
        const double svu = u_, svv = v_;
        for (int i = 0; i < n_; ++i) svk_[i] = k_[i];
        double s = ss;
        bool vtry = false, stry = false;
        // Try the faster converging sequence first; fall back to the other,
        // and restore the saved state when both fail.
        enum { kQuadratic, kReal, kRestore } step =
            (spass && (!vpass || tss < tvv)) ? kReal : kQuadratic;
        for (;;) {
          if (step == kQuadratic) {
            const int nz = QuadraticIteration(ui, vi);
            if (nz > 0) return nz;
            vtry = true;
            betav *= 0.25;
            // The real iteration runs at most once, because stry sends a later quadratic failure
            // to the restore step, and there vtry ends the loop.
            if (stry || !spass) {
              step = kRestore;
            } else {
              for (int i = 0; i < n_; ++i) k_[i] = svk_[i];
              step = kReal;
            }
          } else if (step == kReal) {
            int iflag = 0;
            const int nz = RealIteration(&s, &iflag);
            if (nz > 0) return nz;
            stry = true;
            betas *= 0.25;
            if (iflag == 0) {
              step = kRestore;
            } else {
              // An almost double real zero: try the quadratic iteration.
              ui = -(s + s);
              // The estimate becomes (z - s)^2. K is not restored on this path; it continues from
              // where the real iteration left it.
              vi = s * s;
              step = kQuadratic;
            }
          } else {
            u_ = svu;
            v_ = svv;
            for (int i = 0; i < n_; ++i) k_[i] = svk_[i];
            if (!vpass || vtry) break;
            step = kQuadratic;
          }
        }
        // The iterations overwrote qp_ and the scalars, so these must be rebuilt for the restored
        // u_, v_ and K before the next NextK.
        DivideByQuadratic(nn_, u_, v_, p_, qp_, &a_, &b_);
        type = CalculateScalars();
      }
    }
    ovv = vv;
    oss = ss;
    otv = tv;
    ots = ts;
  }
  return 0;
}

// Variable-shift iteration for a quadratic factor z^2 + uu z + vv.
int RootFinder::QuadraticIteration(double uu, double vv) {
  bool tried = false;
  double omp = 0.0, relstp = 0.0;
  u_ = uu;
  v_ = vv;
  int j = 0;
  for (;;) {
    // Storing the pair before the test means that szr_ to lzi_ are already the result when the
    // factor is accepted.
    SolveQuadratic(1.0, u_, v_, &szr_, &szi_, &lzr_, &lzi_);
    // Real roots far from a multiple or an opposite pair: not this method's case.
    if (std::fabs(std::fabs(szr_) - std::fabs(lzr_)) > 0.01 * std::fabs(lzr_)) return 0;
    DivideByQuadratic(nn_, u_, v_, p_, qp_, &a_, &b_);
    const double mp = std::fabs(a_ - szr_ * b_) + std::fabs(szi_ * b_);
    // Rigorous bound on the rounding error of evaluating p.
    const double zm = std::sqrt(std::fabs(v_));
    double ee = 2.0 * std::fabs(qp_[0]);
    const double t = -szr_ * b_;
    for (int i = 1; i < n_; ++i) ee = ee * zm + std::fabs(qp_[i]);
    ee = ee * zm + std::fabs(a_ + t);
    ee = (5.0 * kMre + 4.0 * kAre) * ee -
         (5.0 * kMre + 2.0 * kAre) * (std::fabs(a_ + t) + std::fabs(b_) * zm) +
         2.0 * kAre * std::fabs(t);
    if (mp <= 20.0 * ee) return 2;
    if (++j > 20) return 0;
    // A stall is a relative change of at most 1% without a drop in |p|. The tried flag allows one
    // rescue only, so resetting j cannot keep the loop going forever.
    if (j >= 2 && !(relstp > 0.01 || mp < omp || tried)) {
      // A cluster stalls the convergence: five fixed-shift steps near it.
      if (relstp < kEta) relstp = kEta;
      relstp = std::sqrt(relstp);
      u_ -= u_ * relstp;
      v_ += v_ * relstp;
      DivideByQuadratic(nn_, u_, v_, p_, qp_, &a_, &b_);
      // Each NextK changes K, so the scalars are computed again before every step.
      for (int i = 0; i < 5; ++i) NextK(CalculateScalars());
      tried = true;
      j = 0;
    }
    omp = mp;
    NextK(CalculateScalars());
    double ui, vi;
    NewEstimate(CalculateScalars(), &ui, &vi);
    // Zero is how NewEstimate reports that it has no estimate, and it would be the divisor in the
    // next line.
    if (vi == 0.0) return 0;
    relstp = std::fabs((vi - v_) / vi);
    u_ = ui;
    v_ = vi;
  }
}

// Variable-shift iteration for a real zero starting at *sss. Sets *iflag when
// a cluster of zeros near the real axis calls for the quadratic iteration.
int RootFinder::RealIteration(double* sss, int* iflag) {
  double s = *sss, t = 0.0, omp = 0.0;
  *iflag = 0;
  int j = 0;
  for (;;) {
    // Horner's rule: the last entry of qp_ is p(s), and the entries before it are the quotient by
    // z - s used for deflation.
    double pv = p_[0];
    qp_[0] = pv;
    for (int i = 1; i < nn_; ++i) {
      pv = pv * s + p_[i];
      qp_[i] = pv;
    }
    const double mp = std::fabs(pv);
    const double ms = std::fabs(s);
    double ee = (kMre / (kAre + kMre)) * std::fabs(qp_[0]);
    for (int i = 1; i < nn_; ++i) ee = ee * ms + std::fabs(qp_[i]);
    if (mp <= 20.0 * ((kAre + kMre) * ee - kMre * mp)) {
      szr_ = s;
      szi_ = 0.0;
      return 1;
    }
    if (++j > 10) return 0;
    // The step is at most 0.1% of the previous s and yet |p| has grown, so s goes back to the
    // caller as a likely double zero.
    if (j >= 2 && std::fabs(t) <= 0.001 * std::fabs(s - t) && mp > omp) {
      *iflag = 1;
      *sss = s;
      return 0;
    }
    omp = mp;
    double kv = k_[0];
    qk_[0] = kv;
    for (int i = 1; i < n_; ++i) {
      kv = kv * s + k_[i];
      qk_[i] = kv;
    }
    // If K(s) is not negligible, K is scaled to cancel P at s before the division by z - s;
    // otherwise K alone is divided.
    if (std::fabs(kv) > std::fabs(k_[n_ - 1]) * 10.0 * kEta) {
      const double tt = -pv / kv;
      k_[0] = qp_[0];
      for (int i = 1; i < n_; ++i) k_[i] = tt * qk_[i - 1] + qp_[i];
    } else {
      k_[0] = 0.0;
      for (int i = 1; i < n_; ++i) k_[i] = qk_[i - 1];
    }
    kv = k_[0];
    for (int i = 1; i < n_; ++i) kv = kv * s + k_[i];
    t = std::fabs(kv) > std::fabs(k_[n_ - 1]) * 10.0 * kEta ? -pv / kv : 0.0;
    s += t;
  }
}

// Scalars of the next K polynomial and the new estimate; returns the type.
int RootFinder::CalculateScalars() {
  // Expects a_ and b_ to come from dividing p_ by the same u_ and v_. The access to k_[n_ - 2]
  // needs degree 2 or more, and Run solves degrees below 3 itself.
  DivideByQuadratic(n_, u_, v_, k_, qk_, &c_, &d_);
  if (std::fabs(c_) <= std::fabs(k_[n_ - 1]) * 100.0 * kEta &&
      std::fabs(d_) <= std::fabs(k_[n_ - 2]) * 100.0 * kEta) {
    return kAlmostFactor;
  }
  // Dividing by the larger remainder keeps the ratio f_ within [-1, 1], and the test above has
  // excluded the case where both are zero.
  if (std::fabs(d_) >= std::fabs(c_)) {
    e_ = a_ / d_;
    f_ = c_ / d_;
    g_ = u_ * b_;
    h_ = v_ * b_;
    a3_ = (a_ + g_) * e_ + h_ * (b_ / d_);
    a1_ = b_ * f_ - a_;
    a7_ = (f_ + u_) * a_ + h_;
    return kDividedByD;
  }
  e_ = a_ / c_;
  f_ = d_ / c_;
  g_ = u_ * e_;
  h_ = v_ * b_;
  a3_ = a_ * e_ + (h_ / c_ + g_) * b_;
  a1_ = b_ - a_ * (d_ / c_);
  a7_ = a_ + g_ * d_ + h_ * f_;
  return kDividedByC;
}

void RootFinder::NextK(int type) {
  if (type == kAlmostFactor) {
    k_[0] = k_[1] = 0.0;
    for (int i = 2; i < n_; ++i) k_[i] = qk_[i - 2];
    return;
  }
  const double temp = type == kDividedByC ? b_ : a_;
  // A negligible a1_ cannot be a divisor, so this branch uses the recurrence without normalising
  // it.
  if (std::fabs(a1_) <= std::fabs(temp) * kEta * 10.0) {
    k_[0] = 0.0;
    k_[1] = -a7_ * qp_[0];
    for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1];
    return;
  }
  // a7_ and a3_ are changed in place, so CalculateScalars must run again before NewEstimate or
  // another NextK uses them.
  a7_ /= a1_;
  a3_ /= a1_;
  k_[0] = qp_[0];
  k_[1] = qp_[1] - a7_ * qp_[0];
  for (int i = 2; i < n_; ++i) k_[i] = a3_ * qk_[i - 2] - a7_ * qp_[i - 1] + qp_[i];
}

void RootFinder::NewEstimate(int type, double* uu, double* vv) {
  *uu = *vv = 0.0;
  if (type == kAlmostFactor) return;
  double a4, a5;
  if (type == kDividedByD) {
    a4 = (a_ + g_) * f_ + h_;
    a5 = (f_ + u_) * c_ + v_ * d_;
  } else {
    a4 = a_ + u_ * b_ + h_ * f_;
    a5 = c_ + (u_ + v_ * f_) * d_;
  }
  const double b1 = -k_[n_ - 1] / p_[nn_ - 1];
  const double b2 = -(k_[n_ - 2] + b1 * p_[n_ - 1]) / p_[nn_ - 1];
  const double c1 = v_ * b2 * a1_;
  const double c2 = b1 * a7_;
  const double c3 = b1 * b1 * a3_;
  const double c4 = c1 - c2 - c3;
  const double temp = a5 + b1 * a4 - c4;
  if (temp == 0.0) return;
  *uu = u_ - (u_ * (c3 + c2) + v_ * (b1 * a1_ + b2 * a7_)) / temp;
  *vv = v_ * (1.0 + c4 / temp);
}

}  // namespace

// Each call uses its own finder, so calls share no state. Rejected input returns -1 and a finished
// search returns 0; as a search that gives up before its first zero also returns 0, failed is what
// separates the two. It may be null.
int FindPolynomialRoots(int degree, const double* coefficients, double* realParts,
                        double* imagParts, int* failed) {
  int flag = 0;
  RootFinder finder;
  const int result = finder.Run(degree, coefficients, realParts, imagParts, &flag);
  if (failed) *failed = flag;
  return result;
}

namespace {
constexpr double kCubicPi = 3.14159265358979323846;

// std::pow gives NaN for a negative base with a fractional exponent, so the sign is put back
// afterwards.
double SignedCubeRoot(double v) {
  const double root = std::pow(std::fabs(v), 1.0 / 3.0);
  return v < 0 ? -root : root;
}
}  // namespace

// Solves x^3 + a x^2 + b x + c by substituting x = t - a/3, which leaves t^3 + p t + q; the sign
// of d selects the case. For -6, 11, -6, p is -1, q is 0 and d is -1/27, and the cosine branch
// gives 3, 2 and 1.
int solve_cubic(double a, double b, double c, double* roots) {
  const double p = b - a * a / 3;
  const double q = (2 * a * a * a - 9 * a * b + 27 * c) / 27;
  const double d = p * p * p / 27 + q * q / 4;
  const double shift = a / 3;
  if (d > 0) {
    const double u = SignedCubeRoot(-q / 2 + std::sqrt(d));
    const double v = SignedCubeRoot(-q / 2 - std::sqrt(d));
    roots[0] = u + v - shift;
    return 1;
  }
  if (d == 0) {
    // The double root is stored once, in second place: x^3 - 3x + 2 gives -2 and 1. A triple root
    // fills both entries with the same value.
    const double g = SignedCubeRoot(-q / 2);
    roots[0] = 2 * g - shift;
    roots[1] = -g - shift;
    return 2;
  }
  // A negative d requires a negative p, so r is positive here.
  const double r = std::fabs(p) / 3;
  // Rounding can push the ratio just outside [-1, 1], where acos gives NaN.
  const double ratio = std::clamp((-q / 2) / std::sqrt(r * r * r), -1.0, 1.0);
  const double phi = std::acos(ratio);
  const double g = std::sqrt(r);
  roots[0] = 2 * g * std::cos(phi / 3) - shift;
  roots[1] = -2 * g * std::cos((phi + kCubicPi) / 3) - shift;
  roots[2] = -2 * g * std::cos((phi - kCubicPi) / 3) - shift;
  return 3;
}

// Stores real roots only, up to three, and returns their number. A leading coefficient counts as
// absent when it is tiny relative to the lower ones, since dividing by it would inflate them.
int SolvePolynomialUpToCubic(double c3, double c2, double c1, double c0, double* roots) {
  const double scale = std::max({std::fabs(c2), std::fabs(c1), std::fabs(c0)});
  if (std::fabs(c3) > 1e-12 * scale) return solve_cubic(c2 / c3, c1 / c3, c0 / c3, roots);
  if (std::fabs(c2) > 1e-12 * std::max(std::fabs(c1), std::fabs(c0))) {
    const double d = c1 * c1 - 4 * c2 * c0;
    if (d < 0) return 0;
    // Matching the sign of c1 avoids cancellation. For 1, -5, 6, q is 3 and the roots are 3 and 6
    // / 3 = 2; a double root is stored twice.
    const double q = -0.5 * (c1 + std::copysign(std::sqrt(d), c1));
    int count = 0;
    roots[count++] = q / c2;
    if (q != 0.0) roots[count++] = c0 / q;
    return count;
  }
  if (c1 != 0.0) {
    roots[0] = -c0 / c1;
    return 1;
  }
  // Only a constant is left; zero is returned even if that constant is 0 and every x would solve
  // it.
  return 0;
}

}  // namespace marovane
