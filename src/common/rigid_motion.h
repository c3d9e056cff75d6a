#pragma once
// A rotation followed by a translation: how the coordinates the calculation
// works in are carried into the frame the deck was typed in.

#include <array>

#include "common/geometry_table.h"

namespace quorb {

struct RigidMotion {
    std::array<std::array<double, 3>, 3> rotation{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    Cartesian translation{};  // A

    // A free vector (gradient, dipole, displacement): rotated only.
    Cartesian rotate(const Cartesian& v) const {
        Cartesian r{};
        for (std::size_t i = 0; i < 3; ++i)
            r[i] = rotation[i][0] * v[0] + rotation[i][1] * v[1] + rotation[i][2] * v[2];
        return r;
    }
    // A position: rotated, then moved.
    Cartesian apply(const Cartesian& p) const {
        Cartesian r = rotate(p);
        for (std::size_t i = 0; i < 3; ++i) r[i] += translation[i];
        return r;
    }
    // This motion after `first`: p -> apply(first.apply(p)).
    RigidMotion after(const RigidMotion& first) const {
        RigidMotion both;
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                both.rotation[i][j] = rotation[i][0] * first.rotation[0][j] + rotation[i][1] * first.rotation[1][j] +
                                      rotation[i][2] * first.rotation[2][j];
        both.translation = apply(first.translation);
        return both;
    }
};

}  // namespace quorb
