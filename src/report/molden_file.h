#pragma once
// The Molden file for viewers (Molden, Jmol, Avogadro): the geometry, the
// molecular orbitals over six-Gaussian expansions of the Slater basis, and
// the normal modes.  The writers take plain values; moldenFileText gathers
// them from a finished job.

#include <string>
#include <vector>

#include "common/geometry_table.h"
#include "common/vibration_results.h"

namespace quorb {

struct CalculationState;
struct JobSetup;

struct MoldenAtom {
    int element = 0;
    Cartesian positionAngstrom{};
};

// A contracted shell: 's' or 'p', exponents in bohr^-2 and the
// coefficients of normalised primitives.
struct MoldenShell {
    char type = 's';
    std::vector<double> exponents, coefficients;
};

struct MoldenOrbital {
    double energyHartree = 0.0;
    bool beta = false;
    double occupation = 0.0;
    std::vector<double> coefficients;  // per basis function: s, then px, py, pz of each atom
};

// Vibrations as Cartesian displacements: one vector per atom for each mode.
struct MoldenModes {
    std::vector<double> frequenciesCm;
    std::vector<std::vector<Cartesian>> displacements;
    std::vector<double> intensitiesKmMol;  // empty: no [INT] block
};

// "[Molden Format]", "[Title]" and "[Atoms] Angs".
std::string moldenGeometry(const std::string& title, const std::vector<MoldenAtom>& atoms);
// "[GTO]" with one list of shells per atom, and "[MO]".
std::string moldenOrbitals(const std::vector<std::vector<MoldenShell>>& shells,
                           const std::vector<MoldenOrbital>& orbitals);
// "[FREQ]", "[FR-COORD]" (bohr), "[FR-NORM-COORD]" and, with intensities, "[INT]".
std::string moldenVibrations(const std::vector<MoldenAtom>& atoms, const MoldenModes& modes);

// Mass-weighted orthonormal modes (3 values per atom) as Cartesian
// displacements d = q / sqrt(m), so that sum of m d.d' is 1 for a mode
// with itself and 0 for two different modes.
std::vector<std::vector<Cartesian>> cartesianDisplacements(const std::vector<std::vector<double>>& massWeightedModes,
                                                           const std::vector<double>& massesAmu);

// The whole file for a finished job, in the deck's frame: always the
// geometry; the orbitals with `withOrbitals` (when every element has s and
// p expansions and no d orbitals); the modes when `vibrations` is given.
std::string moldenFileText(const JobSetup& setup, const CalculationState& state, bool withOrbitals,
                           const VibrationResults* vibrations);

}  // namespace quorb
