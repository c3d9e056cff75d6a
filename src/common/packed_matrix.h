#pragma once
// A symmetric matrix of order n held as its lower triangle, row by row.

#include <cstddef>
#include <vector>

namespace quorb {

// Position of element (i, j), 0-based, of a packed lower triangle; either order of i, j.
constexpr std::size_t packedIndex(std::size_t i, std::size_t j) {
    return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

constexpr std::size_t packedSize(std::size_t order) { return order * (order + 1) / 2; }

struct PackedMatrix {
    std::size_t order = 0;
    std::vector<double> values;

    PackedMatrix() = default;
    explicit PackedMatrix(std::size_t n) : order(n), values(packedSize(n), 0.0) {}

    void resize(std::size_t n) {
        order = n;
        values.assign(packedSize(n), 0.0);
    }
    double& operator()(std::size_t i, std::size_t j) { return values[packedIndex(i, j)]; }
    double operator()(std::size_t i, std::size_t j) const { return values[packedIndex(i, j)]; }
};

}  // namespace quorb
