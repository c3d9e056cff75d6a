#pragma once
// Two-electron parts of the Fock matrices and the electronic energy over a
// zero-differential-overlap valence basis.  All matrices are packed lower
// triangles over basis.orbitalTotal orbitals, energies in eV.

#include "common/calculation_state.h"
#include "common/job_setup.h"
#include "common/molecule_basis.h"
#include "common/packed_matrix.h"
#include "common/scf_records.h"
#include "common/scf_settings.h"

namespace quorb {

// The two-centre scheme of the job: NDDO or MINDO/3 from the method,
// molecule or polymer from the translation vectors.
FockScheme fockSchemeFor(const JobSetup& setup, const CalculationState& state);

// Adds the interactions of electrons on different atoms, read from
// `integrals` in pair order.  Ptot is the total density, Pspin the density
// of the spin whose Fock matrix F is (PA for F, PB for FB; P/2 in a
// restricted calculation).
void addTwoCentreFock(const FockScheme& scheme, const MoleculeBasis& basis, const TwoElectronStore& integrals,
                      PackedMatrix& F, const PackedMatrix& Ptot, const PackedMatrix& Pspin);

// Adds the interactions of electrons on the same atom from the one-centre
// parameters; Pother is the density of the opposite spin.
void addOneCentreFock(const JobSetup& setup, PackedMatrix& F, const PackedMatrix& Ptot, const PackedMatrix& Pspin,
                      const PackedMatrix& Pother);

// Sum over i > j of Pspin(i,j)(H(i,j) + F(i,j)) plus half the diagonal terms:
// one spin's share of the electronic energy.
double electronicEnergy(int n, const PackedMatrix& Pspin, const PackedMatrix& H, const PackedMatrix& F);

// Resonance energy that capped-bond pseudo-atoms (element 102) must not
// contribute: -2 * sum of Ptot(c,m) H(c,m) over their orbitals c and every
// other orbital m, each pair once.  Zero without such atoms.
double cappedBondCorrection(const MoleculeBasis& basis, const PackedMatrix& Ptot, const PackedMatrix& H);

}  // namespace quorb
