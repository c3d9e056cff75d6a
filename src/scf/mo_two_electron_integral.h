#pragma once
// Two-electron integrals over molecular orbitals from the atomic integrals
// of the semi-empirical model.

namespace quorb {

struct Job;

// (ij|kl) for the orbitals with coefficient vectors ci, cj, ck, cl
// (job.setup.basis.orbitalTotal each), eV: one-centre integrals from the
// parameter set, two-centre integrals from job.state.twoElectron.
double moTwoElectronIntegral(const Job& job, const double* ci, const double* cj, const double* ck, const double* cl);

}  // namespace quorb
