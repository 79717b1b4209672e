/*
 * Factors a 3x3 matrix into U diag(w) V^T and builds an inverse from the factors. svd3 works in
 * three stages: reflections reduce a to a bidiagonal form held in w and rv1, the reflections left
 * behind in a are multiplied out into V and then U, and QR sweeps drive rv1 to zero while rotating
 * the columns of both. V has to be built before U, because the U pass clears the row reflections
 * stored above the diagonal of a.
 */
#include <qel/math/matrix33_svd.h>

#include <cmath>

namespace qel {

namespace {

// A zero sign counts as positive, so a non-zero magnitude never turns into 0.
float with_sign_of(float magnitude, float sign) {
  return sign >= 0.0f ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Applies the plane rotation (c, s) to columns i and j of m.
void rotate_columns(Matrix33f& m, int i, int j, float c, float s) {
  for (int r = 0; r < 3; ++r) {
    // Both old values are read first, since each new one depends on both.
    const float y = m(r, i);
    const float z = m(r, j);
    m(r, i) = y * c + z * s;
    m(r, j) = z * c - y * s;
  }
}

void swap_columns(Matrix33f& m, int i, int j) {
  for (int r = 0; r < 3; ++r) {
    const float t = m(r, i);
    m(r, i) = m(r, j);
    m(r, j) = t;
  }
}

}  // namespace

// Dividing by the larger magnitude keeps the squared ratio at or below 1: (3e30, 4e30) gives 4e30
// * sqrt(1 + 0.5625) = 5e30, although the squares themselves would overflow.
float pythag(float a, float b) {
  const float absa = std::fabs(a);
  const float absb = std::fabs(b);
  if (absa > absb) {
    const float r = absb / absa;
    return absa * std::sqrt(1.0f + r * r);
  }
  if (absb == 0.0f) return 0.0f;
  const float r = absa / absb;
  return absb * std::sqrt(1.0f + r * r);
}

bool svd3(Matrix33f& a, float w[3], Matrix33f& v, int sort,
          int max_iterations) {
  const int n = 3;
  float rv1[3];
  float g = 0.0f, scale = 0.0f, anorm = 0.0f;
  int l = 0;

  // Householder reduction to bidiagonal form: w the diagonal, rv1 the
  // superdiagonal (rv1[0] stays 0).
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    // scale and g still hold the row step of the previous pass, so this stores the superdiagonal
    // element found there.
    rv1[i] = scale * g;
    g = scale = 0.0f;
    float s = 0.0f;
    for (int k = i; k < n; ++k) scale += std::fabs(a(k, i));
    // A column of zeros needs no reflection; g stays 0, and w[i] with it.
    if (scale != 0.0f) {
      for (int k = i; k < n; ++k) {
        a(k, i) /= scale;
        s += a(k, i) * a(k, i);
      }
      const float f = a(i, i);
      // g gets the sign opposite to f, so f - g adds magnitudes and cannot cancel. h is minus half
      // the squared length of the reflection vector: leaving the scaling aside, a column (3, 0, 4)
      // gives g = -5, the vector (8, 0, 4) and h = -15 - 25 = -40.
      g = -with_sign_of(std::sqrt(s), f);
      const float h = f * g - s;
      a(i, i) = f - g;
      for (int j = l; j < n; ++j) {
        float dot = 0.0f;
        for (int k = i; k < n; ++k) dot += a(k, i) * a(k, j);
        const float factor = dot / h;
        for (int k = i; k < n; ++k) a(k, j) += factor * a(k, i);
      }
      for (int k = i; k < n; ++k) a(k, i) *= scale;
    }
    w[i] = scale * g;
    g = s = scale = 0.0f;
    if (i != n - 1) {
      for (int k = l; k < n; ++k) scale += std::fabs(a(i, k));
      if (scale != 0.0f) {
        for (int k = l; k < n; ++k) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        const float f = a(i, l);
        g = -with_sign_of(std::sqrt(s), f);
        const float h = f * g - s;
        a(i, l) = f - g;
        // rv1 from l on is only scratch space here; later passes overwrite it with the real
        // superdiagonal.
        for (int k = l; k < n; ++k) rv1[k] = a(i, k) / h;
        for (int j = l; j < n; ++j) {
          float dot = 0.0f;
          for (int k = l; k < n; ++k) dot += a(j, k) * a(i, k);
          for (int k = l; k < n; ++k) a(j, k) += dot * rv1[k];
        }
        for (int k = l; k < n; ++k) a(i, k) *= scale;
      }
    }
    // The largest column sum of the bidiagonal form becomes the yardstick for the sweeps: a value
    // is negligible when adding it to anorm leaves anorm unchanged.
    anorm = std::fmax(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
  }

  // Accumulation of the right-hand transformations into v.
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      // g and l come from the previous pass and are rv1[i + 1] and i + 1. With g at 0 there is no
      // row reflection to apply.
      if (g != 0.0f) {
        // Two divisions to avoid a possible underflow.
        for (int j = l; j < n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (int j = l; j < n; ++j) {
          float dot = 0.0f;
          for (int k = l; k < n; ++k) dot += a(i, k) * v(k, j);
          for (int k = l; k < n; ++k) v(k, j) += dot * v(k, i);
        }
      }
      for (int j = l; j < n; ++j) v(i, j) = v(j, i) = 0.0f;
    }
    v(i, i) = 1.0f;
    g = rv1[i];
    l = i;
  }

  // Accumulation of the left-hand transformations: a becomes U.
  for (int i = n - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    for (int j = l; j < n; ++j) a(i, j) = 0.0f;
    if (g != 0.0f) {
      g = 1.0f / g;
      for (int j = l; j < n; ++j) {
        float dot = 0.0f;
        for (int k = l; k < n; ++k) dot += a(k, i) * a(k, j);
        const float f = (dot / a(i, i)) * g;
        for (int k = i; k < n; ++k) a(k, j) += f * a(k, i);
      }
      for (int j = i; j < n; ++j) a(j, i) *= g;
    } else {
      // With no reflection for this column, the 1 added below makes it a unit vector; a zero
      // matrix thus ends with U as the identity.
      for (int j = i; j < n; ++j) a(j, i) = 0.0f;
    }
    a(i, i) += 1.0f;
  }

  // Diagonalisation of the bidiagonal form, one singular value at a time
  // from the bottom.
  bool converged = true;
  for (int k = n - 1; k >= 0; --k) {
    for (int its = 1; its <= max_iterations; ++its) {
      // Split where a superdiagonal element is negligible; a negligible
      // diagonal element above it first needs its row cancelled. rv1[0] is
      // always 0, so l = 0 ends the search (also when anorm is not finite).
      bool cancel = true;
      int nm = 0;
      for (l = k; l >= 0; --l) {
        nm = l - 1;
        if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
          cancel = false;
          break;
        }
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      // The search stopped at a negligible w[nm]. Rotating column nm of U against columns l to k
      // moves rv1[l] along its row until the remainder is negligible.
      if (cancel) {
        float c = 0.0f, s = 1.0f;
        for (int i = l; i <= k; ++i) {
          const float f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          float h = pythag(f, g);
          w[i] = h;
          h = 1.0f / h;
          c = g * h;
          s = -f * h;
          rotate_columns(a, nm, i, c, s);
        }
      }
      float z = w[k];
      if (l == k) {
        // The block has shrunk to one element, so w[k] is final. Negating it together with column
        // k of V leaves the product unchanged.
        if (z < 0.0f) {
          w[k] = -z;
          for (int j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      // The last pass only tests for convergence, so a limit of 30 allows 29 sweeps for each k.
      // After giving up on this k, the outer loop still works on the smaller ones.
      if (its == max_iterations) {
        converged = false;
        break;
      }
      // Shift from the bottom 2x2 minor, then one implicit QR sweep.
      float x = w[l];
      nm = k - 1;
      float y = w[nm];
      g = rv1[nm];
      float h = rv1[k];
      float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0f * h * y);
      g = pythag(f, 1.0f);
      // Both terms of f + with_sign_of(g, f) have the same sign and g is at least 1, which keeps
      // the inner divisor away from 0.
      f = ((x - z) * (x + z) + h * ((y / (f + with_sign_of(g, f))) - h)) / x;
      float c = 1.0f, s = 1.0f;
      // Each step makes two rotations, one from the right that goes into V and one from the left
      // that goes into U. Together they push the element that sticks out of the bidiagonal form
      // one place further down.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = pythag(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        rotate_columns(v, j, i, c, s);
        z = pythag(f, h);
        w[j] = z;
        if (z != 0.0f) {  // otherwise the rotation may be arbitrary
          z = 1.0f / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        rotate_columns(a, j, i, c, s);
      }
      // The first step also wrote rv1[l], which lies outside this block and has to be 0 again for
      // the next search.
      rv1[l] = 0.0f;
      rv1[k] = f;
      w[k] = x;
    }
  }
  svd_sort(w, a, v, sort);
  return converged;
}

// A selection sort in which each exchange moves the matching columns too, so u diag(w) v^T stays
// the same. Decreasing order takes (1, 3, 2) to (3, 1, 2) and then (3, 2, 1).
void svd_sort(float w[3], Matrix33f& u, Matrix33f& v, int sort) {
  if (sort != kSvdIncreasing && sort != kSvdDecreasing) return;
  for (int i = 0; i < 2; ++i) {
    int k = i;
    for (int j = i + 1; j < 3; ++j) {
      const bool better = sort == kSvdIncreasing ? w[j] < w[k] : w[j] > w[k];
      if (better) k = j;
    }
    if (k == i) continue;
    const float t = w[i];
    w[i] = w[k];
    w[k] = t;
    swap_columns(u, i, k);
    swap_columns(v, i, k);
  }
}

Matrix33f matrix33_product(const Matrix33f& a, const Matrix33f& b) {
  Matrix33f r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += a(i, k) * b(k, j);
      r(i, j) = sum;
    }
  return r;
}

Matrix33f matrix33_scale_columns(const Matrix33f& a, const float v[3]) {
  Matrix33f r = a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) *= v[j];
  return r;
}

Matrix33f inverse_by_svd(const Matrix33f& a) {
  Matrix33f u = a;
  Matrix33f v;
  float w[3];
  // The order of the singular values does not affect the product below, so no sorting is needed.
  svd3(u, w, v, kSvdUnsorted, 30);
  Matrix33f ut;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ut(i, j) = u(j, i);
  for (float& x : w) x = 1.0f / x;
  return matrix33_product(matrix33_scale_columns(v, w), ut);
}

}  // namespace qel
