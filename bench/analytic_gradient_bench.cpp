// "ANALYT" against the finite-difference Cartesian derivatives at 24 and
// 86 atoms (AM1 caffeine and octacosane at a converged SCF):
//   BM_DCART_Differences    the default: differences of the Slater-overlap pair energies
//   BM_DCART_Analytic       "ANALYT": the analytic pair derivatives
//   BM_DCART_GaussianDifferences  differences of the "ANALYT" pair energies
//                           (Gaussian overlaps), four per pair, as DCART takes them

#include <benchmark/benchmark.h>

#include "bench_job.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "energy/cartesian_derivatives.h"
#include "energy/heat_of_formation.h"

namespace {

using namespace quorb;

// Times one full set of Cartesian derivatives per iteration, by DCART with or without "ANALYT" and
// by a hand-written pair loop over pairEnergy. In each case prepare first runs one COMPFG outside
// the timed loop, which leaves the density that the derivatives are taken from. The benchmark
// argument indexes this list, so DenseRange(0, 1) must grow or shrink with it.
const char* const decks[] = {"caffeine.1scf", "octacosane.1scf"};

void prepare(Job& job, const std::string& deckName, bool analytic) {
    // The keyword goes in directly before the first line break of the deck, so its leading blank
    // is what parts it from the keyword already there.
    bench::setUpBenchJob(job, deckName, analytic ? " ANALYT" : "");
    COMPFG(job.setup, job.state, job.io, {}, true, false);
}

void runDcart(benchmark::State& state, bool analytic) {
    Job job;
    prepare(job, decks[state.range(0)], analytic);
    std::vector<Cartesian> D;
    for (auto _ : state) {
        DCART(job.setup, job.state, job.io.report(), job.state.coordinates, D);
        benchmark::DoNotOptimize(D.data());
    }
    state.counters["atoms"] = job.setup.basis.realAtomCount;
}

void BM_DCART_Differences(benchmark::State& state) { runDcart(state, false); }
void BM_DCART_Analytic(benchmark::State& state) { runDcart(state, true); }
BENCHMARK(BM_DCART_Differences)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DCART_Analytic)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The pair loop of DCART with the default one-sided differences, on the
// "ANALYT" surface.
void BM_DCART_GaussianDifferences(benchmark::State& state) {
    Job job;
    prepare(job, decks[state.range(0)], true);
    const PairModel model = pairModel(job.setup, job.state.translations);
    const MoleculeBasis& basis = job.setup.basis;
    std::vector<PairAtom> atoms;
    // The pair atoms are built once, outside the timing, in the order of the coordinates, so that
    // one index serves both lists.
    for (int a = 0; a < basis.realAtomCount; ++a)
        atoms.push_back(pairAtom(job.setup.parameters, model.method, basis.atomElement[static_cast<std::size_t>(a)],
                                 basis.orbitalCountOf(a)));
    const std::vector<Cartesian>& x = job.state.coordinates;
    std::vector<Cartesian> D(x.size());
    PairDensity density;
    const double h = 5.0e-5;
    for (auto _ : state) {
        // With b < a each pair is met once: 24 atoms give 276 pairs and 1104 energies, 86 atoms
        // give 3655 pairs and 14620 energies.
        for (std::size_t a = 0; a < x.size(); ++a)
            for (std::size_t b = 0; b < a; ++b) {
                // The density block depends on the pair but not on the displacement, so one copy
                // serves all four energies.
                takePairDensity(job.state.density, basis.firstOrbital[a], atoms[a].orbitals, basis.firstOrbital[b],
                                atoms[b].orbitals, density);
                // Moving atom b by h on all axes puts the separation at r - h; moving atom a by 2h
                // along k then takes that component to r + h. The difference thus spans 2h =
                // 1.0e-4 centred on r along k, and one starting energy serves all three axes.
                const Cartesian xB{x[b][0] + h, x[b][1] + h, x[b][2] + h};
                const double eMinus = pairEnergy(model, density, atoms[a], atoms[b], x[a], xB);
                for (std::size_t k = 0; k < 3; ++k) {
                    // Each axis starts again from the undisplaced atom, or the steps of earlier
                    // axes would add up.
                    Cartesian xA = x[a];
                    xA[k] += 2.0 * h;
                    const double d = (eMinus - pairEnergy(model, density, atoms[a], atoms[b], xA, xB)) * 46.122 / (2.0 * h);
                    D[a][k] += d;
                    D[b][k] -= d;
                }
            }
        benchmark::DoNotOptimize(D.data());
    }
    state.counters["atoms"] = basis.realAtomCount;
}
BENCHMARK(BM_DCART_GaussianDifferences)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
