// Real roots and complex root pairs of a real polynomial by the Jenkins-Traub
// three-stage method (the RPOLY algorithm). The work lives in a per-call
// object on the stack; re-entrant, any thread.
#pragma once

namespace marovane {

// Highest degree the root finder takes.
constexpr int kMaxPolynomialDegree = 100;

// coefficients: degree + 1 values, highest power first. Roots go to
// realParts[0..degree-1] and imagParts[0..degree-1] (conjugate pairs next to
// each other). Returns 0 when all roots were found (*failed = 0); -1 when the
// leading coefficient is 0, a coefficient is not finite or the degree is out
// of range (*failed = 1);
// otherwise the number of roots found before the iteration failed
// (*failed = 1).
int FindPolynomialRoots(int degree, const double* coefficients, double* realParts,
                        double* imagParts, int* failed);

// Real roots of x^3 + a x^2 + b x + c = 0 into roots (room for 3); returns
// how many were written (1, 2 or 3).
int solve_cubic(double a, double b, double c, double* roots);

// Real roots of c3 x^3 + c2 x^2 + c1 x + c0 (room for 3); a leading
// coefficient that vanishes next to the others drops the degree instead of
// being divided by.
int SolvePolynomialUpToCubic(double c3, double c2, double c1, double c0, double* roots);

}  // namespace marovane
