/*
 * Checks the kernels mainly by putting results back into the equations they must satisfy: SVD
 * factors are multiplied together, eigenvectors are put through A v = lambda v, and null vectors,
 * homographies and cameras are recovered from data built out of a known answer. Random inputs come
 * from fixed seeds. Results defined only up to scale go through ExpectProportional. Several
 * functions under test overwrite their inputs, so the tests keep a copy or rebuild the data, and
 * the order of calls within a test matters.
 */
#include "marovane/features/geometry/linear_algebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/random.h"

using namespace marovane;

extern "C" int openblas_get_num_threads() __attribute__((weak));

namespace {

// Seeds before drawing, so that a test's data does not hang on which tests ran earlier. The
// formula sends a draw of 0 to -1 and one of 32767 to 1.
std::vector<double> RandomValues(int count, uint32_t seed) {
  platform::SeedRand15(seed);
  std::vector<double> v(count);
  for (double& x : v) x = platform::Rand15() / 16383.5 - 1.0;
  return v;
}

// Multiplies row-major matrices: (rows x inner) * (inner x cols).
std::vector<double> Product(const double* a, const double* b, int rows, int inner, int cols) {
  // Starts at zero because the inner loop accumulates into it. This separate implementation is
  // what the library's 3x3 products are compared with.
  std::vector<double> out(rows * cols, 0.0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < inner; ++k) out[r * cols + c] += a[r * inner + k] * b[k * cols + c];
  return out;
}

// Compares two vectors up to a common scale (sign included).
void ExpectProportional(const double* expected, const double* actual, int n, double tolerance) {
  double ne = 0, na = 0, dot = 0;
  for (int i = 0; i < n; ++i) {
    ne += expected[i] * expected[i];
    na += actual[i] * actual[i];
    dot += expected[i] * actual[i];
  }
  // A singular vector's sign is arbitrary, so the dot product picks the matching one. For (1, -2)
  // against (-2, 4) the dot is -10, the sign -1, and both become (0.447, -0.894). The tolerance
  // therefore applies to unit vectors.
  const double sign = dot < 0 ? -1 : 1;
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(expected[i] / std::sqrt(ne), sign * actual[i] / std::sqrt(na), tolerance) << i;
}

TEST(LinearAlgebra, BlasIsSingleThreaded) {
  // No call to UseSingleThreadedBlas is made here: the count has to be 1 already, from the
  // library's static initialiser.
  if (!openblas_get_num_threads) GTEST_SKIP() << "LAPACK is not OpenBLAS";
  EXPECT_EQ(openblas_get_num_threads(), 1);
}

TEST(LinearAlgebra, SvdOfNonSquareMatricesReconstructsA) {
  // Wide, tall, square and single-row shapes, so that mixing up m and n in a dimension or stride
  // shows.
  const int shapes[][2] = {{3, 5}, {5, 3}, {4, 4}, {1, 3}};
  for (auto& shape : shapes) {
    const int m = shape[0], n = shape[1], k = std::min(m, n);
    SCOPED_TRACE(testing::Message() << m << "x" << n);
    std::vector<double> a = RandomValues(m * n, 7 + m);
    const std::vector<double> original = a;
    std::vector<double> u(m * m), s(k), vt(n * n), onlyS(k);
    ComputeSvd(a.data(), u.data(), s.data(), vt.data(), m, n);
    EXPECT_EQ(a, original);
    for (int i = 1; i < k; ++i) EXPECT_GE(s[i - 1], s[i]);
    // U times diag(S) as an m x n matrix. Only the first k columns of U have a singular value; for
    // 3 x 5, columns 3 and 4 stay zero and the last two rows of Vt drop out of the product.
    std::vector<double> us(m * n, 0.0);
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < k; ++c) us[r * n + c] = u[r * m + c] * s[c];
    std::vector<double> back = Product(us.data(), vt.data(), m, n, n);
    for (int i = 0; i < m * n; ++i) EXPECT_NEAR(back[i], original[i], 1e-12);
    // Vt row-major: its rows are orthonormal.
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        double dot = 0;
        for (int i = 0; i < n; ++i) dot += vt[r * n + i] * vt[c * n + i];
        // A transposed Vt would pass this too; it is the reconstruction above that pins down its
        // orientation.
        EXPECT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-12);
      }
    // Without U and Vt LAPACK may take another route to the values, hence a tolerance and not
    // equality.
    ComputeSvd(a.data(), nullptr, onlyS.data(), nullptr, m, n);
    for (int i = 0; i < k; ++i) EXPECT_NEAR(onlyS[i], s[i], 1e-12);
  }
}

// Rows of a row-major m x 9 system with the known null vector `truth`: random
// rows with their component along truth removed.
std::vector<double> SystemWithNullVector(const double* truth, int m) {
  std::vector<double> a = RandomValues(m * 9, 99);
  double tt = 0;
  for (int c = 0; c < 9; ++c) tt += truth[c] * truth[c];
  for (int r = 0; r < m; ++r) {
    // The whole dot product is needed before the row changes. Subtracting dot / tt * truth leaves
    // a product with truth of dot - dot = 0. For the vector used below tt is 20.5625, so a row
    // with dot 41.125 loses twice truth.
    double dot = 0;
    for (int c = 0; c < 9; ++c) dot += a[r * 9 + c] * truth[c];
    for (int c = 0; c < 9; ++c) a[r * 9 + c] -= dot / tt * truth[c];
  }
  return a;
}

// Returns a new array, which SolveNullSpace can destroy while the row-major original stays usable.
std::vector<double> ToColumnMajor(const std::vector<double>& a, int m, int n) {
  std::vector<double> columns(m * n);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) columns[c * m + r] = a[r * n + c];
  return columns;
}

TEST(LinearAlgebra, NullSpaceCases) {
  const double truth[9] = {1, -2, 0.5, 3, 0.25, -1, 2, 1, -0.5};
  double x[9];

  // Too few equations: 0 and x untouched, before LAPACK runs.
  std::vector<double> seven = ToColumnMajor(SystemWithNullVector(truth, 7), 7, 9);
  // No entry of a unit vector can be 42, so a write to x would show.
  std::fill(x, x + 9, 42.0);
  EXPECT_EQ(SolveNullSpace(seven.data(), x, 7, 9), 0);
  EXPECT_EQ(x[0], 42.0);

  // n - 1 equations of full rank: the exact null vector.
  for (int m : {8, 12}) {
    // With 8 rows LAPACK returns 8 singular values and the ninth is taken as 0; with 12 rows the
    // ninth is computed and comes out near zero.
    SCOPED_TRACE(m);
    std::vector<double> rows = SystemWithNullVector(truth, m);
    std::vector<double> columns = ToColumnMajor(rows, m, 9);
    ASSERT_EQ(SolveNullSpace(columns.data(), x, m, 9), 1);
    double norm = 0;
    for (double v : x) norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-12);
    ExpectProportional(truth, x, 9, 1e-12);
    double y[9];
    ASSERT_EQ(SolveNullSpaceTransposed(rows.data(), y, m, 9), 1);
    // Both calls give LAPACK the same column-major numbers, so even the sign has to agree.
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(x[i], y[i]);
  }

  // No null vector at all (smallest singular value 1): refused, x written.
  std::vector<double> identity(81, 0.0);
  // Steps of 10 walk the diagonal of a 9 x 9 matrix. The smallest singular value of 1 exceeds the
  // solver's 0.2 limit.
  for (int i = 0; i < 9; ++i) identity[i * 10] = 1;
  std::fill(x, x + 9, 42.0);
  EXPECT_EQ(SolveNullSpace(identity.data(), x, 9, 9), 0);
  EXPECT_NE(x[0], 42.0);
}

// The small last-row terms make the map truly projective: the divisor is 1.053 at (600, 35) and
// 0.9085 at (25, 470), so it stays well away from zero on the corners used.
const double kTrueH[9] = {1.2, 0.1, 30, -0.05, 0.9, -12, 1e-4, -2e-4, 1};

void ApplyHomography(const double* h, double x, double y, double* out) {
  const double w = h[6] * x + h[7] * y + h[8];
  out[0] = (h[0] * x + h[1] * y + h[2]) / w;
  out[1] = (h[3] * x + h[4] * y + h[5]) / w;
}

TEST(LinearAlgebra, HomographyDltOnExactPoints) {
  const double corners[][2] = {{10, 20}, {600, 35}, {580, 450}, {25, 470}, {300, 240}, {150, 90}};
  for (int count : {4, 6}) {
    SCOPED_TRACE(count);
    // p2 is sized in advance because ApplyHomography writes through a pointer into it, while p1
    // grows by push_back.
    std::vector<double> p1, p2(2 * count);
    for (int i = 0; i < count; ++i) {
      p1.push_back(corners[i][0]);
      p1.push_back(corners[i][1]);
      ApplyHomography(kTrueH, corners[i][0], corners[i][1], &p2[2 * i]);
    }
    double h[9], raw[9];
    // The plain solver has to run first, since the normalising one overwrites both arrays. Its
    // looser tolerance allows for products of coordinates in the hundreds standing beside ones in
    // the same matrix.
    ASSERT_EQ(SolveHomographyDlt(p1.data(), p2.data(), count, raw), 1);
    ExpectProportional(kTrueH, raw, 9, 1e-6);
    ASSERT_EQ(estimate_homography_dlt(p1.data(), p2.data(), count, h), 1);
    ExpectProportional(kTrueH, h, 9, 1e-9);
    // The caller's arrays now hold normalised coordinates.
    double cx = 0;
    for (int i = 0; i < count; ++i) cx += p1[2 * i];
    EXPECT_NEAR(cx, 0.0, 1e-9);
  }
}

TEST(LinearAlgebra, CoincidentPointsFailNormalisation) {
  double same[8] = {3, 4, 3, 4, 3, 4, 3, 4};
  double other[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  // t has room for the 4x4 transform of the 3-D call at the end. The sevens in h reveal any write.
  double t[16], h[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(NormalizePoints2D(same, t, 4), 0);
  EXPECT_EQ(same[0], 3.0);
  EXPECT_EQ(t[0], 1.0);
  EXPECT_EQ(t[2], 0.0);
  EXPECT_EQ(NormalizePoints2D(same, t, 0), 0);
  // Each order reaches a different check. Here the second set is normalised before the first is
  // refused; with the arguments swapped the coincident set is refused at once. Both return before
  // h is written.
  EXPECT_EQ(estimate_homography_dlt(same, other, 4, h), 0);
  EXPECT_EQ(estimate_homography_dlt(other, same, 4, h), 0);
  EXPECT_EQ(h[0], 7.0);
  double same3[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  EXPECT_EQ(NormalizePoints3DInverse(same3, t, 3), 0);
}

TEST(LinearAlgebra, NormalisationTransforms) {
  // The centroid is (2, 3.25), so both coordinates have a nonzero offset to test.
  const double original[8] = {1, 2, 5, 2, 5, 9, -3, 0};
  double points[8], inverse[8], t[9], tinv[9];
  std::copy(original, original + 8, points);
  std::copy(original, original + 8, inverse);
  ASSERT_EQ(NormalizePoints2D(points, t, 4), 1);
  ASSERT_EQ(NormalizePoints2DInverse(inverse, tinv, 4), 1);
  double mean = 0;
  for (int i = 0; i < 4; ++i) {
    // The inverse flag only changes the transform, so the points must match exactly.
    EXPECT_EQ(points[2 * i], inverse[2 * i]);
    const double x = original[2 * i], y = original[2 * i + 1];
    EXPECT_NEAR(t[0] * x + t[1] * y + t[2], points[2 * i], 1e-12);
    EXPECT_NEAR(t[3] * x + t[4] * y + t[5], points[2 * i + 1], 1e-12);
    EXPECT_NEAR(tinv[0] * points[2 * i] + tinv[2], x, 1e-12);
    EXPECT_NEAR(tinv[4] * points[2 * i + 1] + tinv[5], y, 1e-12);
    mean += std::hypot(points[2 * i], points[2 * i + 1]) / 4;
  }
  EXPECT_NEAR(mean, std::sqrt(2.0), 1e-12);

  // Distances from the centroid are sqrt(3) once and sqrt(11) three times, a mean of 2.920, so the
  // scale t3[0] is about 0.593 and the offset t3[3] about -0.593.
  double cloud[12] = {0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4}, t3[16];
  ASSERT_EQ(NormalizePoints3D(cloud, t3, 4), 1);
  double mean3 = 0;
  for (int i = 0; i < 4; ++i) mean3 += std::sqrt(cloud[3 * i] * cloud[3 * i] +
                                                 cloud[3 * i + 1] * cloud[3 * i + 1] +
                                                 cloud[3 * i + 2] * cloud[3 * i + 2]) / 4;
  EXPECT_NEAR(mean3, std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(t3[3], -t3[0] * 1.0, 1e-12);  // centroid (1, 1, 1)
  EXPECT_EQ(t3[15], 1.0);
}

// A camera diag(f, f, 1) [R | t] seen from a few metres, and its projections.
struct CameraScene {
  double p[12];
  std::vector<double> points2d, points3d;
  // The seed is fixed, so each new scene holds the same points; the tests build one per solve
  // because normalisation overwrites them.
  CameraScene() {
    const double f = 800, c = std::cos(0.3), s = std::sin(0.3);
    const double rt[12] = {c, 0, s, 0.5, 0, 1, 0, -0.2, -s, 0, c, 6};
    // The focal length multiplies the first two rows only, entries 0 to 7; the third row gives the
    // depth.
    for (int i = 0; i < 12; ++i) p[i] = rt[i] * (i < 8 ? f : 1);
    std::vector<double> world = RandomValues(30, 5);
    for (int i = 0; i < 10; ++i) {
      const double X = 2 * world[3 * i], Y = 2 * world[3 * i + 1], Z = 2 * world[3 * i + 2];
      // With X and Z within 2 of the origin, the depth is at least 6 - 2 * (0.296 + 0.955), about
      // 3.5, so the divisions below stay away from zero.
      const double w = p[8] * X + p[9] * Y + p[10] * Z + p[11];
      points3d.insert(points3d.end(), {X, Y, Z});
      points2d.push_back((p[0] * X + p[1] * Y + p[2] * Z + p[3]) / w);
      points2d.push_back((p[4] * X + p[5] * Y + p[6] * Z + p[7]) / w);
    }
  }
};

TEST(LinearAlgebra, CameraDltOnExactPoints) {
  double raw[12], p1[12], p1000[12];
  {
    CameraScene scene;
    ASSERT_EQ(SolveCameraDltRaw(scene.points2d.data(), scene.points3d.data(), 10, raw), 1);
    ExpectProportional(scene.p, raw, 12, 1e-6);
  }
  {
    CameraScene scene;
    ASSERT_EQ(EstimateCameraDlt(scene.points2d.data(), scene.points3d.data(), 10, p1, 1.0f), 1);
    ExpectProportional(scene.p, p1, 12, 1e-9);
  }
  {
    CameraScene scene;
    ASSERT_EQ(EstimateCameraDlt(scene.points2d.data(), scene.points3d.data(), 10, p1000, 1000.0f),
              1);
    // Dividing by 1000 and multiplying back must not alter the camera beyond its overall scale.
    ExpectProportional(p1, p1000, 12, 1e-9);
  }
  CameraScene scene;
  // A refused scale returns before the points are touched, so one scene serves both calls.
  EXPECT_EQ(EstimateCameraDlt(scene.points2d.data(), scene.points3d.data(), 10, p1, 0.0f), 0);
  EXPECT_EQ(EstimateCameraDlt(scene.points2d.data(), scene.points3d.data(), 10, p1, NAN), 0);
}

TEST(LinearAlgebra, InvertMatrix3x3) {
  const double k[9] = {800, 0, 320, 0, 820, 240, 0, 0, 1};
  double inverse[9], product[9];
  ASSERT_EQ(InvertMatrix3x3(k, inverse), 1);
  MatrixMultiply3x3(k, inverse, product);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
  // This matrix is not triangular, and the product is taken in the other order to check the
  // inverse from the left as well.
  ASSERT_EQ(InvertMatrix3x3(kTrueH, inverse), 1);
  MatrixMultiply3x3(inverse, kTrueH, product);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
  // The second row is twice the first, so the rank is 2.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_EQ(InvertMatrix3x3(singular, inverse), 0);
}

TEST(LinearAlgebra, MatrixProducts) {
  // Neither matrix is symmetric, so reading one of them transposed would change the result.
  const double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const double b[9] = {2, 0, 1, -1, 3, 0, 0.5, 1, -2};
  double out[9], at[9];
  MatrixMultiply3x3(a, b, out);
  std::vector<double> expected = Product(a, b, 3, 3, 3);
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at[r * 3 + c] = a[c * 3 + r];
  MatrixMultiplyTransposed3x3(a, b, out);
  expected = Product(at, b, 3, 3, 3);
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]);
}

TEST(LinearAlgebra, SymmetricEigen) {
  // Column-major and symmetric; eigenvalues 2, 2, 4.
  double a[9] = {2, 0, 0, 0, 3, 1, 0, 1, 3};
  double values[3], vectors[9];
  ASSERT_EQ(ComputeEigen({3, a, values, vectors, true}), 1);
  EXPECT_NEAR(values[0], 2.0, 1e-12);
  EXPECT_NEAR(values[1], 2.0, 1e-12);
  EXPECT_NEAR(values[2], 4.0, 1e-12);
  // Entry 7 is row 1 of column 2, the eigenvector for 4, which is (0, 1, 1) / sqrt(2) up to sign.
  // The repeated eigenvalue 2 has no unique eigenvectors, so those go unchecked.
  EXPECT_NEAR(std::fabs(vectors[7]), std::sqrt(0.5), 1e-12);
  EXPECT_EQ(a[5], 1.0);  // input kept
}

TEST(LinearAlgebra, GeneralEigenRealAndComplex) {
  // Sizes on both sides of n = 4, where n * n overtakes 4 * n in ComputeEigen's workspace.
  for (int n : {2, 3, 6}) {
    SCOPED_TRACE(n);
    // DGEEV destroys a, so the residuals below need the copy.
    std::vector<double> a = RandomValues(n * n, 11 + n), original = a;
    std::vector<double> values(2 * n), vectors(n * n);
    EigenProblem problem{n, a.data(), values.data(), vectors.data(), false};
    ASSERT_EQ(ComputeEigen(problem), 1);
    for (int j = 0; j < n; ++j) {
      const double re = values[j], im = values[n + j];
      if (im != 0) {
        // A (vr + i vi) = (re + i im)(vr + i vi), the pair in columns j, j + 1.
        for (int r = 0; r < n; ++r) {
          double avr = 0, avi = 0;
          for (int c = 0; c < n; ++c) {
            avr += original[c * n + r] * vectors[j * n + c];
            avi += original[c * n + r] * vectors[(j + 1) * n + c];
          }
          EXPECT_NEAR(avr, re * vectors[j * n + r] - im * vectors[(j + 1) * n + r], 1e-10);
          EXPECT_NEAR(avi, im * vectors[j * n + r] + re * vectors[(j + 1) * n + r], 1e-10);
        }
        EXPECT_EQ(values[n + j + 1], -im);
        // Together with the loop's own step this passes over the conjugate, whose column holds an
        // imaginary part and is no eigenvector by itself.
        ++j;
        continue;
      }
      for (int r = 0; r < n; ++r) {
        double av = 0;
        for (int c = 0; c < n; ++c) av += original[c * n + r] * vectors[j * n + c];
        EXPECT_NEAR(av, re * vectors[j * n + r], 1e-10);
      }
    }
  }
  // A plane rotation has only the complex pair cos +- i sin.
  double rotation[4] = {0.6, 0.8, -0.8, 0.6}, values[4], vectors[4];
  ASSERT_EQ(ComputeEigen({2, rotation, values, vectors, false}), 1);
  EXPECT_NEAR(values[0], 0.6, 1e-12);
  // With n = 2 the imaginary parts start at values[2].
  EXPECT_NEAR(std::fabs(values[2]), 0.8, 1e-12);
}


}  // namespace
