// Formatting the files for other programs (job.json, job.molden with
// orbitals) at the converged point of the benchmark molecules, against the
// SCF that produced it (BM_wholeScf in scf_bench.cpp).

#include <benchmark/benchmark.h>

#include "bench_job.h"

#include <filesystem>
#include <string>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "energy/heat_of_formation.h"
#include "report/job_json.h"
#include "report/molden_file.h"

namespace {

using namespace quorb;

// The last deck has variables, so that its results file also carries the
// Cartesian gradient.
const char* const resultsDecks[] = {"caffeine.1scf", "coronene.1scf", "eicosane.1scf", "octacosane.1scf",
                                    "caffeine.opt"};

// The deck read and its SCF converged at the starting geometry.
void converge(Job& job, const std::string& deckName) {
    bench::setUpBenchJob(job, deckName);
    job.state.heatOfFormation = COMPFG(job.setup, job.state, job.io, {}, true, false);
    job.results = resultsOf(job.state);
    job.results.reported = true;
}

void BM_resultsJson(benchmark::State& state) {
    Job job;
    converge(job, resultsDecks[state.range(0)]);
    const JobOutcome outcome{0, "", true};
    for (auto _ : state)
        benchmark::DoNotOptimize(formatJobJson(job.setup, job.state, job.results, outcome, nullptr));
    state.counters["gradient"] = job.state.variables.count > 0 ? 1 : 0;
}
BENCHMARK(BM_resultsJson)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_moldenWithOrbitals(benchmark::State& state) {
    Job job;
    converge(job, resultsDecks[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(moldenFileText(job.setup, job.state, true, nullptr));
}
BENCHMARK(BM_moldenWithOrbitals)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// What every job writes: the geometry alone.
void BM_moldenGeometry(benchmark::State& state) {
    Job job;
    converge(job, resultsDecks[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(moldenFileText(job.setup, job.state, false, nullptr));
}
BENCHMARK(BM_moldenGeometry)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
