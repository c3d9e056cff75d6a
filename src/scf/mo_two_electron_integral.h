#pragma once
// Two-electron integrals over molecular orbitals from the atomic integrals
// of the semi-empirical model.

#include <vector>

#include "common/calculation_state.h"
#include "common/job_setup.h"

namespace quorb {

struct CalculationState;
struct JobSetup;

// (ij|kl) for the orbitals with coefficient vectors ci, cj, ck, cl
// (setup.basis.orbitalTotal each), eV: one-centre integrals from the
// parameter set, two-centre integrals from state.twoElectron.
double moTwoElectronIntegral(const JobSetup& setup, const CalculationState& state, const double* ci, const double* cj,
                             const double* ck, const double* cl);

// Every (ab|cd) over the n orbitals whose coefficient vectors stand one
// after the other in `orbitals` (orbitalTotal each), at
// ((a*n + b)*n + c)*n + d: the values moTwoElectronIntegral gives, for
// NDDO molecules from the potential of each charge distribution ab, which
// takes one pass over the store per distribution instead of one per integral.
std::vector<double> moTwoElectronIntegrals(const JobSetup& setup, const CalculationState& state,
                                           const double* orbitals, int n);

}  // namespace quorb
