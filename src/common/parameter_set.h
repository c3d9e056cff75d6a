#pragma once
// The working per-element parameter tables of the active Hamiltonian,
// indexed by element number 1..107 (index 0 unused), and the source tables
// they are activated from.

#include <array>
#include <string>
#include <string_view>

namespace quorb {

constexpr int elementSlots = 108;  // element numbers 1..107
using ElementTable = std::array<double, elementSlots>;

enum class Hamiltonian : int { mndo = 1, am1 = 2, pm3 = 3, mindo3 = 4 };

// One literature line of 80 characters per element.  A line that begins
// with a blank names the reference of the element's parameters; a line of
// zero characters means that the method has none for it.
using ReferenceLineTable = std::array<std::string, elementSlots>;

constexpr int referenceLineLength = 80;
inline std::string unavailableReferenceLine() { return std::string(referenceLineLength, '\0'); }
inline bool referenceLineAvailable(std::string_view line) { return !line.empty() && line.front() == ' '; }

struct ParameterSet {
    ElementTable USS{}, UPP{}, UDD{};
    ElementTable ZS{}, ZP{}, ZD{};
    ElementTable BETAS{}, BETAP{}, BETAD{};
    ElementTable ALP{}, EISOL{};
    ElementTable GSS{}, GSP{}, GPP{}, GP2{}, HSP{};
    ElementTable GSD{}, GPD{}, GDD{};
    ElementTable DD{}, QQ{}, AM{}, AD{}, AQ{};
    // Gaussian core-core terms k = 0..9 per element: height, width factor, centre (A).
    std::array<std::array<double, 10>, elementSlots> FN1{}, FN2{}, FN3{};
    ElementTable coreCharge{};
    ElementTable atomHeat{};
    std::array<int, elementSlots> orbitalCount{};
    ElementTable atomicMassTable{};
    ElementTable valenceIonisationS{}, valenceIonisationP{};
    ElementTable polarisationParameter{};

    // MINDO/3 one-centre s-s repulsion and pair tables (pair index as in pairIndex()).
    ElementTable mindoGamma{};
    std::array<double, 154> mindoPairResonance{}, mindoPairExponent{};

    // Literature line of each element for the method the keywords name
    // (blank-led when available); in a source set, that set's own lines.
    ReferenceLineTable referenceLines{};

    Hamiltonian method = Hamiltonian::mndo;
};

// The MINDO/3 values that overwrite the MNDO ones for elements 1..17.
struct Mindo3Overlay {
    ElementTable USS{}, UPP{}, EISOL{}, atomHeat{}, ZS{}, ZP{};
    ReferenceLineTable referenceLines{};
};

// The tables activation copies from.  `initial` is what the working tables
// hold before activation: the AM1 set together with the data common to all
// methods (core charges, heats of atomisation, orbital counts, masses, the
// MINDO/3 ionisation energies, gamma and pair tables).  Of `mndo` and `pm3`
// only the method tables are used (PM3 also its Gaussians).
struct ParameterSources {
    ParameterSet initial;
    ParameterSet mndo;
    ParameterSet pm3;
    Mindo3Overlay mindo3;
};

// The published sets as the program carries them, derived values included.
const ParameterSources& builtInParameterSources();
// The working tables of a new job (the built-in initial set).
ParameterSet initialWorkingParameters();

// MINDO/3 pair index of two elements up to 17, 1-based as in the pair tables.
constexpr int mindoPairIndex(int za, int zb) {
    const int lo = za < zb ? za : zb;
    const int hi = za < zb ? zb : za;
    return lo + hi * (hi - 1) / 2;
}

}  // namespace quorb
