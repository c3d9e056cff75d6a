#pragma once
// Six-Gaussian least-squares fits of Slater orbitals of unit exponent:
// exponents and the coefficients of the normalised primitives.

#include <array>

namespace quorb {

struct GaussianFit {
    std::array<double, 6> exponents;
    std::array<double, 6> coefficients;
};

// By principal quantum number 1..5: the s fits, and the p fits (n >= 2).
const GaussianFit& slaterSFit(int n);
const GaussianFit& slaterPFit(int n);

}  // namespace quorb
