/*
 * Splits a 3x3 matrix into an upper triangular and an orthogonal factor, converting between the
 * row-major interface and LAPACK's column-major storage on the way in and out.
 */
#include "marovane/features/geometry/rq_decomposition.h"

#include <lapacke.h>

namespace marovane {

int RqDecomposition3x3(const double* m, double* r, double* q) {
  // Column-major copy for LAPACK.
  double a[9];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) a[col * 3 + row] = m[row * 3 + col];
  double tau[3];
  double work[15];
  int info = LAPACKE_dgerqf_work(LAPACK_COL_MAJOR, 3, 3, a, 3, tau, work, 15);
  if (info != 0) return 0;
  // DGERQF leaves r on and above the diagonal and reflector data below it, so r must be copied out
  // before DORGRQ overwrites a with q.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r[row * 3 + col] = col >= row ? a[col * 3 + row] : 0.0;
  info = LAPACKE_dorgrq_work(LAPACK_COL_MAJOR, 3, 3, 3, a, 3, tau, work, 15);
  if (info != 0) return 0;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) q[row * 3 + col] = a[col * 3 + row];
  return 1;
}

}  // namespace marovane
