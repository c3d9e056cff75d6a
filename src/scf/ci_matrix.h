#pragma once
// Matrix elements of the active-space Hamiltonian between microstates, and
// of S**2.
//
// Microstates are Slater determinants over the spin orbitals of the window
// in the order 1 alpha, 1 beta, 2 alpha, 2 beta, ...; every sign is the
// sign of the creation and annihilation operators that turn one
// determinant into the other in that order.  The one-electron part is
// h_mm = E'(m) on the diagonal and h_ml = -sum_k n_k (2(ml|kk) - (mk|lk))
// off it, so that the SCF Fock matrix of the reference is diagonal.

#include <vector>

#include "common/ci_records.h"

namespace quorb {

// The integrals (ab|cd) over the n active orbitals, eV, with J and K.
struct ActiveIntegrals {
    int n = 0;
    const std::vector<double>* cache = nullptr;  // CiState::moIntegralCache
    double operator()(int a, int b, int c, int d) const {
        return (*cache)[static_cast<std::size_t>(((a * n + b) * n + c) * n + d)];
    }
};

// The window of one C.I.: integrals, reduced orbital energies E'(m) and
// reference occupancies n_m per spin.
struct ActiveSpace {
    ActiveIntegrals integral;
    const std::vector<double>* activeEnergies = nullptr;
    const std::vector<double>* referenceOccupancy = nullptr;
};

// (ik|jl) - (il|jk).
double cachedMoIntegral(const ActiveIntegrals& integral, int i, int j, int k, int l);

double microstateEnergy(const ActiveSpace& w, const Microstate& m);
// Elements <I|H|J> between microstates that differ as each name says;
// I = (a, b), J = (a', b').
double singleAlphaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J);
double singleBetaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J);
double doubleAlphaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J);
double doubleBetaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J);
double alphaBetaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J);

// <I|H|J> for any two microstates with the same numbers of alpha and beta
// electrons, less referenceEnergy on the diagonal (0 beyond two electrons'
// difference or between different spin components).
double ciMatrixElement(const ActiveSpace& w, const Microstate& I, const Microstate& J, double referenceEnergy);

// The diagonal of S**2 for a microstate of `electrons` electrons in the
// form 4 sum a_m b_m - (electrons - 2 n_alpha)**2, and the off-diagonal
// <I|S**2|J>: +1 or -1 for a spin flip of two singly occupied orbitals, else 0.
double spinTermOf(const Microstate& m, int n, double electrons);
int spinFlipElement(const Microstate& I, const Microstate& J, int n);

}  // namespace quorb
