#pragma once
// Local overlaps of s and p Slater orbitals with principal quantum numbers
// 1..3 as finite sums over the Mulliken auxiliary integrals:
//   S = (R/2)^(na+nb+1) * sum c * A_j(alpha) * B_k(beta),
// for atom a at the origin and atom b on the +z axis (normalisation and the
// azimuthal factor are applied by the caller).

#include <array>
#include <optional>
#include <span>

namespace quorb {

struct ClosedFormTerm {
    int j, k;  // orders of A and B
    double coefficient;
};

struct ClosedFormCase {
    int na, la, nb, lb, m;
    int first, count;  // range in closedFormTerms
};

extern const std::span<const ClosedFormTerm> closedFormTerms;
extern const std::array<ClosedFormCase, 29> closedFormCases;

}  // namespace quorb
