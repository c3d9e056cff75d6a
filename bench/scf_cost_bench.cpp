// The parts of an SCF iteration at 170 and 1202 orbitals (octacosane and
// C200H402, AM1): one Fock build, one LAPACK diagonalisation, one
// pseudo-diagonalisation, one density; and the whole SCF from a fresh
// first guess.  The whole SCF against iterations x (diagonalisation + Fock
// build) shows what the iteration costs beyond its two essential steps.

#include <benchmark/benchmark.h>

#include "bench_job.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "energy/heat_of_formation.h"
#include "integrals/core_hamiltonian.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"
#include "scf/fock_matrix.h"
#include "scf/scf_driver.h"

namespace {

using namespace quorb;

// Times the steps of an SCF iteration one by one, and then the whole SCF, so that the parts can be
// set against the total. Each benchmark calls prepare outside its loop and works from the
// converged matrices and orbitals in job.state. Inputs that a step changes are copied or reset
// inside the loop, so every iteration does the same work and the small cost of that reset is part
// of the time. The benchmark argument indexes this list, or rotationDecks for the extrapolated
// step.
const char* const costDecks[] = {"octacosane.1scf", "c200h402.1scf"};
// This list has three entries, so its benchmark runs to index 2 where those on costDecks stop at
// 1.
const char* const rotationDecks[] = {"octacosane.1scf", "ala8ome.1scf", "c200h402.1scf"};

void prepare(Job& job, const std::string& deckName) {
    bench::setUpBenchJob(job, deckName);
    buildCoreHamiltonian(job.setup, job.state, job.io);
    // This call supplies the Fock matrix, orbitals, levels and density that the separate steps
    // below take as input.
    COMPFG(job.setup, job.state, job.io, {}, true, false);  // converged densities and orbitals
}

void BM_fockBuild(benchmark::State& state) {
    Job job;
    prepare(job, costDecks[state.range(0)]);
    const int n = job.setup.basis.orbitalTotal;
    PackedMatrix F(static_cast<std::size_t>(n));
    // The scheme is chosen once, outside the loop, so its cost is not in the measured build.
    const FockScheme scheme = fockSchemeFor(job.setup, job.state);
    for (auto _ : state) {
        // Both calls below add into F, so it must start from the core Hamiltonian each time;
        // otherwise the two-electron terms would pile up from one iteration to the next.
        F.values = job.state.core.H.values;
        addTwoCentreFock(scheme, job.setup.basis, job.state.twoElectron, F, job.state.density.P, job.state.density.PA);
        addOneCentreFock(job.setup, F, job.state.density.P, job.state.density.PA, job.state.density.PB);
        benchmark::DoNotOptimize(F.values.data());
    }
    state.counters["orbitals"] = n;
}
BENCHMARK(BM_fockBuild)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_diagonalizeFock(benchmark::State& state) {
    Job job;
    prepare(job, costDecks[state.range(0)]);
    const int n = job.setup.basis.orbitalTotal;
    std::vector<double> work, eigenvalues, vectors;
    EigenWorkspace eigenWork;
    for (auto _ : state) {
        // The solver works on a copy, which keeps the converged Fock matrix as the same input for
        // every iteration.
        work = job.state.fock.F.values;
        diagonalize(work, n, true, eigenvalues, vectors, eigenWork);
        benchmark::DoNotOptimize(vectors.data());
    }
    state.counters["orbitals"] = n;
}
BENCHMARK(BM_diagonalizeFock)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_pseudoDiagonalizeFock(benchmark::State& state) {
    Job job;
    prepare(job, costDecks[state.range(0)]);
    const int n = job.setup.basis.orbitalTotal;
    std::vector<double> vectors;
    EigenWorkspace eigenWork;
    for (auto _ : state) {
        // The vectors are rotated in place, so each iteration goes back to the converged orbitals;
        // otherwise it would begin from the result of the last rotation.
        vectors = job.state.orbitals.C;
        // closedLevels splits the orbitals into occupied and empty. Octacosane has 170 valence
        // electrons, so 85 of its 170 levels are occupied and 85 * 85 = 7225 pairs couple the two
        // sets; C200H402 has 601 * 601 = 361201.
        pseudoDiagonalize(job.state.fock.F, vectors, job.setup.basis.closedLevels, job.state.orbitals.EIGS, n, n,
                          eigenWork);
        benchmark::DoNotOptimize(vectors.data());
    }
    state.counters["orbitals"] = n;
}
BENCHMARK(BM_pseudoDiagonalizeFock)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// One extrapolated pseudo-diagonalisation from a fresh store (its first
// plain step rotates every pair above 1 % of the largest coupling), with the
// orbital levels kept, as in every SCF step after the first.
void BM_extrapolatedRotationStep(benchmark::State& state) {
    Job job;
    prepare(job, rotationDecks[state.range(0)]);
    const int n = job.setup.basis.orbitalTotal;
    std::vector<double> vectors = job.state.orbitals.C;
    EigenWorkspace eigenWork;
    RotationHistory history;
    const double floor = 0.0;
    // This untimed call lets the workspace and the history take their storage before the
    // measurement begins.
    pseudoDiagonalize(job.state.fock.F, vectors, job.setup.basis.closedLevels, job.state.orbitals.EIGS, n, n,
                      eigenWork, floor, &history);
    for (auto _ : state) {
        vectors = job.state.orbitals.C;
        // Clearing the count and the current rotations makes the history start afresh while its
        // storage is kept. Without this the extrapolation would draw on rotations from earlier
        // iterations.
        history.count = 0;
        std::fill(history.current.begin(), history.current.end(), 0.0);
        pseudoDiagonalize(job.state.fock.F, vectors, job.setup.basis.closedLevels, job.state.orbitals.EIGS, n, n,
                          eigenWork, floor, &history);
        benchmark::DoNotOptimize(vectors.data());
    }
    state.counters["orbitals"] = n;
}
BENCHMARK(BM_extrapolatedRotationStep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_densityFromOrbitals(benchmark::State& state) {
    Job job;
    prepare(job, costDecks[state.range(0)]);
    const int n = job.setup.basis.orbitalTotal;
    // The result goes to a local matrix, so the converged density in job.state is left as it was.
    PackedMatrix P;
    for (auto _ : state) {
        // Setting last to closedLevels leaves no partly filled levels above the closed ones.
        int last = job.setup.basis.closedLevels;
        densityFromOrbitals(job.state.orbitals.C, n, n, job.setup.basis.closedLevels, last, 2.0, P, true);
        benchmark::DoNotOptimize(P.values.data());
    }
    state.counters["orbitals"] = n;
}
BENCHMARK(BM_densityFromOrbitals)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_wholeScfFromFirstGuess(benchmark::State& state) {
    Job job;
    prepare(job, costDecks[state.range(0)]);
    for (auto _ : state) {
        // Without a new first guess, COMPFG would start from the density converged in the previous
        // iteration and the time would not be that of a whole SCF.
        setUpScf(job.setup, job.state);
        benchmark::DoNotOptimize(COMPFG(job.setup, job.state, job.io, {}, true, false));
    }
    state.counters["orbitals"] = job.setup.basis.orbitalTotal;
}
// The count is fixed at three because one pass is a complete SCF, at up to 1202 orbitals; the
// library would otherwise choose the number by elapsed time.
BENCHMARK(BM_wholeScfFromFirstGuess)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
