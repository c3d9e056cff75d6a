// Time of one full core-Hamiltonian build (overlaps, resonance integrals,
// two-electron store, electron-core terms, core-core repulsion) for AM1
// alkane chains CnH2n+2; n = 28 is the 86-atom capacity (170 orbitals).

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/job.h"
#include "integrals/core_hamiltonian.h"
#include "params/parameter_sets.h"

namespace {

using namespace quorb;

// An all-trans zig-zag chain with tetrahedral hydrogens.
std::vector<std::pair<int, Cartesian>> alkane(int carbons) {
    std::vector<std::pair<int, Cartesian>> atoms;
    // Neighbouring carbons differ by 1.26 in x and 0.89 in y, a bond of about 1.54 A; the paired
    // hydrogens lie at sqrt(0.89^2 + 0.51^2), about 1.03 A, from their carbon.
    const double dx = 1.26, dy = 0.89, hz = 0.89, hy = 0.51;
    for (int k = 0; k < carbons; ++k) {
        const double side = k % 2 == 0 ? -1.0 : 1.0;
        const Cartesian c{k * dx, side * dy / 2, 0.0};
        atoms.push_back({6, c});
        atoms.push_back({1, {c[0], c[1] + side * hy, hz}});
        atoms.push_back({1, {c[0], c[1] + side * hy, -hz}});
        // The end hydrogens bring the count to 3n + 2, so 28 carbons give 86 atoms. The first
        // carbon has side -1, written out here as -0.36; the last one's side depends on the
        // chain's parity. A single carbon takes both and becomes methane.
        if (k == 0) atoms.push_back({1, {c[0] - 1.03, c[1] - 0.36, 0.0}});
        if (k == carbons - 1) atoms.push_back({1, {c[0] + 1.03, c[1] + side * 0.36, 0.0}});
    }
    return atoms;
}

// Fills in by hand what a deck would otherwise supply, so this benchmark reads no file and runs no
// SCF.
void prepare(Job& job, int carbons) {
    std::string keywords = " AM1 1SCF";
    keywords.resize(80, ' ');
    job.setup.keywords.text = keywords;
    // This must come before the atom loop, which reads orbital counts and one-centre energies from
    // the parameters.
    activateParameters(job.setup, job.io.report());
    MoleculeBasis& b = job.setup.basis;
    b.hamiltonian = Hamiltonian::am1;
    int next = 0;
    for (const auto& [element, position] : alkane(carbons)) {
        const auto z = static_cast<std::size_t>(element);
        const int n = job.setup.parameters.orbitalCount[z];
        // Orbital ranges are contiguous and include their last index: the first carbon takes 0 to
        // 3 and the hydrogen after it 4 to 4. Without d orbitals both last indices agree. For n =
        // 28 the total is 28 * 4 + 58 = 170.
        b.atomElement.push_back(element);
        b.firstOrbital.push_back(next);
        b.lastSpOrbital.push_back(next + n - 1);
        b.lastOrbital.push_back(next + n - 1);
        // The s orbital comes first on each atom and takes USS; the p orbitals after it share UPP.
        for (int k = 0; k < n; ++k) b.orbitalEnergies.push_back(k == 0 ? job.setup.parameters.USS[z] : job.setup.parameters.UPP[z]);
        next += n;
        job.state.coordinates.push_back(position);
    }
    b.realAtomCount = static_cast<int>(b.atomElement.size());
    b.orbitalTotal = next;
}

void BM_buildCoreHamiltonian(benchmark::State& state) {
    Job job;
    prepare(job, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        buildCoreHamiltonian(job.setup, job.state, job.io);
        benchmark::DoNotOptimize(job.state.core.coreRepulsion);
    }
    state.counters["atoms"] = job.setup.basis.realAtomCount;
    state.counters["orbitals"] = job.setup.basis.orbitalTotal;
}
BENCHMARK(BM_buildCoreHamiltonian)->Arg(4)->Arg(8)->Arg(14)->Arg(20)->Arg(28)->Unit(benchmark::kMicrosecond);

}  // namespace
