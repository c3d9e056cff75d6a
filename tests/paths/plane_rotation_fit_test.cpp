#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "paths/plane_rotation_fit.h"

namespace quorb {
namespace {

// An irregular four-atom body, so that no turn maps it onto itself.
std::vector<Cartesian> body() {
    std::vector<Cartesian> p = {{0.0, 0.0, 0.0}, {1.3, 0.1, -0.2}, {-0.4, 1.1, 0.3}, {0.2, -0.5, 0.9}};
    centreOnCentroid(p);
    return p;
}

// Turns `p` by `degrees` about the unit axis `u` (Rodrigues' formula).
std::vector<Cartesian> turned(std::vector<Cartesian> p, Cartesian u, double degrees) {
    const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& c : u) c /= n;
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    for (Cartesian& v : p) {
        const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
        const Cartesian cross = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        Cartesian w;
        for (std::size_t k = 0; k < 3; ++k) w[k] = v[k] * c + cross[k] * s + u[k] * dot * (1.0 - c);
        v = w;
    }
    return p;
}

TEST(PlaneRotationFit, UndoesATurnAndNeverWorsensTheFit) {
    const struct {
        Cartesian axis;
        double degrees;
        double largestDeviation;  // A^2: one sweep of plane turns leaves a degree or two
    } cases[] = {
        {{0, 0, 1}, 0.0, 1.0e-20},  // already aligned: nothing moves
        {{0, 0, 1}, 37.0, 1.0e-6}, {{0, 1, 0}, -50.0, 5.0e-3}, {{1, 0, 0}, 120.0, 5.0e-3},
        {{1, 1, 1}, 25.0, 5.0e-3}, {{1, -2, 0.5}, 12.0, 5.0e-3},
    };
    const std::vector<Cartesian> fixed = body();
    for (const auto& c : cases) {
        std::vector<Cartesian> moving = turned(fixed, c.axis, c.degrees);
        const double before = squaredDeviation(fixed, moving);
        const std::vector<Cartesian> start = moving;
        const double after = fitByPlaneRotations(fixed, moving);
        EXPECT_LE(after, before + 1.0e-12) << c.degrees;
        EXPECT_LT(after, c.largestDeviation) << c.degrees;
        EXPECT_LE(after, 0.01 * before + 1.0e-20) << c.degrees;
        EXPECT_NEAR(after, squaredDeviation(fixed, moving), 1.0e-12) << c.degrees;
        // A rigid turn about the origin: distances between atoms and from the centre are kept.
        for (std::size_t i = 0; i < moving.size(); ++i) {
            const double r0 = std::hypot(start[i][0], start[i][1], start[i][2]);
            EXPECT_NEAR(std::hypot(moving[i][0], moving[i][1], moving[i][2]), r0, 1.0e-12);
        }
        const auto apart = [](const Cartesian& p, const Cartesian& q) {
            return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
        };
        for (std::size_t i = 1; i < moving.size(); ++i)
            EXPECT_NEAR(apart(moving[0], moving[i]), apart(start[0], start[i]), 1.0e-12);
    }
}

}  // namespace
}  // namespace quorb
