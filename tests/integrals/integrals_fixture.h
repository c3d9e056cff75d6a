/*
 * Prepares jobs for the integral tests without a full input deck, then can carry one through to a
 * heat of formation. prepareJob must come first: it sets the keywords, activates the parameters
 * they select and fills the basis and coordinates that the integral code reads.
 * buildCoreHamiltonian then leaves H, the two-electron store and the core repulsion in the job's
 * state, where closedShellHeat picks them up for its SCF. Lengths are in A, and electronic
 * energies in eV until the final conversion.
 */
#pragma once
// Jobs for the integral tests: activated parameters, a basis laid out over
// given atoms, reference geometries, and a plain closed-shell SCF that turns
// the integrals into a heat of formation.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "geometry/element_symbols.h"
#include "integrals/core_hamiltonian.h"
#include "params/parameter_sets.h"
#include "report/matrix_printing.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"
#include "scf/fock_matrix.h"
#include "support/basis_layout.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"
#include "support/xyz_file.h"

namespace quorb::integrals_testing {

struct Atom {
    int element;
    Cartesian position;  // A
};

using testing::setKeywords;

// The first match wins, and keywords that name no method, such as "1SCF" or a bare "ANALYT", fall
// through to MNDO.
inline Hamiltonian hamiltonianOf(const KeywordLine& keywords) {
    if (keywords.contains("MINDO")) return Hamiltonian::mindo3;
    if (keywords.contains("PM3")) return Hamiltonian::pm3;
    if (keywords.contains("AM1")) return Hamiltonian::am1;
    return Hamiltonian::mndo;
}

// Activates the method of `keywords` and lays out the basis and coordinates.
inline void prepareJob(Job& job, const std::string& keywords, const std::vector<Atom>& atoms, int charge = 0) {
    setKeywords(job, keywords);
    job.io.trace = reportTraceSink(job.setup, job.io);
    // Must follow the keywords, which select the method, and precede the layout, which takes the
    // orbital count of each element from the activated parameters.
    activateParameters(job.setup, job.io.report());
    const ParameterSet& p = job.setup.parameters;
    std::vector<testing::AtomSpec> layout;
    for (const Atom& a : atoms) layout.push_back({a.element, p.orbitalCount[static_cast<std::size_t>(a.element)]});
    testing::layOutBasis(job, layout);
    MoleculeBasis& b = job.setup.basis;
    b.hamiltonian = hamiltonianOf(job.setup.keywords);
    job.state.coordinates.clear();
    // Starting from -charge makes a cation one electron short: with core charges adding up to 8
    // and a charge of +1, 7 electrons are left.
    double heat = 0.0, eisol = 0.0, electrons = -charge;
    for (const Atom& a : atoms) {
        const auto z = static_cast<std::size_t>(a.element);
        const int n = p.orbitalCount[z];
        // Orbital 0 is s, 1 to 3 are p and the rest d. Values are appended, so both vectors must
        // be empty at this point; some tests prepare the same job twice.
        for (int k = 0; k < n; ++k) b.orbitalEnergies.push_back(k == 0 ? p.USS[z] : k < 4 ? p.UPP[z] : p.UDD[z]);
        // Spreads the valence charge evenly as the SCF starting guess: carbon gets 4/4 = 1 in each
        // orbital. An element without orbitals never enters the loop, so n = 0 causes no division.
        for (int k = 0; k < n; ++k) b.initialDiagonalDensity.push_back(k < 4 ? p.coreCharge[z] / n : 0.0);
        heat += p.atomHeat[z];
        eisol += p.EISOL[z];
        electrons += p.coreCharge[z];
        job.state.coordinates.push_back(a.position);
    }
    b.electronCount = static_cast<int>(electrons);
    b.closedLevels = b.electronCount / 2;
    b.lastOpenLevel = b.closedLevels;
    b.charge = charge;
    // Heats of the free atoms less their electronic energies, with 23.061 taking eV to kcal/mol.
    // Adding the molecule's total energy in the same unit gives the heat of formation.
    b.atomisationHeat = heat - 23.061 * eisol;
    job.setup.realAtomCount = b.realAtomCount;
}

inline std::vector<Atom> readXyz(const std::string& path) {
    // Reports the path of a file that cannot be opened, but does not end the test.
    EXPECT_TRUE(std::ifstream(path).good()) << path;
    std::vector<Atom> atoms;
    for (testing::XyzAtom x : testing::readXyzFile(path)) {
        // The cast to unsigned char matters because toupper is undefined for negative values.
        for (char& c : x.symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // One-letter symbols are padded to two characters for the lookup, so "c" becomes "C ". A
        // symbol that is not found gives element 0.
        if (x.symbol.size() < 2) x.symbol += ' ';
        atoms.push_back({elementFromSymbol(x.symbol).value_or(0), x.position});
    }
    return atoms;
}

inline std::string referencePath(const std::string& relative) {
    return (testing::referenceDirectory() / relative).string();
}

// Closed-shell SCF from the core Hamiltonian of the job; returns the heat
// of formation (kcal/mol).
inline double closedShellHeat(Job& job) {
    buildCoreHamiltonian(job.setup, job.state, job.io);
    const int n = job.setup.basis.orbitalTotal;
    const int occupied = job.setup.basis.closedLevels;
    const PackedMatrix& H = job.state.core.H;
    PackedMatrix P(static_cast<std::size_t>(n)), half(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) P(i, i) = job.setup.basis.initialDiagonalDensity[static_cast<std::size_t>(i)];
    std::vector<double> work, values, vectors;
    PackedMatrix next(static_cast<std::size_t>(n));
    const FockScheme scheme = fockSchemeFor(job.setup, job.state);
    double energy = 0.0, previous = 1.0e10;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        // In a closed shell both spins have the same density, so half serves for either.
        for (std::size_t k = 0; k < P.values.size(); ++k) half.values[k] = 0.5 * P.values[k];
        // F starts each cycle as a fresh copy of H, because the two calls that follow add to it.
        // Reusing the old F would count the electron repulsion repeatedly.
        PackedMatrix F = H;
        addTwoCentreFock(scheme, job.setup.basis, job.state.twoElectron, F, P, half);
        addOneCentreFock(job.setup, F, P, half, half);
        // half describes one spin, and the factor 2 adds the other. The energy belongs to the
        // density that built F, so it is taken before P is updated.
        energy = 2.0 * electronicEnergy(n, half, H, F);
        work = F.values;
        diagonalize(work, n, true, values, vectors);
        int last = occupied;
        densityFromOrbitals(vectors, n, n, occupied, last, 0.0, next, false);
        double change = 0.0;
        for (std::size_t k = 0; k < P.values.size(); ++k) {
            change = std::max(change, std::abs(next.values[k] - P.values[k]));
            // Mixes old and new density equally to damp oscillations: 1.0 and 0.8 give 0.9. The
            // change is measured before mixing, here 0.2, so it reflects the real distance from
            // self-consistency.
            P.values[k] = 0.5 * (P.values[k] + next.values[k]);
        }
        // Both density and energy must settle. The starting value of 1.0e10 for previous keeps the
        // first cycle from passing.
        if (change < 1.0e-8 && std::abs(energy - previous) < 1.0e-10) break;
        previous = energy;
    }
    return (energy + job.state.core.coreRepulsion) * 23.061 + job.setup.basis.atomisationHeat;
}

}  // namespace quorb::integrals_testing
