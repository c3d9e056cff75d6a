#include "scf/scf_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "driver/keyword_catalogue.h"
#include "report/matrix_printing.h"
#include "scf/fock_matrix.h"
#include "scf_fixtures.h"
#include "energy/heat_of_formation.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

// A bent O-H-H model with hand-made but physically shaped integrals:
// one-centre parameters of oxygen and hydrogen, two-centre integrals that
// couple only the diagonal charge distributions (monopole model), and a
// one-electron matrix without symmetry.
void setUpModel(Job& job, const std::string& keywords, int electrons, bool uhf) {
    job.setup.keywords.text = (" " + keywords + std::string(80, ' ')).substr(0, 80);
    job.setup.settings = readJobSettings(job.setup.keywords);
    job.io.files.stopRequest = testing::scratchPath(".stop");
    job.io.trace = reportTraceSink(job.setup, job.io);
    testing::layOutBasis(job, {{8, 4}, {1, 1}, {1, 1}});
    MoleculeBasis& b = job.setup.basis;
    b.electronCount = electrons;
    b.uhf = uhf;
    if (uhf) {
        b.betaElectrons = electrons / 2;
        b.alphaElectrons = electrons - b.betaElectrons;
        b.openOccupancy = 1.0;
    } else {
        b.closedLevels = b.lastOpenLevel = electrons / 2;
        b.openOccupancy = 2.0;
    }
    b.initialDiagonalDensity = {1.5, 1.5, 1.5, 1.5, 1.0, 1.0};

    ParameterSet& p = job.setup.parameters;
    p.GSS[8] = 15.42, p.GSP[8] = 14.48, p.GPP[8] = 14.52, p.GP2[8] = 12.98, p.HSP[8] = 3.94;
    p.GSS[1] = 12.848;

    // Pair (H1, O): 10 values (O distribution | H s); (H2, O) likewise; (H2, H1): 1.
    auto& store = job.state.twoElectron.values;
    const auto oxygenHydrogen = [&](double ss, double pp) {
        for (int k = 0; k < 10; ++k) store.push_back(k == 0 ? ss : (k == 2 || k == 5 || k == 9) ? pp : 0.0);
    };
    oxygenHydrogen(9.2, 8.9);
    oxygenHydrogen(9.0, 8.7);
    store.push_back(6.8);

    PackedMatrix& H = job.state.core.H;
    H.resize(6);
    const double diagonal[6] = {-118.0, -99.0, -98.5, -98.0, -35.0, -34.0};
    for (int i = 0; i < 6; ++i) H(i, i) = diagonal[i];
    H(4, 0) = -7.0, H(4, 1) = -6.0, H(4, 2) = -2.0, H(4, 3) = 0.5;
    H(5, 0) = -6.5, H(5, 1) = 4.0, H(5, 2) = -4.5, H(5, 3) = -0.3;
    H(5, 4) = -1.2;
    job.state.core.coreRepulsion = 0.0;
    setUpScf(job.setup, job.state);
}

// Largest element of F P - P F.
double commutatorNorm(const PackedMatrix& F, const PackedMatrix& P) {
    const std::size_t n = F.order;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double e = 0.0;
            for (std::size_t k = 0; k < n; ++k) e += F(i, k) * P(k, j) - P(i, k) * F(k, j);
            largest = std::max(largest, std::abs(e));
        }
    return largest;
}

double trace(const PackedMatrix& P) {
    double t = 0.0;
    for (std::size_t i = 0; i < P.order; ++i) t += P(i, i);
    return t;
}

// The Fock matrix of the spin with density Pspin, built afresh from the
// final densities.
PackedMatrix spinFock(const Job& job, const PackedMatrix& Pspin, const PackedMatrix& Pother) {
    const DensityMatrices& d = job.state.density;
    PackedMatrix F = job.state.core.H;
    addTwoCentreFock(job.setup.scf.fockScheme, job.setup.basis, job.state.twoElectron, F, d.P, Pspin);
    addOneCentreFock(job.setup, F, d.P, Pspin, Pother);
    return F;
}

// Energy of the final densities with Fock matrices built afresh from them.
double energyOfDensities(const Job& job) {
    const DensityMatrices& d = job.state.density;
    const PackedMatrix FA = spinFock(job, d.PA, d.PB), FB = spinFock(job, d.PB, d.PA);
    const int n = job.setup.basis.orbitalTotal;
    return electronicEnergy(n, d.PA, job.state.core.H, FA) + electronicEnergy(n, d.PB, job.state.core.H, FB);
}

struct ConvergerCase {
    const char* name;
    const char* keywords;
};

class ScfConvergence : public ::testing::TestWithParam<std::tuple<bool, ConvergerCase>> {};

// Every route to self-consistency ends at the same stationary point: the
// Fock matrix of each spin commutes with its density, the densities hold the
// electrons as projectors, and the returned energy is that of the densities.
TEST_P(ScfConvergence, ReachesTheSameStationaryPoint) {
    const auto& [uhf, converger] = GetParam();
    const int electrons = uhf ? 7 : 8;
    Job reference;
    setUpModel(reference, std::string("SCFCRT=1.D-10") + (uhf ? " UHF" : ""), electrons, uhf);
    const double referenceEnergy = ITER(reference.setup, reference.state, reference.io, true, false);

    Job job;
    setUpModel(job, std::string("SCFCRT=1.D-10 ") + converger.keywords + (uhf ? " UHF" : ""), electrons, uhf);
    const double energy = ITER(job.setup, job.state, job.io, true, false);
    EXPECT_FALSE(job.state.scf.convergenceFailed);
    EXPECT_NEAR(energy, referenceEnergy, 1e-6);
    EXPECT_NEAR(energy, energyOfDensities(job), 1e-7);

    const DensityMatrices& d = job.state.density;
    EXPECT_NEAR(trace(d.P), electrons, 1e-9);
    if (uhf) {
        EXPECT_NEAR(trace(d.PA), job.setup.basis.alphaElectrons, 1e-9);
        EXPECT_NEAR(trace(d.PB), job.setup.basis.betaElectrons, 1e-9);
    }
    const PackedMatrix FA = spinFock(job, d.PA, d.PB), FB = spinFock(job, d.PB, d.PA);
    // The energy test stops at changes near 1e-8 eV; being quadratic in the
    // orbital error, that leaves couplings of order 1e-4 eV.
    EXPECT_LT(commutatorNorm(FA, d.PA), 1e-4);
    EXPECT_LT(commutatorNorm(FB, d.PB), 1e-4);
    for (const PackedMatrix* spin : {&d.PA, &d.PB})
        for (std::size_t i = 0; i < spin->order; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                double square = 0.0;
                for (std::size_t k = 0; k < spin->order; ++k) square += (*spin)(i, k) * (*spin)(k, j);
                EXPECT_NEAR(square, (*spin)(i, j), 1e-5);
            }
}

INSTANTIATE_TEST_SUITE_P(
    Scf, ScfConvergence,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(ConvergerCase{"DefaultShift", ""}, ConvergerCase{"Pulay", "PULAY"},
                                         ConvergerCase{"CampKing", "CAMP-KING"}, ConvergerCase{"Shift5", "SHIFT=5"},
                                         ConvergerCase{"NoShift", "SHIFT=0"},
                                         ConvergerCase{"PulayAndCampKing", "PULAY CAMP"})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) ? "Uhf" : "Rhf") + std::get<1>(info.param).name;
    });

// Closed shells with a degenerate pair of frontier levels: extrapolated
// rotations can be led uphill, to a saddle of the energy (90-degree twisted
// ethylene, 23 kcal/mol above the ground state), or stall (square H4).  The
// default SCF ends where the plain pseudo-diagonalisation with density
// extrapolation ends, without the forced convergers.
TEST(Scf, NearDegenerateClosedShellsReachTheGroundState) {
    const std::string twistedEthylene = "\n\n\nC 0 1 0 1 0 1\nC 0 1 0 1 1.34 1\nH 0.93 1 0 1 -0.54 1\n"
                                        "H -0.93 1 0 1 -0.54 1\nH 0 1 0.93 1 1.88 1\nH 0 1 -0.93 1 1.88 1\n";
    const std::string squareH4 = "\n\n\nH 0 1 0 1 0 1\nH 1 1 0 1 0 1\nH 1 1 1 1 0 1\nH 0 1 1 1 0 1\n";
    struct Case {
        const char* method;
        const std::string& geometry;
    };
    for (const Case c : {Case{"MNDO", twistedEthylene}, Case{"AM1", twistedEthylene}, Case{"MNDO", squareH4}}) {
        double heats[2] = {};
        for (const bool plain : {false, true}) {
            Job job;
            testing::useScratchFiles(job, std::string(".degenerate.") + c.method);
            testing::buildJob(job, std::string(c.method) + " 1SCF" + c.geometry, testing::JobStage::variablesSet);
            if (plain) job.setup.scf.extrapolateRotations = job.setup.scf.earlyFastMode = false;
            heats[plain] = COMPFG(job.setup, job.state, job.io, testing::variableValues(job), true, false);
            EXPECT_EQ(testing::reportText(job).find("CONVERGERS ARE NOW FORCED ON"), std::string::npos) << c.method;
        }
        EXPECT_NEAR(heats[false], heats[true], 1.0e-6) << c.method;
    }
}

// A second call starts from the converged densities: a single Fock build
// (fullScf false) gives the energy of those densities, and a full SCF stays
// where it is.
TEST(Scf, LaterCallsStartFromTheConvergedDensities) {
    Job job;
    setUpModel(job, "SCFCRT=1.D-10", 8, false);
    const double converged = ITER(job.setup, job.state, job.io, true, false);
    const std::vector<double> P = job.state.density.P.values;
    EXPECT_NEAR(ITER(job.setup, job.state, job.io, false, false), energyOfDensities(job), 1e-9);
    EXPECT_EQ(job.state.density.P.values, P);
    EXPECT_NEAR(ITER(job.setup, job.state, job.io, true, false), converged, 1e-8);
    EXPECT_EQ(job.state.scfCount, 3);
}

// Too few iterations: the convergers are forced on at once, the limit is
// still reached, and the job stops with the failure recorded.
TEST(Scf, IterationLimitStopsTheJob) {
    Job job;
    setUpModel(job, "ITRY=3", 8, false);
    try {
        ITER(job.setup, job.state, job.io, true, false);
        ADD_FAILURE() << "an SCF of three iterations converged";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        // The stop carries the heat of the last iteration for the final report.
        ASSERT_TRUE(stop.failedScfHeat.has_value());
        EXPECT_TRUE(std::isfinite(*stop.failedScfHeat));
    }
    EXPECT_TRUE(job.state.scf.convergenceFailed);
    EXPECT_EQ(job.state.exitReason, 9);
    EXPECT_EQ(job.state.scfStatus, 2);
    const std::string report = job.io.capturedReport.str();
    EXPECT_NE(report.find("ALL CONVERGERS ARE NOW FORCED ON"), std::string::npos);
    EXPECT_NE(report.find("\"\"\"\"\"\"\"\"\"\"\"\"\"UNABLE TO ACHIEVE SELF-CONSISTENCE"), std::string::npos);
}


// Diagonal elements of the packed matrix printed after the first occurrence
// of heading at or after position from: the last value of each matrix row.
std::vector<double> printedDiagonal(const std::string& report, const std::string& heading, std::size_t from = 0) {
    const std::size_t start = report.find(heading, from);
    std::vector<double> diagonal;
    if (start == std::string::npos) return diagonal;
    std::istringstream lines(report.substr(start + heading.size()));
    // A matrix row: blank, two labels, an I5 atom number, then F11.6 fields.
    const auto isRow = [](const std::string& line) {
        constexpr std::size_t prefix = 11, field = 11;
        if (line.size() < prefix + field || (line.size() - prefix) % field != 0) return false;
        if (line[prefix - 1] < '0' || line[prefix - 1] > '9') return false;
        for (std::size_t at = prefix; at < line.size(); at += field)
            if (line[at + 4] != '.' || line.substr(at, field).find_first_not_of(" -.0123456789") != std::string::npos)
                return false;
        return true;
    };
    std::string line;
    std::getline(lines, line);  // rest of the heading record
    while (std::getline(lines, line)) {
        if (isRow(line))
            diagonal.push_back(std::stod(line.substr(line.size() - 11)));
        else if (line == "0" || line == "1" || line.find("------") != std::string::npos ||
                 line.starts_with(std::string(13, ' ')))
            continue;  // page and column headings of a block
        else if (!diagonal.empty())
            break;  // the first record after the matrix
    }
    return diagonal;
}

// "DEBUG" with "1ELEC", "FOCK", "DENS" and "VECT": every heading is followed
// by its matrix.  The one-electron matrix is the one given, the density of
// each iteration holds the eight electrons, and the eigenvectors come with
// their roots.
TEST(Scf, DebugPrintsShowTheMatrices) {
    Job job;
    setUpModel(job, "DEBUG 1ELEC FOCK DENS VECT", 8, false);
    ITER(job.setup, job.state, job.io, true, false);
    const std::string report = job.io.capturedReport.str();

    const std::vector<double> h = printedDiagonal(report, "ONE-ELECTRON MATRIX AT ENTRANCE TO ITER");
    ASSERT_EQ(h.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(h[i], job.state.core.H(i, i), 1e-6);

    EXPECT_EQ(printedDiagonal(report, "FOCK MATRIX ON ITERATION  1").size(), 6u);
    for (const char* heading : {"DENSITY MATRIX ON ITERATION   1", "DENSITY MATRIX ON ITERATION   2"}) {
        const std::vector<double> p = printedDiagonal(report, heading);
        ASSERT_EQ(p.size(), 6u) << heading;
        double electrons = 0.0;
        for (double v : p) electrons += v;
        EXPECT_NEAR(electrons, 8.0, 1e-5) << heading;
    }
    const std::size_t vectors = report.find("EIGENVECTORS AND EIGENVALUES ON ITERATION  1");
    ASSERT_NE(vectors, std::string::npos);
    EXPECT_NE(report.find("ROOT NO.", vectors), std::string::npos);
    EXPECT_LT(report.find("ROOT NO.", vectors), report.find("DENSITY MATRIX ON ITERATION   1"));
}

// The per-iteration prints of an unrestricted SCF: the eigenvector heading
// names both spins, the eigenvalue heading only the beta spin.
TEST(Scf, UnrestrictedIterationPrintsNameTheSpins) {
    const auto hasLine = [](const std::string& report, const std::string& line) {
        return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
    };
    Job eigenvalues;
    setUpModel(eigenvalues, "UHF EIGS", 7, true);
    ITER(eigenvalues.setup, eigenvalues.state, eigenvalues.io, true, false);
    const std::string e = eigenvalues.io.capturedReport.str();
    EXPECT_TRUE(hasLine(e, std::string(17, ' ') + "EIGENVALUES ON ITERATION  1"));
    EXPECT_TRUE(hasLine(e, std::string(10, ' ') + " BETA  EIGENVALUES ON ITERATION  1"));
    EXPECT_EQ(e.find("ALPHA"), std::string::npos);

    Job vectors;
    setUpModel(vectors, "UHF DEBUG VECT", 7, true);
    ITER(vectors.setup, vectors.state, vectors.io, true, false);
    const std::string v = vectors.io.capturedReport.str();
    EXPECT_TRUE(hasLine(v, std::string(10, ' ') + "ALPHA EIGENVECTORS AND EIGENVALUES ON ITERATION  1"));
    EXPECT_TRUE(hasLine(v, std::string(10, ' ') + " BETA EIGENVECTORS AND EIGENVALUES ON ITERATION  1"));
}

}  // namespace
}  // namespace quorb
