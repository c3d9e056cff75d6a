#pragma once
// The one-electron (core) matrix, the two-electron store and the core-core
// repulsion for the current Cartesian coordinates.

#include "common/geometry_table.h"
#include "integrals/overlap.h"

namespace quorb {

struct Job;

constexpr double fieldFactor = 51.4257;         // eV per (atomic unit of field x A)
constexpr double fieldBohrAngstrom = 0.529177;  // A per bohr in the field's s-p coupling

// HCORE: from job.state.coordinates (real atoms in basis order, A), job.setup.basis,
// job.setup.parameters, job.state.translations and job.state.core.externalField, builds
// job.state.core.H (eV), job.state.core.coreRepulsion (eV) and job.state.twoElectron, sized to
// the molecule.  With "HCORE" the matrix and the first integrals are printed.
void buildCoreHamiltonian(Job& job);

// Resonance integrals (eV) between the orbitals of atom ni at xi and nj at
// xj: S (beta_mu + beta_nu) / 2, or S beta3 (I_mu + I_nu) for MINDO/3, with
// the overlaps summed over the periodic images of the second atom: the
// block that buildCoreHamiltonian adds to H for the pair.
PairOverlapBlock resonanceBlock(const Job& job, int ni, int nj, const Cartesian& xi, const Cartesian& xj);

}  // namespace quorb
