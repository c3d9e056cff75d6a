#pragma once
// What a vibrational analysis hands to the files written for other
// programs (the results file, the Molden file, the spectrum picture).

#include <map>
#include <string>
#include <vector>

namespace quorb {

struct VibrationResults {
    std::vector<double> frequenciesCm;  // cm-1; imaginary frequencies as negative numbers
    // One mode per frequency: 3 values per real atom (x, y, z of atom 1,
    // then atom 2, ...), mass-weighted and orthonormal (the eigenvectors of
    // the mass-weighted force matrix), in the calculation's frame.
    std::vector<std::vector<double>> massWeightedModes;
    std::vector<double> intensitiesKmMol;  // one per frequency, or empty
    // Thermodynamic quantities by name, units in the names
    // ("enthalpy_kcal_mol", "entropy_cal_mol_k", ...); may be empty.
    std::map<std::string, double> thermochemistry;
};

}  // namespace quorb
