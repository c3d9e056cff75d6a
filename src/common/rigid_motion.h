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
};

}  // namespace quorb
