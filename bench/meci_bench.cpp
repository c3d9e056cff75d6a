// The largest configuration interaction the program takes: 10 active
// orbitals and the 100 microstates of lowest energy (out of 63504 with ten
// electrons), on caffeine (24 atoms, 80 orbitals) with AM1.  One full MECI
// call after a converged SCF: the MO integrals over the window, the C.I.
// matrix, its diagonalisation, the spin analysis and the density correction.

#include <benchmark/benchmark.h>

#include "bench_job.h"

#include <filesystem>
#include <string>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "energy/heat_of_formation.h"
#include "scf/meci.h"

namespace {

using namespace quorb;

void prepare(Job& job, const std::string& deckName) {
    bench::setUpBenchJob(job, deckName);
}

void BM_meciFullCall(benchmark::State& state) {
    Job job;
    prepare(job, "caffeine.ci10");
    COMPFG(job.setup, job.state, job.io, {}, true, false);  // converged orbitals; the microstates are fixed
    for (auto _ : state) {
        MECI(job.setup, job.state, job.io, true, false);
        benchmark::DoNotOptimize(MECI(job.setup, job.state, job.io, false, false));
    }
    state.counters["orbitals"] = job.setup.basis.orbitalTotal;
    state.counters["microstates"] = static_cast<double>(job.state.ci.microstates.size());
}
BENCHMARK(BM_meciFullCall)->Unit(benchmark::kMillisecond);

// The whole energy evaluation with the C.I.: integrals, SCF and MECI.
void BM_ciSinglePoint(benchmark::State& state) {
    Job job;
    prepare(job, "caffeine.ci10");
    for (auto _ : state) benchmark::DoNotOptimize(COMPFG(job.setup, job.state, job.io, {}, true, false));
}
BENCHMARK(BM_ciSinglePoint)->Unit(benchmark::kMillisecond);

}  // namespace
