/*
 * Gives each real atom the sum of its diagonal density elements, then subtracts that from the core
 * charge of its element; entry a of the populations passed to netAtomicCharges must belong to real
 * atom a.
 */
#include "energy/atomic_populations.h"

#include <cstddef>

namespace quorb {

std::vector<double> atomicPopulations(const MoleculeBasis& basis, const PackedMatrix& P) {
    std::vector<double> populations(static_cast<std::size_t>(basis.realAtomCount), 0.0);
    // Both ends of the orbital range are inclusive; an empty range leaves the population at zero.
    for (int a = 0; a < basis.realAtomCount; ++a)
        for (int mu = basis.firstOrbital[a]; mu <= basis.lastOrbital[a]; ++mu)
            populations[static_cast<std::size_t>(a)] += P(mu, mu);
    return populations;
}

std::vector<double> netAtomicCharges(const MoleculeBasis& basis, const ParameterSet& parameters,
                                     const std::vector<double>& populations) {
    std::vector<double> charges(populations.size(), 0.0);
    for (std::size_t a = 0; a < populations.size(); ++a)
        charges[a] = parameters.coreCharge[static_cast<std::size_t>(basis.atomElement[a])] - populations[a];
    return charges;
}

}  // namespace quorb
