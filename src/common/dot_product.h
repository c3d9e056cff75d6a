#pragma once

namespace quorb {

// Sum of a[i] * b[i], i = 0 .. n-1, accumulated in extended precision; 0 for n <= 0.
double dotProduct(const double* a, const double* b, int n);

}  // namespace quorb
