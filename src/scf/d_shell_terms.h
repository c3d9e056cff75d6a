#pragma once
// The two-centre terms of d orbitals in the Fock matrix: the d orbitals of
// either atom of a pair meet the other atom only through the pair's
// (ss|ss) integral gamma, Coulomb with the diagonal populations and
// exchange at half strength.

#include <cstddef>

#include "common/packed_matrix.h"

namespace quorb {

// Orbital range of one atom, 0-based and inclusive: s, p (to middle), d (to
// last).  An atom without orbitals has last < first.
struct AtomOrbitals {
    int first, middle, last;
    bool empty() const { return last < first; }
    bool hasD() const { return last > middle; }
};

// Adds the d-shell terms of the pair A, B to the packed lower triangle F
// (addressed in either index order), with Pspin the packed density of F's
// spin and spA, dA, spB, dB the diagonal density sums of each atom's s/p
// and d orbitals.
inline void addDShellTerms(double* F, const double* Pspin, const AtomOrbitals& A, const AtomOrbitals& B,
                           double gamma, double spA, double dA, double spB, double dB) {
    const auto at = [](int i, int j) { return packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j)); };
    const double halfGamma = 0.5 * gamma;
    for (int r = A.middle + 1; r <= A.last; ++r)
        for (int k = B.first; k <= B.last; ++k) F[at(r, k)] -= halfGamma * Pspin[at(r, k)];
    for (int r = A.first; r <= A.middle; ++r)
        for (int k = B.middle + 1; k <= B.last; ++k) F[at(r, k)] -= halfGamma * Pspin[at(r, k)];
    for (int k = B.first; k <= B.last; ++k) F[at(k, k)] += gamma * dA;
    for (int k = B.middle + 1; k <= B.last; ++k) F[at(k, k)] += gamma * spA;
    for (int i = A.first; i <= A.last; ++i) F[at(i, i)] += gamma * dB;
    for (int i = A.middle + 1; i <= A.last; ++i) F[at(i, i)] += gamma * spB;
}

}  // namespace quorb
