/*
 * Checks the density-matrix routines on small systems whose correct answer follows from algebra or
 * from a second path through the code. Densities built from orthonormal orbitals are compared
 * between two construction forms, and the diagonal starting guess is compared with hand-derived
 * spin shares. Densities written by one Job are read back by another, the two sharing nothing but
 * the path of a scratch file. The last test calls SWAP twice with the same reference and request,
 * because the second call depends on what the first one stored. Random inputs use fixed seeds, so
 * a failure repeats.
 */
#include "scf/density_matrix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "common/job.h"
#include "common/job_stop.h"
#include "scf_fixtures.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

double trace(const PackedMatrix& P) {
    double t = 0.0;
    for (std::size_t i = 0; i < P.order; ++i) t += P(i, i);
    return t;
}

// (A A)(i,j) of a symmetric packed matrix.
double squared(const PackedMatrix& A, std::size_t i, std::size_t j) {
    double s = 0.0;
    // The sum needs whole rows, so both A(i, k) with k > i and A(k, j) with k < j occur; element
    // access must accept the indices in either order.
    for (std::size_t k = 0; k < A.order; ++k) s += A(i, k) * A(k, j);
    return s;
}

// Levels below nDouble hold two electrons and those from nDouble up to nLast - 1 hold fract each.
// For 2, 5, 2/3 that makes 2 * 2 + 3 * 2/3 = 6 electrons.
struct OccupancyCase {
    const char* name;
    int nDouble, nLast;
    double fract;
};

// Over orthonormal orbitals both forms give the same matrix, with trace equal
// to the electron count; a closed shell's P/2 and a spin density's P are
// projectors.  n = 7: nLast = 3 is formed directly, nLast = 4 from the
// complement.
TEST(DensityMatrix, BothFormsAgreeAndCountTheElectrons) {
    const int n = 7;
    std::mt19937 rng(3);
    const std::vector<double> C = testing::randomOrthonormal(n, rng);
    for (const OccupancyCase& c : {OccupancyCase{"closed, direct", 3, 3, 2.0}, OccupancyCase{"closed, complement", 4, 4, 2.0},
                                   OccupancyCase{"one open orbital", 3, 4, 1.0},
                                   OccupancyCase{"three open orbitals of 2/3", 2, 5, 2.0 / 3.0},
                                   OccupancyCase{"spin density", 0, 5, 1.0},
                                   OccupancyCase{"open levels only, 1.5 each", 0, 5, 1.5}}) {
        SCOPED_TRACE(c.name);
        PackedMatrix direct, complement;
        // Each call gets its own copy because densityFromOrbitals can change this argument; a
        // shared variable would let the first call alter the input of the second.
        int lastDirect = c.nLast, lastComplement = c.nLast;
        densityFromOrbitals(C, n, n, c.nDouble, lastDirect, c.fract, direct, false);
        densityFromOrbitals(C, n, n, c.nDouble, lastComplement, c.fract, complement, true);
        for (std::size_t k = 0; k < direct.values.size(); ++k)
            EXPECT_NEAR(direct.values[k], complement.values[k], 1e-12) << k;
        EXPECT_NEAR(trace(direct), 2.0 * c.nDouble + c.fract * (c.nLast - c.nDouble), 1e-12);

        // Other occupations are not idempotent even after scaling by one half or one: at 1.5
        // electrons per level P P = 1.5 P, and a mix of 2 and 1 has two different nonzero
        // eigenvalues.
        const bool projector = c.nLast == c.nDouble || (c.nDouble == 0 && c.fract == 1.0);
        if (!projector) continue;
        PackedMatrix Q = direct;
        if (c.nDouble > 0)
            for (double& v : Q.values) v *= 0.5;
        for (std::size_t i = 0; i < Q.order; ++i)
            for (std::size_t j = 0; j <= i; ++j) EXPECT_NEAR(squared(Q, i, j), Q(i, j), 1e-12);
    }

    // nLast below nDouble is raised, and the caller sees the raised value.
    PackedMatrix P;
    // With nLast raised to 3 there are no open levels left, so fract adds nothing and the trace is
    // 2 * 3 = 6.
    int nLast = 1;
    densityFromOrbitals(C, n, n, 3, nLast, 1.0, P, true);
    EXPECT_EQ(nLast, 3);
    EXPECT_NEAR(trace(P), 6.0, 1e-12);
}

// The six diagonal entries match the 4 + 1 + 1 orbitals of the three atoms; changing the atom list
// means changing both together. The flag set here is settings.uhf, whereas the file fixture below
// sets basis.uhf.
void setUpDiagonalGuess(Job& job, int alphaLast, int betaLast, bool uhf) {
    testing::layOutBasis(job, {{8, 4}, {1, 1}, {1, 1}});
    job.setup.basis.initialDiagonalDensity = {1.5, 1.1, 1.2, 1.2, 1.0, 1.0};
    job.setup.scf.alphaLastLevel = alphaLast;
    job.setup.scf.betaLastLevel = betaLast;
    job.setup.settings.uhf = uhf;
}

TEST(DensityMatrix, InitialDensity) {
    struct Case {
        const char* name;
        int alphaLast, betaLast;
        bool uhf;
        double alphaShare;  // PA(i,i)/P(i,i) for even i
        double betaShare;   // PB(i,i)/P(i,i) for even i
        double oddFactor;   // the same ratios for odd i are multiplied (alpha) or divided (beta) by this
    };
    // The doublet splits each diagonal element by electron count, 5 / (5 + 3) and 3 / (5 + 3). In
    // the singlet the shares 0.55 and 0.4545 add up to 1.0045, so PA + PB differs slightly from P
    // there, while P itself must still equal the guess.
    for (const Case& c : {Case{"restricted", 4, 4, false, 0.5, 0.5, 1.0},
                          Case{"unrestricted singlet: spins pushed apart", 4, 4, true, 0.55, 0.5 / 1.1, 1.0 / 1.1},
                          Case{"unrestricted doublet", 5, 3, true, 5.0 / 8.0, 3.0 / 8.0, 1.0}}) {
        SCOPED_TRACE(c.name);
        Job job;
        setUpDiagonalGuess(job, c.alphaLast, c.betaLast, c.uhf);
        initialDensity(job.setup, job.state);
        const DensityMatrices& d = job.state.density;
        for (std::size_t i = 0; i < 6; ++i) {
            const double di = job.setup.basis.initialDiagonalDensity[i];
            EXPECT_DOUBLE_EQ(d.P(i, i), di);
            // The factor enters squared, which swaps the two shares on odd orbitals: 0.55 / 1.21 =
            // 0.4545 for PA and 0.4545 * 1.21 = 0.55 for PB.
            const double a = i % 2 == 0 ? c.alphaShare : c.alphaShare * c.oddFactor * c.oddFactor;
            const double b = i % 2 == 0 ? c.betaShare : c.betaShare / (c.oddFactor * c.oddFactor);
            EXPECT_NEAR(d.PA(i, i), di * a, 1e-6);
            EXPECT_NEAR(d.PB(i, i), di * b, 1e-6);
        }
        EXPECT_EQ(d.P(1, 0), 0.0);
        // The history must start out as an exact copy of the starting densities, entry 0 from PA
        // and entry 1 from PB.
        EXPECT_EQ(job.state.scf.densityHistory[0].previous.values, d.PA.values);
        EXPECT_EQ(job.state.scf.densityHistory[1].previous.values, d.PB.values);
    }
}

class DensityFile : public ::testing::Test {
protected:
    void SetUp() override { path = testing::scratchPath(".density"); }
    // Removing a path that does not exist is no error, so a test may end without having left a
    // file.
    void TearDown() override { std::filesystem::remove(path); }

    void prepare(Job& job, const std::vector<testing::AtomSpec>& atoms, bool uhf) {
        testing::layOutBasis(job, atoms);
        job.setup.basis.uhf = uhf;
        job.io.files.density = path;
    }

    std::filesystem::path path;
};

TEST_F(DensityFile, RoundTrip) {
    for (const bool uhf : {false, true}) {
        SCOPED_TRACE(uhf ? "unrestricted" : "restricted");
        std::mt19937 rng(11);
        Job writer;
        prepare(writer, {{6, 4}, {1, 1}}, uhf);
        writer.state.density.PA = testing::randomSymmetric(5, rng);
        // PB is filled in the restricted pass too, with values different from PA, so the check
        // below would notice if they reached the reader.
        writer.state.density.PB = testing::randomSymmetric(5, rng);
        writeDensityFile(writer.setup, writer.state, writer.io);

        Job reader;
        prepare(reader, {{6, 4}, {1, 1}}, uhf);
        readDensityFile(reader.setup, reader.state, reader.io, uhf);
        const DensityMatrices& d = reader.state.density;
        EXPECT_EQ(d.PA.values, writer.state.density.PA.values);
        // A restricted read must deliver PA in both places, which makes P twice PA.
        const PackedMatrix& beta = uhf ? writer.state.density.PB : writer.state.density.PA;
        EXPECT_EQ(d.PB.values, beta.values);
        for (std::size_t k = 0; k < d.P.values.size(); ++k)
            EXPECT_DOUBLE_EQ(d.P.values[k], d.PA.values[k] + beta.values[k]);
        EXPECT_EQ(reader.state.scf.densityHistory[0].previous.values, d.PA.values);
        EXPECT_EQ(reader.state.scf.densityHistory[1].previous.values, beta.values);
    }

    // An unrestricted file read by a restricted calculation: record 1 only.
    Job writer;
    prepare(writer, {{6, 4}, {1, 1}}, true);
    std::mt19937 rng(5);
    writer.state.density.PA = testing::randomSymmetric(5, rng);
    writer.state.density.PB = testing::randomSymmetric(5, rng);
    writeDensityFile(writer.setup, writer.state, writer.io);
    Job reader;
    prepare(reader, {{6, 4}, {1, 1}}, false);
    readDensityFile(reader.setup, reader.state, reader.io, false);
    EXPECT_EQ(reader.state.density.PB.values, writer.state.density.PA.values);
    EXPECT_DOUBLE_EQ(reader.state.density.P(3, 2), 2.0 * writer.state.density.PA(3, 2));
}

// A file that cannot hold this calculation's densities stops the job with a
// message instead of starting from garbage.
TEST_F(DensityFile, UnusableFileStopsTheJob) {
    enum class Damage { missing, truncated, otherMolecule, restrictedFileForUhf };
    for (const Damage damage : {Damage::missing, Damage::truncated, Damage::otherMolecule, Damage::restrictedFileForUhf}) {
        // The previous case may have left a file at the same path, and the missing case would then
        // find one.
        std::filesystem::remove(path);
        std::mt19937 rng(9);
        Job writer;
        prepare(writer, damage == Damage::otherMolecule ? std::vector<testing::AtomSpec>{{6, 4}, {1, 1}, {1, 1}}
                                                        : std::vector<testing::AtomSpec>{{6, 4}, {1, 1}},
                false);
        // The order follows the writer's own atoms: 6 for the other molecule, 5 otherwise, which
        // is what the reader expects.
        writer.state.density.PA = testing::randomSymmetric(writer.setup.basis.orbitalTotal, rng);
        if (damage != Damage::missing) writeDensityFile(writer.setup, writer.state, writer.io);
        // Forty bytes hold at most five doubles, while the packed triangle of order 5 has 15.
        if (damage == Damage::truncated) std::filesystem::resize_file(path, 40);

        Job reader;
        prepare(reader, {{6, 4}, {1, 1}}, damage == Damage::restrictedFileForUhf);
        try {
            readDensityFile(reader.setup, reader.state, reader.io, damage == Damage::restrictedFileForUhf);
            // Reached only if the read returns normally.
            ADD_FAILURE() << "read an unusable density file, case " << static_cast<int>(damage);
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
            EXPECT_NE(reader.io.capturedReport.str().find("DENSITY FILE"), std::string::npos)
                << "case " << static_cast<int>(damage);
        }
    }
}

// "FILL=": the followed orbital is kept as the highest doubly occupied one.
TEST(DensityMatrix, SwapKeepsTheFollowedOrbitalOccupied) {
    const int n = 5;
    std::mt19937 rng(21);
    const std::vector<double> start = testing::randomOrthonormal(n, rng);
    struct Case {
        int followed;    // 0-based column of the followed orbital
        int movedTo;     // where the next diagonalisation puts it
        int expectedAt;  // where SWAP leaves it
    };
    // With two doubly occupied levels the target is column 1. The first case brings the orbital
    // back from the empty column 4; in the second it already sits in column 1 and must stay.
    for (const Case& c : {Case{3, 4, 1}, Case{0, 1, 1}}) {
        std::ostringstream report;
        std::vector<double> reference;
        std::vector<double> C = start;
        FillRequest fill{c.followed, false};
        SWAP(report, reference, C, n, n, 2, fill);
        EXPECT_EQ(C, start);  // the first call only takes the reference

        // The orbitals come back reordered: the followed one now at movedTo.
        std::vector<double> next = start;
        // Orbitals are stored as consecutive runs of n coefficients, so column k starts at k * n.
        for (int i = 0; i < n; ++i) std::swap(next[c.followed * n + i], next[c.movedTo * n + i]);
        SWAP(report, reference, next, n, n, 2, fill);
        // The comparison is exact, so the followed column has to arrive with its sign and every
        // coefficient unchanged.
        for (int i = 0; i < n; ++i) EXPECT_EQ(next[c.expectedAt * n + i], start[c.followed * n + i]);
    }
}

}  // namespace
}  // namespace quorb
