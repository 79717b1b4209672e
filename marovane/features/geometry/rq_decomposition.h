// RQ decomposition of a 3x3 matrix on LAPACK (DGERQF + DORGRQ): the split
// of a camera's left 3x3 block into calibration and rotation. Row-major in
// and out; re-entrant, any thread may call.
#pragma once

namespace marovane {

// m = r * q with r upper triangular and q orthogonal, both row-major 3x3.
// The signs are LAPACK's: r's diagonal may be negative and det(q) may be -1
// (a row that needs no reflection keeps its sign). m is not changed.
// Returns 1 when LAPACK reports success, else 0 (r and q then unspecified).
int RqDecomposition3x3(const double* m, double* r, double* q);

}  // namespace marovane
