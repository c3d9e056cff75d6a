#pragma once
// The working per-element parameter tables of the active Hamiltonian,
// indexed by element number 1..107 (index 0 unused).

#include <array>
#include <string>

namespace quorb {

constexpr int elementSlots = 108;  // element numbers 1..107
using ElementTable = std::array<double, elementSlots>;

enum class Hamiltonian : int { mndo = 1, am1 = 2, pm3 = 3, mindo3 = 4 };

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

    // Literature line of each element for the active method (blank-led when available).
    std::array<std::string, elementSlots> referenceLines{};

    Hamiltonian method = Hamiltonian::mndo;
};

// MINDO/3 pair index of two elements up to 17, 1-based as in the pair tables.
constexpr int mindoPairIndex(int za, int zb) {
    const int lo = za < zb ? za : zb;
    const int hi = za < zb ? zb : za;
    return lo + hi * (hi - 1) / 2;
}

}  // namespace quorb
