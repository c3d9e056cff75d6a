/*
 * Recovers the overlap matrix S from the one-electron matrix, forms its inverse square root, and
 * uses them for the graphics file and for the table of Mulliken populations. mullikenAnalysis
 * computes S and S^(-1/2) once, in that order, and hands them on; each of the two outputs is made
 * only if its setting asks for it. The orbitals C refer to an orthogonal basis, and
 * mullikenPopulations carries them over to the overlapping one with S^(-1/2).
 */
#include "report/mulliken_analysis.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "common/calculation_state.h"
#include "common/file_replacement.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "common/upper_case.h"
#include "report/matrix_printing.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"

namespace quorb {

namespace {

constexpr double overlapOffset = 1.0e-14;

// One record of a sequential unformatted file: byte count, bytes, byte count.
class UnformattedRecord {
public:
    template <typename T>
    void add(T value) {
        // The bytes go in as they lie in memory, so the argument's type fixes the width of the
        // field; callers cast integers to int32_t for that reason.
        const auto* bytes = reinterpret_cast<const char*>(&value);
        data_.insert(data_.end(), bytes, bytes + sizeof value);
    }
    void write(std::ostream& out) const {
        // The same count stands before and after the data, so a record of 60 bytes takes 68 in the
        // file. The count must fit in a signed 32-bit integer.
        const auto length = static_cast<std::int32_t>(data_.size());
        out.write(reinterpret_cast<const char*>(&length), sizeof length);
        out.write(data_.data(), static_cast<std::streamsize>(data_.size()));
        out.write(reinterpret_cast<const char*>(&length), sizeof length);
    }

private:
    std::vector<char> data_;
};

void writeGraphicsFile(const JobSetup& setup, const CalculationState& state, JobIo& io,
                       const std::vector<Cartesian>& positions, const std::vector<double>& inverseRootS) {
    const MoleculeBasis& b = setup.basis;
    const int n = b.orbitalTotal;

    UnformattedRecord first, second, third, fourth, fifth;
    first.add(static_cast<std::int32_t>(b.realAtomCount));
    first.add(static_cast<std::int32_t>(n));
    first.add(static_cast<std::int32_t>(b.electronCount));
    for (const Cartesian& r : positions)
        for (double c : r) first.add(c);
    // Orbital numbers as the file's readers count them, from 1.
    for (int a = 0; a < b.realAtomCount; ++a) {
        second.add(static_cast<std::int32_t>(b.lastOrbital[a] + 1));
        second.add(static_cast<std::int32_t>(b.firstOrbital[a] + 1));
    }
    // The exponents are grouped by kind, not by atom: ZS for the whole list of atoms, then ZP,
    // then ZD, and the element numbers close the record.
    for (const ElementTable* exponents : {&setup.parameters.ZS, &setup.parameters.ZP, &setup.parameters.ZD})
        for (int element : b.atomElement) third.add((*exponents)[static_cast<std::size_t>(element)]);
    for (int element : b.atomElement) third.add(static_cast<std::int32_t>(element));
    for (std::size_t k = 0; k < static_cast<std::size_t>(n) * n; ++k) fourth.add(state.orbitals.C[k]);
    for (double v : inverseRootS) fifth.add(v);

    // The five records are put together in memory first, so replaceFile receives the complete
    // contents in one call.
    std::ostringstream out(std::ios::binary);
    for (const UnformattedRecord* r : {&first, &second, &third, &fourth, &fifth}) r->write(out);
    awaitEarlierResultsRemoval(io);
    const std::string problem = replaceFile(io.files.graphics, out.str());
    if (!problem.empty())
        stopWithError(io, formatRecords("(/,/,10X,'GRAPHICS FILE ',A,' COULD NOT BE WRITTEN: ',A)",
                                        {io.files.graphics.string(), upperCaseText(problem)}));
}

}  // namespace

PackedMatrix overlapFromCoreHamiltonian(const JobSetup& setup, const PackedMatrix& H) {
    const MoleculeBasis& b = setup.basis;
    const ParameterSet& p = setup.parameters;
    const int n = b.orbitalTotal;
    std::vector<double> beta(static_cast<std::size_t>(n), 0.0);
    std::vector<int> atomOf(static_cast<std::size_t>(n), 0);
    for (int a = 0; a < b.realAtomCount; ++a) {
        const auto z = static_cast<std::size_t>(b.atomElement[a]);
        for (int mu = b.firstOrbital[a]; mu <= b.lastOrbital[a]; ++mu) {
            beta[static_cast<std::size_t>(mu)] = mu == b.firstOrbital[a] ? p.BETAS[z] : p.BETAP[z];
            atomOf[static_cast<std::size_t>(mu)] = a;
        }
    }
    PackedMatrix S(static_cast<std::size_t>(n));
    for (int mu = 0; mu < n; ++mu)
        for (int nu = 0; nu <= mu; ++nu) {
            if (atomOf[mu] == atomOf[nu]) {
                S(mu, nu) = mu == nu ? 1.0 : 0.0;
            } else {
                // This inverts H = S * (beta_mu + beta_nu) / 2: with H = -3 and betas of -10 and
                // -20 it gives 0.2. The two betas must not add up to zero.
                S(mu, nu) = 2.0 * H(mu, nu) / (beta[mu] + beta[nu]) + overlapOffset;
            }
        }
    return S;
}

std::vector<double> inverseSquareRoot(const PackedMatrix& S) {
    const int n = static_cast<int>(S.order);
    std::vector<double> work = S.values, eigenvalues, vectors;
    diagonalize(work, n, true, eigenvalues, vectors);
    std::vector<double> root(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) {
        // S^(-1/2) is the sum of v v^T / sqrt(e) over the eigenpairs, so eigenvalues of 1.6 and
        // 0.4 get weights of about 0.79 and 1.58. Each eigenvalue must be positive; orbitals that
        // are nearly linearly dependent give a tiny one and a very large weight.
        const double w = 1.0 / std::sqrt(eigenvalues[k]);
        const double* v = vectors.data() + static_cast<std::size_t>(k) * n;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) root[static_cast<std::size_t>(j) * n + i] += v[i] * w * v[j];
    }
    return root;
}

PackedMatrix mullikenPopulations(const JobSetup& setup, const std::vector<double>& C, const PackedMatrix& S,
                                 const std::vector<double>& inverseRootS) {
    const MoleculeBasis& b = setup.basis;
    const int n = b.orbitalTotal;
    const auto un = static_cast<std::size_t>(n);
    std::vector<double> transformed(un * un, 0.0);
    for (std::size_t k = 0; k < un; ++k)
        for (std::size_t j = 0; j < un; ++j) {
            const double c = C[k * un + j];
            for (std::size_t i = 0; i < un; ++i) transformed[k * un + i] += inverseRootS[j * un + i] * c;
        }
    PackedMatrix Q(un);
    int lastLevel = b.lastOpenLevel;
    densityFromOrbitals(transformed, n, n, b.closedLevels, lastLevel, b.openOccupancy, Q, false);
    // Both matrices are packed alike, so the product can run over the stored values; they must
    // have the same order.
    for (std::size_t k = 0; k < Q.values.size(); ++k) Q.values[k] *= S.values[k];
    std::vector<double> gross(un, 0.0);
    // An off-diagonal overlap population counts in full in both of its rows. For two orbitals with
    // S = 0.6 and one doubly occupied bonding level, P is 0.625 throughout, the overlap term is
    // 0.375 and each gross population is 1.
    for (std::size_t i = 0; i < un; ++i)
        for (std::size_t j = 0; j < un; ++j) gross[i] += Q(i, j);
    for (std::size_t i = 0; i < un; ++i) Q(i, i) = gross[i];
    return Q;
}

void mullikenAnalysis(const JobSetup& setup, const CalculationState& state, JobIo& io,
                      const std::vector<Cartesian>& positions) {
    const int n = setup.basis.orbitalTotal;
    if (n == 0) return;
    const PackedMatrix S = overlapFromCoreHamiltonian(setup, state.core.H);
    const std::vector<double> inverseRootS = inverseSquareRoot(S);
    if (setup.settings.writeGraphics) writeGraphicsFile(setup, state, io, positions, inverseRootS);
    if (!setup.settings.printMulliken) return;
    const PackedMatrix Q = mullikenPopulations(setup, state.orbitals.C, S, inverseRootS);
    printPackedMatrix(setup.basis, io.report(), Q, n);
}

}  // namespace quorb
