// The rigid motion between two placements of the same atoms.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/deck_frame.h"
#include "support/xyz_file.h"

namespace quorb {
namespace {

// The input order is kept, so index a still means the same atom when the moved points are compared
// one by one.
std::vector<Cartesian> positionsOf(const std::vector<testing::XyzAtom>& atoms) {
    std::vector<Cartesian> p;
    for (const testing::XyzAtom& a : atoms) p.push_back(a.position);
    return p;
}

// Chiral, planar, linear and single-atom sets: the fit carries each onto
// its moved-and-turned copy exactly, and is a proper rotation.
TEST(FitRigidMotion, CarriesAtomsOntoTheirMovedCopy) {
    // More than one rotation fits the three points on the z axis or the single point, so the
    // checks look at where the points land and at the determinant, not at single matrix elements.
    const std::vector<std::vector<Cartesian>> sets = {
        {{0.0, 0.0, 0.0}, {1.5, 0.1, -0.2}, {-0.4, 1.3, 0.3}, {0.2, -0.5, 1.4}, {0.9, 0.8, 0.7}},
        {{0.0, 0.0, 0.0}, {0.96, 0.0, 0.0}, {-0.24, 0.93, 0.0}},
        {{0.0, 0.0, -1.16}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.16}},
        {{2.0, -1.0, 0.5}},
    };
    for (const std::vector<Cartesian>& from : sets) {
        std::vector<testing::XyzAtom> atoms;
        for (const Cartesian& p : from) atoms.push_back({"X", p});
        const std::vector<Cartesian> to = positionsOf(testing::movedAndTurned(atoms));
        const RigidMotion motion = fitRigidMotion(from, to);
        for (std::size_t a = 0; a < from.size(); ++a) {
            const Cartesian r = motion.apply(from[a]);
            for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(r[k], to[a][k], 1e-10) << "atom " << a;
        }
        const auto& R = motion.rotation;
        // Expansion along the first row gives +1 for a rotation and -1 for a reflection. The
        // position check cannot tell these apart for a planar set, because a reflection through
        // its own plane moves none of its points.
        const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                           R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                           R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
        EXPECT_NEAR(det, 1.0, 1e-12);
    }
}

TEST(FitRigidMotion, WithoutMatchingPointsIsTheIdentity) {
    const RigidMotion none = fitRigidMotion({}, {});
    // One point against none cannot be paired, and the expected result is again the motion that
    // leaves (1, 2, 3) in place.
    const RigidMotion mismatched = fitRigidMotion({{1.0, 2.0, 3.0}}, {});
    for (const RigidMotion& m : {none, mismatched}) {
        const Cartesian r = m.apply({1.0, 2.0, 3.0});
        EXPECT_DOUBLE_EQ(r[0], 1.0);
        EXPECT_DOUBLE_EQ(r[1], 2.0);
        EXPECT_DOUBLE_EQ(r[2], 3.0);
    }
}

}  // namespace
}  // namespace quorb
