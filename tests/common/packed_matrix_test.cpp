#include "common/packed_matrix.h"

#include <gtest/gtest.h>

namespace quorb {

TEST(PackedMatrix, LowerTriangleRowByRow) {
    // (i, j) with i >= j sits at i(i+1)/2 + j; both orders address the same element.
    EXPECT_EQ(packedIndex(0, 0), 0u);
    EXPECT_EQ(packedIndex(1, 0), 1u);
    EXPECT_EQ(packedIndex(1, 1), 2u);
    EXPECT_EQ(packedIndex(2, 0), 3u);
    EXPECT_EQ(packedIndex(0, 2), 3u);
    PackedMatrix m(4);
    EXPECT_EQ(m.values.size(), 10u);
    m(3, 1) = 5.0;
    EXPECT_EQ(m(1, 3), 5.0);
}

}  // namespace quorb
