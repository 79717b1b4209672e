// Real roots and complex root pairs of a real polynomial by the Jenkins-Traub
// three-stage method (the RPOLY algorithm). The work lives in a per-call
// object on the stack; re-entrant, any thread.
#pragma once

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
