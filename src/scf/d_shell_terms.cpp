/*
 * Adds to one spin's packed Fock triangle the terms of an atom pair that involve a d orbital,
 * exchange between the atoms first and then Coulomb on the diagonals.
 */
#include "scf/d_shell_terms.h"

#include <cstddef>

#include "common/packed_matrix.h"

namespace quorb {

void addDShellTerms(double* F, const double* Pspin, const AtomOrbitals& A, const AtomOrbitals& B, double gamma,
                    double spA, double dA, double spB, double dB) {
    const auto at = [](int i, int j) { return packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j)); };
    const double halfGamma = 0.5 * gamma;
    for (int r = A.middle + 1; r <= A.last; ++r)
        for (int k = B.first; k <= B.last; ++k) F[at(r, k)] -= halfGamma * Pspin[at(r, k)];
    // The d orbitals of A have met all of B above, so only s and p of A remain; each d-d element
    // is reduced once.
    for (int r = A.first; r <= A.middle; ++r)
        for (int k = B.middle + 1; k <= B.last; ++k) F[at(r, k)] -= halfGamma * Pspin[at(r, k)];
    for (int k = B.first; k <= B.last; ++k) F[at(k, k)] += gamma * dA;
    for (int k = B.middle + 1; k <= B.last; ++k) F[at(k, k)] += gamma * spA;
    for (int i = A.first; i <= A.last; ++i) F[at(i, i)] += gamma * dB;
    for (int i = A.middle + 1; i <= A.last; ++i) F[at(i, i)] += gamma * spB;
}

}  // namespace quorb
