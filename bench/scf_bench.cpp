// One SCF iteration (Fock build, energy, diagonalisation, new density) and
// one whole converged SCF, for the benchmark molecules from 24 to 86 atoms.

#include <benchmark/benchmark.h>

#include "bench_job.h"

#include <filesystem>
#include <string>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "integrals/core_hamiltonian.h"
#include "params/molecule_setup.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"
#include "scf/fock_matrix.h"
#include "scf/scf_driver.h"
#include "energy/heat_of_formation.h"

namespace {

using namespace quorb;

const char* const benchDecks[] = {"caffeine.1scf", "coronene.1scf", "eicosane.1scf", "octacosane.1scf"};

// Reads the deck, sets up the molecule and builds the integrals; the report goes nowhere.
void prepare(Job& job, const std::string& deckName) {
    bench::setUpBenchJob(job, deckName);
    buildCoreHamiltonian(job.setup, job.state, job.io);
}

void BM_scfIteration(benchmark::State& state) {
    Job job;
    prepare(job, benchDecks[state.range(0)]);
    COMPFG(job.setup, job.state, job.io, {}, true, false);  // converged densities and orbitals to iterate from
    const int n = job.setup.basis.orbitalTotal;
    const int occupied = job.setup.basis.closedLevels;
    PackedMatrix F(static_cast<std::size_t>(n));
    std::vector<double> work, eigenvalues, vectors;
    EigenWorkspace eigenWork;
    const FockScheme scheme = fockSchemeFor(job.setup, job.state);
    for (auto _ : state) {
        F.values = job.state.core.H.values;
        addTwoCentreFock(scheme, job.setup.basis, job.state.twoElectron, F, job.state.density.P, job.state.density.PA);
        addOneCentreFock(job.setup, F, job.state.density.P, job.state.density.PA, job.state.density.PB);
        benchmark::DoNotOptimize(electronicEnergy(n, job.state.density.PA, job.state.core.H, F));
        work = F.values;
        diagonalize(work, n, true, eigenvalues, vectors, eigenWork);
        int last = occupied;
        densityFromOrbitals(vectors, n, n, occupied, last, 2.0, job.state.density.P, true);
    }
    state.counters["orbitals"] = n;
}
BENCHMARK(BM_scfIteration)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_wholeScf(benchmark::State& state) {
    Job job;
    prepare(job, benchDecks[state.range(0)]);
    for (auto _ : state) {
        setUpScf(job.setup, job.state);  // a fresh set-up and first guess every time
        benchmark::DoNotOptimize(COMPFG(job.setup, job.state, job.io, {}, true, false));
    }
    state.counters["orbitals"] = job.setup.basis.orbitalTotal;
}
BENCHMARK(BM_wholeScf)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
