#pragma once
// Jobs for the integral tests: activated parameters, a basis laid out over
// given atoms, reference geometries, and a plain closed-shell SCF that turns
// the integrals into a heat of formation.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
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

namespace quorb::integrals_testing {

struct Atom {
    int element;
    Cartesian position;  // A
};

inline void setKeywords(Job& job, const std::string& keywords) {
    std::string text = " " + keywords;
    text.resize(80, ' ');
    job.keywords.text = text;
}

inline Hamiltonian hamiltonianOf(const KeywordLine& keywords) {
    if (keywords.contains("MINDO")) return Hamiltonian::mindo3;
    if (keywords.contains("PM3")) return Hamiltonian::pm3;
    if (keywords.contains("AM1")) return Hamiltonian::am1;
    return Hamiltonian::mndo;
}

// Activates the method of `keywords` and lays out the basis and coordinates.
inline void prepareJob(Job& job, const std::string& keywords, const std::vector<Atom>& atoms, int charge = 0) {
    setKeywords(job, keywords);
    job.trace = reportTraceSink(job);
    activateParameters(job);
    const ParameterSet& p = job.parameters;
    MoleculeBasis& b = job.basis;
    b = MoleculeBasis{};
    b.hamiltonian = hamiltonianOf(job.keywords);
    job.coordinates.clear();
    int next = 0;
    double heat = 0.0, eisol = 0.0, electrons = -charge;
    for (const Atom& a : atoms) {
        const auto z = static_cast<std::size_t>(a.element);
        const int n = p.orbitalCount[z];
        b.atomElement.push_back(a.element);
        b.firstOrbital.push_back(next);
        b.lastOrbital.push_back(next + n - 1);
        b.lastSpOrbital.push_back(n == 9 ? next + 3 : next + n - 1);
        for (int k = 0; k < n; ++k) b.orbitalEnergies.push_back(k == 0 ? p.USS[z] : k < 4 ? p.UPP[z] : p.UDD[z]);
        for (int k = 0; k < n; ++k) b.initialDiagonalDensity.push_back(k < 4 ? p.coreCharge[z] / n : 0.0);
        next += n;
        heat += p.atomHeat[z];
        eisol += p.EISOL[z];
        electrons += p.coreCharge[z];
        job.coordinates.push_back(a.position);
    }
    b.realAtomCount = static_cast<int>(atoms.size());
    b.orbitalTotal = next;
    b.electronCount = static_cast<int>(electrons);
    b.closedLevels = b.electronCount / 2;
    b.lastOpenLevel = b.closedLevels;
    b.charge = charge;
    b.atomisationHeat = heat - 23.061 * eisol;
    job.realAtomCount = b.realAtomCount;
}

inline std::vector<Atom> readXyz(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    int count = 0;
    std::string line;
    in >> count;
    std::getline(in, line);
    std::getline(in, line);
    std::vector<Atom> atoms;
    for (int k = 0; k < count; ++k) {
        std::string symbol;
        Atom a{};
        in >> symbol >> a.position[0] >> a.position[1] >> a.position[2];
        for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (symbol.size() < 2) symbol += ' ';
        a.element = elementFromSymbol(symbol).value_or(0);
        atoms.push_back(a);
    }
    return atoms;
}

inline std::string referencePath(const std::string& relative) {
    return std::string(QUORB_TEST_DATA) + "/reference/" + relative;
}

// Closed-shell SCF from the core Hamiltonian of the job; returns the heat
// of formation (kcal/mol).
inline double closedShellHeat(Job& job) {
    buildCoreHamiltonian(job);
    const int n = job.basis.orbitalTotal;
    const int occupied = job.basis.closedLevels;
    const PackedMatrix& H = job.core.H;
    PackedMatrix P(static_cast<std::size_t>(n)), half(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) P(i, i) = job.basis.initialDiagonalDensity[static_cast<std::size_t>(i)];
    std::vector<double> work, values, vectors;
    PackedMatrix next(static_cast<std::size_t>(n));
    double energy = 0.0, previous = 1.0e10;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        for (std::size_t k = 0; k < P.values.size(); ++k) half.values[k] = 0.5 * P.values[k];
        PackedMatrix F = H;
        addTwoCentreFock(job, F, P, half);
        addOneCentreFock(job, F, P, half, half);
        energy = 2.0 * electronicEnergy(n, half, H, F);
        work = F.values;
        diagonalize(work, n, true, values, vectors);
        int last = occupied;
        densityFromOrbitals(vectors, n, n, occupied, last, 0.0, next, false);
        double change = 0.0;
        for (std::size_t k = 0; k < P.values.size(); ++k) {
            change = std::max(change, std::abs(next.values[k] - P.values[k]));
            P.values[k] = 0.5 * (P.values[k] + next.values[k]);
        }
        if (change < 1.0e-8 && std::abs(energy - previous) < 1.0e-10) break;
        previous = energy;
    }
    return (energy + job.core.coreRepulsion) * 23.061 + job.basis.atomisationHeat;
}

}  // namespace quorb::integrals_testing
