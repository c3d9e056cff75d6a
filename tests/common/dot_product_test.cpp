#include "common/dot_product.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorb {
namespace {

TEST(DotProduct, SumsInExtendedPrecision) {
    const double a[] = {1.0, 2.0, 3.0};
    EXPECT_EQ(dotProduct(a, a, 0), 0.0);
    EXPECT_EQ(dotProduct(a, a, -4), 0.0);
    std::vector<double> x(100);
    for (int i = 0; i < 100; ++i) x[i] = i + 1;
    EXPECT_EQ(dotProduct(x.data(), x.data(), 100), 100.0 * 101.0 * 201.0 / 6.0);  // sum of squares
    if constexpr (sizeof(long double) > sizeof(double)) {
        // 2^53 + 1 - 2^53 is lost in double arithmetic, kept in extended precision.
        const double big[] = {9007199254740992.0, 1.0, -9007199254740992.0};
        const double ones[] = {1.0, 1.0, 1.0};
        EXPECT_EQ(dotProduct(big, ones, 3), 1.0);
    }
}

}  // namespace
}  // namespace quorb
