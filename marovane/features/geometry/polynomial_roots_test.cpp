/*
 * Checks the polynomial solvers against polynomials whose roots are known. For the general solver,
 * FromRoots expands chosen roots into coefficients, and Sorted puts both root lists in one order,
 * so the order in which the solver finds roots does not matter. Further tests pin down the refusal
 * of bad coefficients, the exactly zero imaginary part of real roots, the count and order of cubic
 * roots, and the drop to a lower degree when leading coefficients vanish.
 */
#include "marovane/features/geometry/polynomial_roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <limits>
#include <vector>

using namespace marovane;

namespace {

using Roots = std::vector<std::complex<double>>;

// Coefficients (highest power first) of the monic polynomial with these roots.
std::vector<double> FromRoots(const Roots& roots) {
  std::vector<std::complex<double>> c = {1.0};
  for (const auto& r : roots) {
    std::vector<std::complex<double>> next(c.size() + 1, 0.0);
    // Multiplies c by (x - r): the unshifted copy is the product with x, the shifted one the
    // product with -r. Roots 1 and 2 give {1}, {1, -1}, {1, -3, 2}.
    for (size_t i = 0; i < c.size(); ++i) {
      next[i] += c[i];
      next[i + 1] -= r * c[i];
    }
    c = next;
  }
  std::vector<double> real;
  // Imaginary parts cancel only when each complex root comes with its conjugate, so a case must
  // list both.
  for (const auto& v : c) real.push_back(v.real());
  return real;
}

Roots Sorted(Roots r) {
  // The comparison is exact: a conjugate pair is sure to line up with the expected one only if
  // both members carry the same real part.
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) {
    return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
  });
  return r;
}

TEST(FindPolynomialRoots, KnownPolynomials) {
  const std::complex<double> i(0.0, 1.0);
  struct Case {
    const char* name;
    Roots roots;
    // Loosest where roots react strongly to rounding: an error of 1e-16 in a coefficient can move
    // a double root by about 1e-8.
    double tolerance;
  } cases[] = {
      {"linear", {2.0}, 1e-12},
      {"quadratic, complex pair", {i, -i}, 1e-12},
      {"quartic, four real", {1.0, 2.0, 3.0, 4.0}, 1e-9},
      {"quartic, one pair", {2.0, -3.0, 1.0 + 2.0 * i, 1.0 - 2.0 * i}, 1e-9},
      {"quartic, two pairs", {0.5 + i, 0.5 - i, -2.0 + 0.1 * i, -2.0 - 0.1 * i}, 1e-9},
      {"roots at the origin", {0.0, 0.0, 2.0, -1.5}, 1e-12},
      {"wide range", {1e-3, 1.0, 1e3, -50.0, 7.0}, 1e-6},
      {"degree ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1e-5},
      {"double root", {1.0, 1.0, 3.0}, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> coefficients = FromRoots(c.roots);
    const int degree = int(c.roots.size());
    std::vector<double> re(static_cast<size_t>(degree)), im(static_cast<size_t>(degree));
    // Neither 0 nor 1, so the check below proves that the solver wrote it.
    int failed = -1;
    ASSERT_EQ(FindPolynomialRoots(degree, coefficients.data(), re.data(), im.data(), &failed), 0);
    EXPECT_EQ(failed, 0);
    Roots found;
    for (int k = 0; k < degree; ++k) found.emplace_back(re[size_t(k)], im[size_t(k)]);
    const Roots want = Sorted(c.roots), got = Sorted(found);
    for (int k = 0; k < degree; ++k) {
      // The tolerance is relative for roots above 1 in magnitude and absolute below: in "wide
      // range" the root 1000 may be off by 1e-3, the root 0.001 by 1e-6.
      EXPECT_NEAR(std::abs(got[size_t(k)] - want[size_t(k)]), 0.0,
                  c.tolerance * std::max(1.0, std::abs(want[size_t(k)])))
          << got[size_t(k)] << " vs " << want[size_t(k)];
    }
  }
}

// Refused input: a leading zero, and coefficients that are not numbers (these
// used to keep the root bound search running for ever).
TEST(FindPolynomialRoots, RefusedCoefficientsFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double cases[][5] = {
      {0.0, 1.0, -3.0, 2.0, 1.0},
      {1.0, nan, -3.0, 2.0, 1.0},
      {1.0, 1.0, -3.0, 2.0, inf},
      {nan, 1.0, -3.0, 2.0, 1.0},
  };
  for (const auto& coefficients : cases) {
    double re[4], im[4];
    // Starts at the success value, so the 1 expected below must come from the call.
    int failed = 0;
    EXPECT_EQ(FindPolynomialRoots(4, coefficients, re, im, &failed), -1);
    EXPECT_EQ(failed, 1);
  }
}

// Real roots of a quartic come out with an imaginary part of exactly zero,
// which the pose solver relies on.
TEST(FindPolynomialRoots, RealRootsHaveZeroImaginaryPart) {
  const std::vector<double> coefficients = FromRoots({0.3, 1.7, -2.2, 5.0});
  double re[4], im[4];
  int failed = 0;
  ASSERT_EQ(FindPolynomialRoots(4, coefficients.data(), re, im, &failed), 0);
  for (double v : im) EXPECT_EQ(v, 0.0);
}

TEST(PolynomialRoots, SolveCubic) {
  struct Case {
    double a, b, c;
    int count;
    double roots[3];
    double tolerance;
  };
  const Case cases[] = {
      {-6, 11, -6, 3, {3, 2, 1}, 1e-12},          // (x - 1)(x - 2)(x - 3)
      {0, -3, 2, 2, {-2, 1, 0}, 1e-12},           // discriminant exactly 0
      {0, 1, 1, 1, {-0.6823278038280193, 0, 0}, 1e-12},
      {-3, 3, -1, 2, {1, 1, 0}, 1e-12},           // triple root: p = q = 0
      // Rounding puts the acos argument just above 1; roots 3.89e-7, 0, 0.
      {-3.89e-07, 0, 0, 3, {3.89e-07, 0, 0}, 1e-12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c);
    // A root that is counted but not written stays NAN and fails the comparison.
    double roots[3] = {NAN, NAN, NAN};
    ASSERT_EQ(solve_cubic(k.a, k.b, k.c, roots), k.count);
    // Roots are compared by position, so the table also fixes their order: 3, 2, 1 in the first
    // case, the simple root -2 before the double root 1 in the second.
    for (int i = 0; i < k.count; ++i) EXPECT_NEAR(roots[i], k.roots[i], k.tolerance) << i;
  }
}

TEST(PolynomialRoots, TheSevenPointCubicDropsAVanishingLeadingTerm) {
  double roots[3];
  // (x - 1)(x - 3) with a cubic term at rounding level.
  ASSERT_EQ(SolvePolynomialUpToCubic(1e-20, 1, -4, 3, roots), 2);
  // min and max leave the order of the two roots open. Had the cubic term been kept, there would
  // be a third root near -1e20.
  EXPECT_DOUBLE_EQ(std::min(roots[0], roots[1]), 1.0);
  EXPECT_DOUBLE_EQ(std::max(roots[0], roots[1]), 3.0);
  ASSERT_EQ(SolvePolynomialUpToCubic(0, 0, 2, -1, roots), 1);
  EXPECT_DOUBLE_EQ(roots[0], 0.5);
  // Neither x^2 + 1 nor the constant 1 has a real root, so both return 0.
  EXPECT_EQ(SolvePolynomialUpToCubic(0, 1, 0, 1, roots), 0);
  EXPECT_EQ(SolvePolynomialUpToCubic(0, 0, 0, 1, roots), 0);
  ASSERT_EQ(SolvePolynomialUpToCubic(2, -12, 22, -12, roots), 3);  // 2 (x-1)(x-2)(x-3)
}

}  // namespace
