/*
 * Builds density matrices from orbital coefficients, makes or loads the starting densities, and
 * saves them to the density file. The total P and the spin matrices PA and PB are packed triangles
 * of the same order. Both ways of starting also fill the density history of each spin, so that the
 * first change is measured from the starting density. The file holds PA and, for unrestricted
 * runs, PB; P is rebuilt on reading. SWAP works on the orbitals instead and keeps a chosen one
 * among the occupied columns.
 */
#include "scf/density_matrix.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/file_replacement.h"
#include "common/output_layout.h"
#include "common/regular_file.h"
#include "common/stop_job.h"
#include "common/upper_case.h"
#include "scf/dense_linear_algebra.h"

namespace quorb {

namespace {

// P = sum over the column ranges of weight * c c^T (dsyrk into the upper
// triangle of a square, then packed) plus diagonalShift on the diagonal.
struct ColumnRange {
    int from, to;
    double weight;
};

// P must already have order n when a range is non-empty, because packUpperTriangle writes into its
// existing storage.
void weightedProjector(const std::vector<double>& C, int leadingDim, int n, std::initializer_list<ColumnRange> ranges,
                       double diagonalShift, PackedMatrix& P) {
    const std::size_t N = static_cast<std::size_t>(n);
    // Left uninitialised: the first product (beta 0) writes the whole upper
    // triangle, and only that triangle is read.
    const std::unique_ptr<double[]> square(new double[N * N]);
    double beta = 0.0;
    for (const ColumnRange& r : ranges) {
        // Skipping an empty range leaves beta at 0, so the first product that runs still
        // initialises the square; later ones add to it.
        if (r.to <= r.from) continue;
        addColumnProducts(C.data(), leadingDim, n, r.from, r.to, r.weight, beta, square.get());
        beta = 1.0;
    }
    // No column contributed, so the square was never written and must not be packed. Only the
    // diagonal is set, and the zeros elsewhere have to come from resize.
    if (beta == 0.0) {
        P.resize(N);
        for (std::size_t i = 0; i < N; ++i) P(i, i) = diagonalShift;
        return;
    }
    packUpperTriangle(square.get(), n, P.values.data());
    if (diagonalShift != 0.0)
        for (std::size_t i = 0; i < N; ++i) P(i, i) += diagonalShift;
}

double columnOverlap(const std::vector<double>& reference, const std::vector<double>& C, int leadingDim, int n,
                     int column) {
    const double* c = C.data() + static_cast<std::size_t>(column) * leadingDim;
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += reference[i] * c[i];
    return s;
}

// Density file records: sequential unformatted, each record framed by its
// byte length before and after.
using RecordLength = std::uint32_t;

// A matrix of order 3 has 6 packed elements and gives the length 48, 48 bytes of data and 48
// again, in the machine's own byte order.
void writeRecord(std::ostream& out, const std::vector<double>& values) {
    const RecordLength bytes = static_cast<RecordLength>(values.size() * sizeof(double));
    out.write(reinterpret_cast<const char*>(&bytes), sizeof bytes);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(bytes));
    out.write(reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

enum class RecordRead { ok, missing, wrongLength };

// The leading length is checked before values is resized, so a length that does not fit never sets
// the buffer size; foundElements keeps what that length implies, for the message.
RecordRead readRecord(std::istream& in, std::vector<double>& values, std::size_t expected,
                      std::size_t& foundElements) {
    RecordLength bytes = 0;
    foundElements = 0;
    if (!in.read(reinterpret_cast<char*>(&bytes), sizeof bytes)) return RecordRead::missing;
    foundElements = bytes / sizeof(double);
    if (bytes != expected * sizeof(double)) return RecordRead::wrongLength;
    values.resize(expected);
    RecordLength trailer = 0;
    if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes)) ||
        !in.read(reinterpret_cast<char*>(&trailer), sizeof trailer))
        return RecordRead::missing;
    if (trailer != bytes) return RecordRead::wrongLength;
    return RecordRead::ok;
}

[[noreturn]] void stopOnDensityFile(JobIo& io, RecordRead problem, std::size_t found, std::size_t expected) {
    const std::string name = io.files.density.string();
    if (problem == RecordRead::missing)
        stopWithError(io, formatRecords("(/,/,10X,'DENSITY FILE ',A,' IS MISSING OR TOO SHORT',/,"
                                        "10X,'IT DOES NOT HOLD THE DENSITY MATRICES OF THIS CALCULATION')",
                                        {name}));
    stopWithError(io, formatRecords("(/,/,10X,'DENSITY FILE ',A,' DOES NOT MATCH THIS MOLECULE',/,"
                                    "10X,'IT HOLDS',I8,' ELEMENTS PER MATRIX, THIS MOLECULE NEEDS',I8)",
                                    {name, found, expected}));
}

}  // namespace

void densityFromOrbitals(const std::vector<double>& C, int leadingDim, int n, int nDouble, int& nLast, double fract,
                         PackedMatrix& P, bool allowComplement) {
    // nLast is a reference, so the caller sees it raised.
    if (nLast < nDouble) nLast = nDouble;
    // Every element is written below, so a matrix of the right order is
    // not cleared first.
    if (P.order != static_cast<std::size_t>(n) || P.values.size() != packedSize(static_cast<std::size_t>(n)))
        P.resize(static_cast<std::size_t>(n));
    // With more than half of the orbitals filled, fewer columns are multiplied by subtracting the
    // empty ones, which needs C to hold n orthonormal columns. For n = 4, nDouble = 2, nLast = 3
    // and fract = 1, the shift gives every orbital 2, column 3 is removed with weight -2 and
    // column 2 lowered with -1, which leaves occupations 2, 2, 1, 0.
    if (!allowComplement || nLast <= n / 2) {
        weightedProjector(C, leadingDim, n, {{0, nDouble, 2.0}, {nDouble, nLast, fract}}, 0.0, P);
        return;
    }
    // The occupied projector is the unit matrix less the empty orbitals.
    if (nDouble > 0)
        weightedProjector(C, leadingDim, n, {{nLast, n, -2.0}, {nDouble, nLast, -(2.0 - fract)}}, 2.0, P);
    else
        weightedProjector(C, leadingDim, n, {{nLast, n, -fract}}, fract, P);
}

// The first call only records the chosen column as the reference. Later calls find that orbital
// again by overlap, wherever it now stands, and exchange it into the last occupied column if it
// lies beyond the occupied ones. fill.column is 0-based and is updated to the column found.
void SWAP(std::ostream& report, std::vector<double>& reference, std::vector<double>& C, int n, int leadingDim,
          int nOcc, FillRequest& fill) {
    if (!fill.referenceTaken) {
        const double* c = C.data() + static_cast<std::size_t>(fill.column) * leadingDim;
        reference.assign(c, c + n);
        fill.referenceTaken = true;
        return;
    }
    // Squared overlaps of a unit vector with orthonormal columns add up to at most 1, and 0.7071
    // squared is about one half, so in effect only one column can pass and the search may stop at
    // the first.
    constexpr double sameOrbital = 0.7071;
    if (std::abs(columnOverlap(reference, C, leadingDim, n, fill.column)) <= sameOrbital) {
        double largest = 0.0;
        int bestColumn = 0;
        bool found = false;
        for (int j = 0; j < n; ++j) {
            const double s = std::abs(columnOverlap(reference, C, leadingDim, n, j));
            if (s > largest) {
                largest = s;
                bestColumn = j;
            }
            if (s > sameOrbital) {
                fill.column = j;
                found = true;
                break;
            }
        }
        if (!found) {
            writeRecords(report, "(/,' CAUTION !!! SUM IN SWAP VERY SMALL, SUMMAX =',F10.5,' JFILL=',I3)",
                         {largest, bestColumn + 1});
            fill.column = bestColumn;
        }
    }
    // nOcc is a count, so the last occupied column is nOcc - 1. With nOcc = 4, column 5 gives 4 <
    // 6 and changes places with column 3, while column 3 gives 4 < 4 and stays.
    if (nOcc > 0 && nOcc < fill.column + 1) {
        double* a = C.data() + static_cast<std::size_t>(nOcc - 1) * leadingDim;
        double* b = C.data() + static_cast<std::size_t>(fill.column) * leadingDim;
        for (int i = 0; i < n; ++i) std::swap(a[i], b[i]);
    }
}

void initialDensity(const JobSetup& setup, CalculationState& state) {
    const MoleculeBasis& basis = setup.basis;
    const ScfSettings& scf = setup.scf;
    DensityMatrices& d = state.density;
    const std::size_t n = static_cast<std::size_t>(basis.orbitalTotal);
    d.P.resize(n);
    d.PA.resize(n);
    d.PB.resize(n);

    double alphaScale = scf.alphaLastLevel / (scf.alphaLastLevel + scf.betaLastLevel + 1.0e-6);
    double betaScale = 1.0 - alphaScale;
    if (alphaScale < 1.0e-6) alphaScale = 0.5;
    if (betaScale < 1.0e-6) betaScale = 0.5;
    // Equal alpha and beta counts in UHF: perturb the two spins in opposite
    // directions, alternating by orbital, so that they can separate.
    double f = setup.settings.uhf && scf.alphaLastLevel == scf.betaLastLevel ? 1.1 : 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double di = basis.initialDiagonalDensity[i];
        d.P(i, i) = di;
        d.PA(i, i) = di * alphaScale * f;
        // Inverting f once per orbital, between the two spins, makes the next orbital start from
        // the opposite factor: PA is scaled by 1.1, 0.909, 1.1 and PB by 0.909, 1.1, 0.909. An f
        // of 1 changes nothing.
        f = 1.0 / f;
        d.PB(i, i) = di * betaScale * f;
    }
    state.scf.densityHistory[0].previous = d.PA;
    state.scf.densityHistory[1].previous = d.PB;
}


void readDensityFile(const JobSetup& setup, CalculationState& state, JobIo& io, bool isUHF) {
    DensityMatrices& d = state.density;
    ScfState& scf = state.scf;
    const std::size_t n = static_cast<std::size_t>(setup.basis.orbitalTotal);
    const std::size_t L = packedSize(n);
    const FileContents file = readRegularFile(io.files.density);
    if (!file.ok && !file.absent)
        stopWithError(io, formatRecords("(/,/,10X,'DENSITY FILE ',A,' CANNOT BE READ: ',A)",
                                        {io.files.density.string(), upperCaseText(file.problem)}));
    if (!file.ok) stopOnDensityFile(io, RecordRead::missing, 0, L);
    std::istringstream in(file.bytes);

    std::size_t found = 0;
    d.PA.order = n;
    if (const RecordRead r = readRecord(in, d.PA.values, L, found); r != RecordRead::ok)
        stopOnDensityFile(io, r, found, L);
    // A restricted run reads only the first record and ignores what follows, so a file with two
    // matrices is accepted and its alpha matrix used; an unrestricted run stops if the second is
    // absent.
    if (isUHF) {
        d.PB.order = n;
        if (const RecordRead r = readRecord(in, d.PB.values, L, found); r != RecordRead::ok)
            stopOnDensityFile(io, r, found, L);
        scf.densityHistory[0].previous = d.PA;
        scf.densityHistory[1].previous = d.PB;
        d.P.resize(n);
        for (std::size_t k = 0; k < L; ++k) d.P.values[k] = d.PA.values[k] + d.PB.values[k];
    } else {
        d.PB = d.PA;
        scf.densityHistory[0].previous = d.PA;
        scf.densityHistory[1].previous = d.PA;
        d.P.resize(n);
        for (std::size_t k = 0; k < L; ++k) d.P.values[k] = 2.0 * d.PA.values[k];
    }
}


// The record order must match readDensityFile: PA first, then PB for unrestricted runs only.
std::string densityFileBytes(const JobSetup& setup, const CalculationState& state) {
    std::ostringstream out(std::ios::binary);
    writeRecord(out, state.density.PA.values);
    if (setup.basis.uhf) writeRecord(out, state.density.PB.values);
    return std::move(out).str();
}

void writeDensityFile(const JobSetup& setup, const CalculationState& state, JobIo& io) {
    // The whole content is built in memory before the file is touched; an empty text from
    // replaceFile means success.
    const std::string problem = replaceFile(io.files.density, densityFileBytes(setup, state));
    if (!problem.empty())
        stopWithError(io, formatRecords("(/,/,10X,'DENSITY FILE ',A,' COULD NOT BE WRITTEN: ',A,/,10X,"
                                        "'ANY EARLIER DENSITY FILE IS KEPT AS IT WAS')",
                                        {io.files.density.string(), upperCaseText(problem)}));
}

}  // namespace quorb
