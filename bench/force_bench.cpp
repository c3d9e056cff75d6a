// The force calculation on caffeine (AM1, 24 atoms, 72 Cartesian
// coordinates, 144 gradients): the whole job at its optimised geometry,
// and one gradient of the force calculation, for the split between the
// gradients and the rest.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "energy/heat_of_formation.h"
#include "geometry/element_symbols.h"

namespace {

using namespace quorb;

std::filesystem::path scratch() {
    const auto path = std::filesystem::temp_directory_path() / "quorb_force_bench";
    std::filesystem::create_directories(path);
    return path;
}

void attachScratchFiles(Job& job) {
    const auto s = scratch();
    job.io.files.stopRequest = s / "SHUTDOWN";
    job.io.files.restart = s / "FOR009";
    job.io.files.density = s / "FOR010";
    job.io.files.summary = s / "FOR012";
}

// The deck of caffeine.force.dat at the geometry its own job optimised.
const std::string& optimisedDeck() {
    static const std::string deck = [] {
        auto job = std::make_unique<Job>();
        attachScratchFiles(*job);
        job->io.deck = readDeckFile(std::filesystem::path(QUORB_BENCH_DECKS) / "caffeine.force.dat");
        runJob(*job);
        const VibrationResults& v = *job->results.vibrations;
        std::string text = " AM1 XYZ FORCE\n caffeine at its AM1 geometry\n\n";
        char line[128];
        for (std::size_t a = 0; a < v.elements.size(); ++a) {
            std::snprintf(line, sizeof line, " %s %.8f 1 %.8f 1 %.8f 1\n", std::string(readingSymbol(v.elements[a])).c_str(),
                          v.coordinates[a][0], v.coordinates[a][1], v.coordinates[a][2]);
            text += line;
        }
        return text + "\n";
    }();
    return deck;
}

void BM_ForceJob(benchmark::State& state) {
    const std::string& deck = optimisedDeck();
    for (auto _ : state) {
        auto job = std::make_unique<Job>();
        attachScratchFiles(*job);
        job->io.deck = deckFromText(deck);
        runJob(*job);
        benchmark::DoNotOptimize(job->results.vibrations->frequencies.data());
    }
}
BENCHMARK(BM_ForceJob)->Unit(benchmark::kMillisecond);

// One gradient as the force calculation takes it: every Cartesian
// coordinate a variable, the SCF started from the converged density.
void BM_ForceGradient(benchmark::State& state) {
    auto job = std::make_unique<Job>();
    attachScratchFiles(*job);
    job->io.deck = deckFromText(optimisedDeck());
    readInputDeck(*job);
    setUpCalculation(*job);
    expandCartesianVariables(*job);
    // As the force calculation converges its densities.
    job->setup.scf.densityCriterion = 1.0e-10;
    job->setup.scf.rotateSmallCouplings = true;
    std::vector<double> x;
    for (std::size_t i = 0; i < job->state.variables.count; ++i) x.push_back(job->state.variables.entries[i].value);
    COMPFG(job->setup, job->state, job->io, x, true, false);
    const CalculationState converged = job->state;
    x[0] += 1.0 / 120.0;
    for (auto _ : state) {
        job->state.density = converged.density;
        job->state.scf = converged.scf;
        job->state.gradientVector.assign(x.size(), 0.0);
        job->state.gradientVector[0] = 100.0;
        benchmark::DoNotOptimize(COMPFG(job->setup, job->state, job->io, x, true, true));
    }
}
BENCHMARK(BM_ForceGradient)->Unit(benchmark::kMillisecond);

}  // namespace
