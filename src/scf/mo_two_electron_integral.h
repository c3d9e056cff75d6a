#pragma once
// Two-electron integrals over molecular orbitals from the atomic integrals
// of the semi-empirical model.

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

}  // namespace quorb
