#pragma once
// The one-electron (core) matrix, the two-electron store and the core-core
// repulsion for the current Cartesian coordinates.

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "integrals/overlap.h"

namespace quorb {

constexpr double fieldFactor = 51.4257;         // eV per (atomic unit of field x A)
constexpr double fieldBohrAngstrom = 0.529177;  // A per bohr in the field's s-p coupling

// Shortest translation vector the periodic model can take.  It sums each
// pair over the neighbouring cells only, takes exchange from the nearest
// image alone and treats the cell at one wave vector, so a cell must be long
// enough that no atom meets two images of another: the heat per repeat unit
// of an H2 chain or of polyethylene is within 0.4 kcal/mol of the long-chain
// value from 7.5 A on, wrong by several kcal/mol at 4-5 A and by hundreds
// with one molecule per 2-3 A cell.  "GEO-OK" lets a shorter cell run.
constexpr double minimumCellLengthAngstrom = 7.0;

// HCORE: from state.coordinates (real atoms in basis order, A), setup.basis,
// setup.parameters, state.translations and state.core.externalField, builds
// state.core.H (eV), state.core.coreRepulsion (eV) and state.twoElectron,
// sized to the molecule.  With "HCORE" the matrix (through io.trace) and the
// first integrals are printed.
void buildCoreHamiltonian(const JobSetup& setup, CalculationState& state, JobIo& io);

// Resonance integrals (eV) between the orbitals of atom ni at xi and nj at
// xj: S (beta_mu + beta_nu) / 2, or S beta3 (I_mu + I_nu) for MINDO/3, with
// the overlaps summed over the periodic images of the second atom under
// `translations`: the block that buildCoreHamiltonian adds to H for the pair.
PairOverlapBlock resonanceBlock(const JobSetup& setup, const TranslationVectors& translations, int ni, int nj,
                                const Cartesian& xi, const Cartesian& xj);

}  // namespace quorb
