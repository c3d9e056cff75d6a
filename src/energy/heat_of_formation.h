#pragma once
// The heat of formation of the geometry given by the optimisation
// variables: the energy function that every driver evaluates.

#include <vector>

#include "common/physical_constants.h"
#include "common/parameter_set.h"

namespace quorb {

struct Job;


// Height of the amide twisting barrier (kcal/mol) added as barrier * sin^2(theta).
double peptideBarrierKcal(Hamiltonian method);

// Molecular-mechanics correction for the twist of the peptide linkages of
// job.setup.peptides at the Cartesian positions job.state.coordinates, kcal/mol.
double peptideCorrection(const Job& job);

// Writes the variable values x (one per job.state.variables entry in use) into
// the geometry, applies the symmetry relations, builds the Cartesian
// coordinates, the core Hamiltonian and the two-electron integrals, runs
// the SCF (fullScf passed on) and returns the heat of formation in kcal/mol.
// Leaves the coordinates, integrals, SCF results and job.state.electronicEnergy
// for the report.  With wantGradient the derivatives (DERIV) go to
// job.state.gradientVector, which holds the previous gradient on entry.
double COMPFG(Job& job, const std::vector<double>& x, bool fullScf, bool wantGradient);

}  // namespace quorb
