// Timing of the SCF's eigen-solvers at molecular orders.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scf/eigen_solvers.h"

namespace {

quorb::PackedMatrix randomSymmetric(int n) {
    std::mt19937_64 engine(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    quorb::PackedMatrix m(n);
    for (double& v : m.values) v = uniform(engine);
    for (int i = 0; i < n; ++i) m(i, i) += 0.2 * i;  // a spread spectrum, as in a Fock matrix
    return m;
}

// All eigenvalues of an order-n matrix, with the eigenvectors when the
// second argument is 1.
void diagonalizeBench(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool wantVectors = state.range(1) != 0;
    const quorb::PackedMatrix A = randomSymmetric(n);
    quorb::EigenWorkspace work;
    std::vector<double> a, values, vectors;
    for (auto _ : state) {
        a = A.values;
        quorb::diagonalize(a, n, wantVectors, values, vectors, work);
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(vectors.data());
    }
}

// Half the orbitals occupied, starting each time from the exact eigenvectors
// of a slightly different matrix, as in the late SCF iterations.
void pseudoDiagonalizeHalfFilled(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const quorb::PackedMatrix A = randomSymmetric(n);
    quorb::PackedMatrix F = A;
    for (int i = 0; i < n; ++i) F(i, (i + 1) % n) += 1.0e-3;
    std::vector<double> a = A.values, values, start;
    quorb::diagonalize(a, n, true, values, start);
    quorb::EigenWorkspace work;
    std::vector<double> vectors;
    for (auto _ : state) {
        vectors = start;
        quorb::pseudoDiagonalize(F, vectors, n / 2, values, n, n, work);
        benchmark::DoNotOptimize(vectors.data());
    }
}

}  // namespace

BENCHMARK(diagonalizeBench)
    ->ArgsProduct({{50, 100, 170, 215}, {1, 0}})
    ->ArgNames({"n", "vectors"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(pseudoDiagonalizeHalfFilled)->Arg(50)->Arg(100)->Arg(170)->Arg(215)->Unit(benchmark::kMicrosecond);
