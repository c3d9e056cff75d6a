/*
 * Builds the dipole moment in debye from two parts: net charges at the atom positions, and the s-p
 * hybridisation on each atom. For a charged system the coordinates are first moved to the centre
 * of mass, and the caller's coordinates stay moved. The components are summed before the lengths
 * are stored in the fourth places.
 */
#include "energy/dipole_components.h"

#include <cmath>
#include <cstddef>

#include "common/job_setup.h"

namespace quorb {

namespace {

constexpr double debyePerElectronAngstrom = 4.803;
constexpr double hybridFactorPerBohrDD = 5.083199977874756;  // applied to DD of the NDDO methods

// MINDO/3 hybridisation factors (debye per unit density); other elements have none.
struct MindoHybrid {
    int element;
    double factor;
};
constexpr std::array<MindoHybrid, 9> mindoHybridFactors = {{
    {5, 6.520587},   // B
    {6, 4.253676},   // C
    {7, 2.947501},   // N
    {8, 2.139793},   // O
    {9, 2.2210719},  // F
    {14, 6.663059},  // Si
    {15, 5.657623},  // P
    {16, 6.345552},  // S
    {17, 2.522964},  // Cl
}};

double length(const std::array<double, 4>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

double hybridisationFactor(const JobSetup& setup, int element) {
    if (setup.settings.method == Hamiltonian::mindo3) {
        // An element missing from the table gets factor 0, so it adds no hybrid term.
        for (const MindoHybrid& h : mindoHybridFactors)
            if (h.element == element) return h.factor;
        return 0.0;
    }
    return hybridFactorPerBohrDD * setup.parameters.DD[static_cast<std::size_t>(element)];
}

DipoleTable dipoleComponents(const JobSetup& setup, const PackedMatrix& P, const std::vector<double>& charges,
                             std::vector<Cartesian>& coordinates) {
    const MoleculeBasis& b = setup.basis;
    const std::size_t atoms = static_cast<std::size_t>(b.realAtomCount);

    double chargeSum = 0.0;
    for (std::size_t a = 0; a < atoms; ++a) chargeSum += charges[a];
    // The dipole of an ion depends on the origin, that of a neutral system does not. The threshold
    // of half a charge ignores rounding in the sum.
    if (std::abs(chargeSum) > 0.5) {
        double totalMass = 0.0;
        Cartesian centre{};
        for (std::size_t a = 0; a < atoms; ++a) {
            const double mass = setup.parameters.atomicMassTable[static_cast<std::size_t>(b.atomElement[a])];
            totalMass += mass;
            for (int k = 0; k < 3; ++k) centre[k] += mass * coordinates[a][k];
        }
        for (Cartesian& r : coordinates)
            for (int k = 0; k < 3; ++k) r[k] -= centre[k] / totalMass;
    }

    DipoleTable t;
    // Charges of +0.2 at x = 1 and -0.2 at x = 0 give 4.803 * 0.2 = 0.9606 along x.
    for (std::size_t a = 0; a < atoms; ++a)
        for (int k = 0; k < 3; ++k) t.pointCharge[k] += debyePerElectronAngstrom * charges[a] * coordinates[a][k];
    for (std::size_t a = 0; a < atoms; ++a) {
        if (b.orbitalCountOf(static_cast<int>(a)) <= 1) continue;
        const int s = b.firstOrbital[a];
        const double factor = hybridisationFactor(setup, b.atomElement[a]);
        // The p orbitals must follow s in the order x, y, z. The sign is negative because the
        // density counts electrons: for MINDO/3 carbon, an s-px element of 0.1 contributes
        // -0.4253676.
        for (int k = 0; k < 3; ++k) t.hybrid[k] -= factor * P(s + 1 + k, s);
    }
    for (int k = 0; k < 3; ++k) t.sum[k] = t.pointCharge[k] + t.hybrid[k];
    t.pointCharge[3] = length(t.pointCharge);
    t.hybrid[3] = length(t.hybrid);
    t.sum[3] = length(t.sum);
    return t;
}

}  // namespace quorb
