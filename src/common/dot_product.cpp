/*
 * Computes a dot product with both factors widened before multiplying, so that only the returned
 * sum is narrowed to double.
 */
#include "common/dot_product.h"

namespace quorb {

double dotProduct(const double* a, const double* b, int n) {
    long double sum = 0.0L;
    for (int i = 0; i < n; ++i) sum += static_cast<long double>(a[i]) * static_cast<long double>(b[i]);
    return static_cast<double>(sum);
}

}  // namespace quorb
