/*
 * Aligns one geometry with another by trial turns about the origin instead of solving for the best
 * rotation. Each turn is kept or undone by comparing squaredDeviation before and after, while the
 * step shrinks from 16 degrees to 1. The fit shifts nothing, so both geometries need to go through
 * centreOnCentroid first.
 */
#include "paths/plane_rotation_fit.h"

#include <array>
#include <cmath>
#include <utility>

namespace quorb {

namespace {

constexpr double radiansPerDegree = 0.01745329;
constexpr int mostStepsPerPlane = 10;
constexpr std::array<std::pair<int, int>, 3> planes = {{{0, 1}, {0, 2}, {1, 2}}};

void turnInPlane(std::vector<Cartesian>& positions, std::pair<int, int> plane, double c, double s) {
    const auto [i, j] = plane;
    for (Cartesian& p : positions) {
        // Both old values enter both new ones, so they are copied before either is overwritten.
        const double a = p[static_cast<std::size_t>(i)];
        const double b = p[static_cast<std::size_t>(j)];
        p[static_cast<std::size_t>(i)] = c * a - s * b;
        p[static_cast<std::size_t>(j)] = s * a + c * b;
    }
}

}  // namespace

void centreOnCentroid(std::vector<Cartesian>& positions) {
    if (positions.empty()) return;
    Cartesian centroid{};
    for (const Cartesian& p : positions)
        for (std::size_t k = 0; k < 3; ++k) centroid[k] += p[k];
    for (double& c : centroid) c /= static_cast<double>(positions.size());
    for (Cartesian& p : positions)
        for (std::size_t k = 0; k < 3; ++k) p[k] -= centroid[k];
}

double squaredDeviation(const std::vector<Cartesian>& a, const std::vector<Cartesian>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) sum += (a[i][k] - b[i][k]) * (a[i][k] - b[i][k]);
    return sum;
}

double fitByPlaneRotations(const std::vector<Cartesian>& fixed, std::vector<Cartesian>& moving) {
    double deviation = squaredDeviation(fixed, moving);
    for (const double degrees : {16.0, 4.0, 1.0}) {
        const double c = std::cos(degrees * radiansPerDegree);
        // Taking s from c keeps c * c + s * s at 1, so a turn does not stretch the molecule; abs
        // guards the root against rounding below zero. The sign reached in one plane is the first
        // sense tried in the next.
        double s = std::sqrt(std::abs(1.0 - c * c));
        for (const auto& plane : planes) {
            for (int step = 1; step <= mostStepsPerPlane; ++step) {
                turnInPlane(moving, plane, c, s);
                const double turned = squaredDeviation(fixed, moving);
                if (turned <= deviation) {
                    deviation = turned;
                    continue;
                }
                // Taken back at once, so that the deviation kept is always
                // that of the geometry held; the first step of a plane then
                // tries the other sense, a later one ends the plane.
                s = -s;
                turnInPlane(moving, plane, c, s);
                if (step > 1) break;
                // A failed first try uses up two counts, leaving at most eight turns in the other
                // sense, steps 3 to 10.
                ++step;
            }
        }
    }
    return squaredDeviation(fixed, moving);
}

}  // namespace quorb
