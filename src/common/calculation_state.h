#pragma once
// What changes while a calculation runs: the geometry's values and its
// Cartesian coordinates, the integrals, densities and orbitals of the last
// energy evaluation, the SCF and optimiser state, and the status words the
// drivers share.

#include <vector>

#include "common/ci_records.h"
#include "common/geometry_table.h"
#include "common/molecule_basis.h"
#include "common/optimization_history.h"
#include "common/optimizer_state.h"
#include "common/scf_records.h"
#include "common/scf_state.h"

namespace quorb {

struct CalculationState {
    // Status of the current point.
    double heatOfFormation = 0.0;  // kcal/mol
    double electronicEnergy = 0.0;  // E_el of the last energy evaluation, eV
    double GNORM = 0.0;
    double searchCosine = 0.0;
    int lastScf = 0;
    int exitReason = 0;
    int scfStatus = 0;
    int scfCount = 0;
    // The variables of the last energy evaluation and whether its SCF was
    // iterated to self-consistency there.
    std::vector<double> lastEvaluatedPoint;
    bool lastEvaluationSelfConsistent = false;
    double heatOfLastEvaluation = 0.0;

    // Geometry.
    GeometryTable geometry;
    OptimizationVariables variables;
    std::vector<double> gradientVector;
    std::vector<double> gradientErrors;  // full-SCF corrections of gradientVector, kcal/mol per unit
    TranslationVectors translations;
    bool conversionHasRun = false;
    bool keepReferenceAtoms = false;  // cartesianToInternal keep mode, armed by the first request
    std::vector<Cartesian> coordinates;  // Cartesian positions of the real atoms, A
    InteratomicDistances distances;

    // Integrals and SCF.
    TwoElectronStore twoElectron;
    CoreHamiltonian core;
    DensityMatrices density;
    FockMatrices fock;
    MolecularOrbitals orbitals;
    ScfState scf;
    CiState ci;  // configuration interaction of the last SCF
    OptimizerState optimizer;  // FLEPO, LINMIN and the optimiser restart file

    // The cycles of this run's geometry optimisation, for the results file.
    std::vector<OptimizationStep> history;
};

}  // namespace quorb
