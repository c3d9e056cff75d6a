#pragma once
// The heat of formation of the geometry given by the optimisation
// variables: the energy function that every driver evaluates.

#include <vector>

#include "common/calculation_state.h"
#include "common/geometry_table.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/parameter_set.h"
#include "common/physical_constants.h"

namespace quorb {

// Height of the amide twisting barrier (kcal/mol) added as barrier * sin^2(theta).
double peptideBarrierKcal(Hamiltonian method);

// Molecular-mechanics correction for the twist of the peptide linkages of
// setup.peptides at the Cartesian positions `coordinates` (real atoms),
// kcal/mol.
double peptideCorrection(const JobSetup& setup, const std::vector<Cartesian>& coordinates);

// Writes the variable values x (one per state.variables entry in use) into
// the geometry, applies the symmetry relations, builds the Cartesian
// coordinates, the core Hamiltonian and the two-electron integrals, runs
// the SCF (fullScf passed on) and returns the heat of formation in kcal/mol.
// Leaves the coordinates, integrals, SCF results and state.electronicEnergy
// for the report.  With wantGradient the derivatives (DERIV) go to
// state.gradientVector, which holds the previous gradient on entry.  With
// "ANALYT" the Gaussian expansions must have been set up (setupGaussians).
double COMPFG(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& x, bool fullScf,
              bool wantGradient);

// COMPFG(x) with a full SCF and the gradient; when the last evaluation was a
// self-consistent one at the same variables, only the gradient is computed,
// from that evaluation's SCF.
double heatAndGradient(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& x);

}  // namespace quorb
