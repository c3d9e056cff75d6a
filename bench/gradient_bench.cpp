// The Cartesian derivatives (DCART) and the whole gradient (DERIV) at a
// converged SCF, for the benchmark molecules from 24 to 86 atoms.

#include <benchmark/benchmark.h>

#include "bench_job.h"

#include <filesystem>
#include <string>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "energy/cartesian_derivatives.h"
#include "energy/gradient_driver.h"
#include "energy/heat_of_formation.h"
#include "params/molecule_setup.h"

namespace {

using namespace quorb;

// Times the Cartesian derivatives alone and the whole gradient on the same four molecules, so that
// the two can be compared deck by deck. Both use prepare, whose single COMPFG call leaves the
// density and coordinates that the timed calls start from. The benchmark argument indexes this
// list, and both ranges must end at its last entry.
const char* const gradientDecks[] = {"caffeine.1scf", "coronene.1scf", "eicosane.1scf", "octacosane.1scf"};

// Deck, molecule and a converged SCF; every Cartesian coordinate a variable.
void prepare(Job& job, const std::string& deckName) {
    bench::setUpBenchJob(job, deckName);
    COMPFG(job.setup, job.state, job.io, {}, true, false);
}

void BM_DCART(benchmark::State& state) {
    Job job;
    prepare(job, gradientDecks[state.range(0)]);
    std::vector<Cartesian> D;
    for (auto _ : state) {
        DCART(job.setup, job.state, job.io.report(), job.state.coordinates, D);
        benchmark::DoNotOptimize(D.data());
    }
    state.counters["atoms"] = job.setup.basis.realAtomCount;
}
BENCHMARK(BM_DCART)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_DERIV(benchmark::State& state) {
    Job job;
    prepare(job, gradientDecks[state.range(0)]);
    // The deck's own variables go first, or those coordinates would be listed twice. Atoms and
    // slots count from 1 but the coordinate array from 0, hence slot - 1; 24 atoms give 72
    // variables.
    job.state.variables.clear();
    for (int a = 1; a <= job.state.geometry.atomCount(); ++a)
        for (int slot = 1; slot <= 3; ++slot)
            job.state.variables.append(a, slot, job.state.geometry.atom(a).coordinates[static_cast<std::size_t>(slot - 1)]);
    std::vector<double> gradient;
    for (auto _ : state) {
        // The vector is sized to the variables and zeroed before each call, so no iteration starts
        // from the gradient of the one before.
        gradient.assign(job.state.variables.count, 0.0);
        DERIV(job.setup, job.state, job.io, job.state.geometry, gradient);
        benchmark::DoNotOptimize(gradient.data());
    }
    state.counters["variables"] = static_cast<double>(job.state.variables.count);
}
BENCHMARK(BM_DERIV)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
