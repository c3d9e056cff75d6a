#pragma once
// What a force calculation found: the harmonic frequencies and normal
// modes of the real atoms at the geometry it was run on, with what the
// report and other programs read of them.

#include <array>
#include <optional>
#include <vector>

#include "common/geometry_table.h"

namespace quorb {

// Ideal-gas functions of one temperature: vibration, rotation, their sum
// (internal), translation and the total.  Partition functions are
// dimensionless (translation per cm^3), enthalpies cal/mol, heat
// capacities and entropies cal/(K mol).
struct ThermoContribution {
    double partitionFunction = 0.0;
    double enthalpy = 0.0;
    double heatCapacity = 0.0;
    double entropy = 0.0;
};

struct ThermoRow {
    int temperatureK = 0;
    ThermoContribution vibration, rotation, internal, translation, total;  // total has no partition function
    double heatOfFormation = 0.0;  // kcal/mol, corrected from 298 K to this temperature
};

struct ThermoTable {
    bool linear = false;
    double symmetryNumber = 1.0;
    int vibrationsUsed = 0;
    std::vector<ThermoRow> rows;
};

struct VibrationResults {
    // The geometry of the analysis: element numbers, masses (amu) and
    // positions relative to the centre of mass (A), real atoms in input order.
    std::vector<int> elements;
    std::vector<double> masses;
    std::vector<Cartesian> coordinates;
    double heatOfFormation = 0.0;       // kcal/mol
    double molecularWeight = 0.0;       // g/mol
    std::array<double, 3> rotationalConstants{};  // A >= B >= C, cm^-1; 0 for a vanishing moment
    std::array<double, 3> principalMoments{};     // amu A^2, ascending
    bool linear = false;
    bool polymer = false;
    int genuineVibrationCount = 0;  // the first entries of the lists below; the rest are translations and rotations
    // Per mode, ascending by frequency (imaginary frequencies negative):
    std::vector<double> frequencies;        // cm^-1
    std::vector<double> reducedMasses;      // amu
    std::vector<double> forceConstants;     // mdyn/A, reduced mass times angular frequency squared
    std::vector<double> travels;            // A
    // Half the derivative of the dipole (x, y, z, debye/A) along the unit
    // Cartesian displacement of the mode, and its length.
    std::vector<std::array<double, 3>> transitionDipoles;
    std::vector<double> transitionDipoleTotals;
    // Infrared intensities, km/mol: 42.2561 |d mu / dQ|^2 with mu in debye
    // and Q the mass-weighted normal coordinate in A amu^1/2.
    std::vector<double> infraredIntensities;
    // Cartesian displacements, mode k at k * 3N: 3N values atom-major,
    // scaled so that the lengths of the atoms' displacements sum to 1.
    std::vector<double> normalModes;
    // Orthonormal mass-weighted vectors, same layout.
    std::vector<double> massWeightedModes;
    double zeroPointEnergy = 0.0;  // kcal/mol
    // Half the Cartesian second derivatives of the heat of formation, in
    // millidyne/A, packed lower triangle over the 3N coordinates.
    std::vector<double> forceMatrix;
    std::optional<ThermoTable> thermo;  // with "THERMO"
};

}  // namespace quorb
