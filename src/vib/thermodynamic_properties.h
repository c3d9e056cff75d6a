#pragma once
// Ideal-gas thermodynamic functions of a molecule over a range of
// temperatures, rigid rotor and harmonic oscillator.

#include <optional>
#include <ostream>
#include <vector>

#include "common/job_settings.h"
#include "common/vibration_results.h"

namespace quorb {

struct JobSetup;

struct ThermoInput {
    // Rotational constants (cm^-1) in the order of decreasing moment of
    // inertia; for a linear molecule the last is 0 and the first is its constant.
    std::array<double, 3> rotationalConstants{};
    bool linear = false;
    double symmetryNumber = 1.0;
    double molecularWeight = 0.0;     // g/mol
    std::vector<double> frequencies;  // cm^-1, the genuine vibrations to use; an imaginary one counts as real
    double heatOfFormation = 0.0;     // kcal/mol at 298 K
};

struct TemperatureRange {
    int lower = 200;
    int upper = 400;
    int step = 10;
    bool lowerRaised = false;  // a lower bound below 100 K was raised to 100 K
};

// The range of "THERMO(lower,upper,step)" (200, 400, 10 without one).
TemperatureRange temperatureRange(const std::optional<ThermoTemperatureWords>& words);

// The functions at one temperature (K) and their total.
ThermoRow thermoRowAt(const ThermoInput& in, int temperatureK);

// Writes the section (titles from `setup`) for the range of the settings
// and returns the table, 298 K reference excluded.
ThermoTable thermodynamicProperties(const JobSetup& setup, std::ostream& out, const ThermoInput& in);

}  // namespace quorb
