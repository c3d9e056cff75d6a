#pragma once
// Small hand-made systems for the SCF tests: pseudo-random symmetric
// matrices and integral stores of the right length in pair order, over a
// basis laid out by hand.

#include <cmath>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "common/packed_matrix.h"
#include "support/basis_layout.h"

namespace quorb::testing {

// Charge distributions of an atom in the integral store: 10, 1 or 0.
inline int distributions(int orbitals) { return orbitals >= 4 ? 10 : orbitals; }

// Length of the two-electron store in pair order.
inline std::size_t storeLength(const std::vector<AtomSpec>& atoms, bool mindo, bool polymer) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = 0; j < (polymer ? i + 1 : i); ++j)
            length += mindo ? 1 : static_cast<std::size_t>(distributions(atoms[i].orbitals) *
                                                           distributions(atoms[j].orbitals));
    return length;
}

inline PackedMatrix randomSymmetric(std::size_t n, std::mt19937& rng, double lo = -1.0, double hi = 1.0) {
    std::uniform_real_distribution<double> u(lo, hi);
    PackedMatrix m(n);
    for (double& v : m.values) v = u(rng);
    return m;
}

// n orthonormal columns (Gram-Schmidt of random vectors), leading dimension n.
inline std::vector<double> randomOrthonormal(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> c(static_cast<std::size_t>(n) * n);
    for (int k = 0; k < n; ++k) {
        double* v = c.data() + k * n;
        for (int i = 0; i < n; ++i) v[i] = u(rng);
        for (int pass = 0; pass < 2; ++pass)
            for (int j = 0; j < k; ++j) {
                const double* w = c.data() + j * n;
                double s = 0.0;
                for (int i = 0; i < n; ++i) s += v[i] * w[i];
                for (int i = 0; i < n; ++i) v[i] -= s * w[i];
            }
        double norm = 0.0;
        for (int i = 0; i < n; ++i) norm += v[i] * v[i];
        norm = std::sqrt(norm);
        for (int i = 0; i < n; ++i) v[i] /= norm;
    }
    return c;
}

}  // namespace quorb::testing
