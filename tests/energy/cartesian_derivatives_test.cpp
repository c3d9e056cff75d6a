#include "energy/cartesian_derivatives.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gradient_molecules.h"
#include "integrals/core_hamiltonian.h"
#include "scf/scf_driver.h"
#include "support/reference_data.h"

namespace quorb {
namespace {

using Matrix3 = std::array<Cartesian, 3>;

Cartesian times(const Matrix3& R, const Cartesian& v) {
    Cartesian r{};
    for (std::size_t i = 0; i < 3; ++i) r[i] = R[i][0] * v[0] + R[i][1] * v[1] + R[i][2] * v[2];
    return r;
}

// Rotation by `angle` about the unit axis (Rodrigues).
Matrix3 rotation(Cartesian axis, double angle) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (double& a : axis) a /= n;
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const auto [x, y, z] = axis;
    return {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
             {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
             {t * x * z - s * y, t * y * z + s * x, t * z * z + c}}};
}

// D at the molecule's positions after a converged SCF there.
std::vector<Cartesian> derivativesAt(Job& job, const std::vector<Cartesian>& atoms) {
    job.state.coordinates = atoms;
    buildCoreHamiltonian(job.setup, job.state, job.io);
    ITER(job.setup, job.state, job.io, true, false);
    std::vector<Cartesian> D;
    DCART(job.setup, job.state, job.io.report(), positionsWithImages(job.state.translations, atoms), D);
    return D;
}

void setUpSinglePoint(Job& job, const std::string& deck) {
    testing::buildJob(job, deck, testing::JobStage::moleculeSetUp);
    COMPFG(job.setup, job.state, job.io, testing::variableValues(job), true, false);
}

const std::string tight = "PRECISE SCFCRT=1.D-11 1SCF ";

struct RigidCase {
    const char* name;
    std::string deck;
};

// The energy of an isolated molecule does not change under rigid motions,
// so at self-consistency the forces D/2 sum to zero, exert no torque, do
// not change when the molecule is translated and turn with it when it is
// rotated.  Individual pair energies with fixed densities do depend on
// orientation, so the torque is a test of the whole sum.  The SCF of each
// copy converges on its own, which limits the agreement to about 1e-4.
class CartesianDerivativesUnderRigidMotion : public ::testing::TestWithParam<RigidCase> {};

TEST_P(CartesianDerivativesUnderRigidMotion, NoNetForceOrTorqueAndCovariant) {
    Job job;
    setUpSinglePoint(job, GetParam().deck);
    const std::vector<Cartesian> x = job.state.coordinates;
    const std::vector<Cartesian> D = derivativesAt(job, x);
    ASSERT_EQ(D.size(), x.size());

    Cartesian force{}, torque{}, size{};
    for (std::size_t a = 0; a < x.size(); ++a) {
        const Cartesian F{0.5 * D[a][0], 0.5 * D[a][1], 0.5 * D[a][2]};
        for (std::size_t c = 0; c < 3; ++c) {
            force[c] += F[c];
            size[c] += std::abs(F[c]);
        }
        torque[0] += x[a][1] * F[2] - x[a][2] * F[1];
        torque[1] += x[a][2] * F[0] - x[a][0] * F[2];
        torque[2] += x[a][0] * F[1] - x[a][1] * F[0];
    }
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(force[c], 0.0, 1.0e-9);
        EXPECT_NEAR(torque[c], 0.0, 1.0e-3) << "component " << c;
    }
    EXPECT_GT(size[0] + size[1] + size[2], 10.0);  // away from a minimum

    const Cartesian shift{3.7, -2.2, 5.1};
    std::vector<Cartesian> moved = x;
    for (Cartesian& p : moved)
        for (std::size_t c = 0; c < 3; ++c) p[c] += shift[c];
    const std::vector<Cartesian> Dmoved = derivativesAt(job, moved);
    for (std::size_t a = 0; a < x.size(); ++a)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(Dmoved[a][c], D[a][c], 1.0e-3);

    const Matrix3 R = rotation({0.3, -1.0, 0.6}, 0.7);
    std::vector<Cartesian> turned;
    for (const Cartesian& p : x) turned.push_back(times(R, p));
    const std::vector<Cartesian> Dturned = derivativesAt(job, turned);
    for (std::size_t a = 0; a < x.size(); ++a) {
        const Cartesian expected = times(R, D[a]);
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(Dturned[a][c], expected[c], 2.0e-3) << "atom " << a + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Molecules, CartesianDerivativesUnderRigidMotion,
    ::testing::Values(
        RigidCase{"WaterAm1", " " + tight + "AM1\n water\n\n O\n H 0.99 0 0 0 0 0 1 0 0\n H 0.93 0 98.0 0 0 0 1 2 0\n"},
        RigidCase{"FormaldehydeMndo", " " + tight +
                                          "MNDO\n formaldehyde\n\n C\n O 1.25 0 0 0 0 0 1 0 0\n"
                                          " H 1.08 0 118.0 0 0 0 1 2 0\n H 1.13 0 125.0 0 170.0 0 1 2 3\n"},
        RigidCase{"MethaneXyzPm3", " " + tight +
                                       "PM3 XYZ\n methane\n\n C 0.02 0 -0.01 0 0.03 0\n H 1.12 0 0.05 0 -0.02 0\n"
                                       " H -0.35 0 1.00 0 0.04 0\n H -0.40 0 -0.52 0 0.88 0\n H -0.33 0 -0.47 0 -0.95 0\n"},
        RigidCase{"MethylUhfAm1", " " + tight +
                                      "AM1 UHF\n methyl\n\n C\n H 1.12 0 0 0 0 0 1 0 0\n H 1.06 0 117.0 0 0 0 1 2 0\n"
                                      " H 1.09 0 115.0 0 150.0 0 1 2 3\n"},
        RigidCase{"FormaldehydeAnalytPm3", " " + tight +
                                               "PM3 ANALYT\n formaldehyde\n\n C\n O 1.25 0 0 0 0 0 1 0 0\n"
                                               " H 1.08 0 118.0 0 0 0 1 2 0\n H 1.13 0 125.0 0 170.0 0 1 2 3\n"},
        RigidCase{"AmmoniumMindo3", " " + tight +
                                        "MINDO/3 CHARGE=1\n ammonium\n\n N\n H 1.10 0 0 0 0 0 1 0 0\n"
                                        " H 1.02 0 104.0 0 0 0 1 2 0\n H 1.05 0 112.0 0 121.0 0 1 2 3\n"
                                        " H 1.04 0 107.0 0 -118.0 0 1 2 3\n"}),
    [](const ::testing::TestParamInfo<RigidCase>& info) { return std::string(info.param.name); });

// A diatomic in a general orientation: the two derivatives are equal and
// opposite, lie along the bond, and equal -2 dH/dR of the heat of formation.
TEST(CartesianDerivativesOfADiatomic, AlongTheBondAndEqualToTheHeatSlope) {
    const auto deck = [](double R) {
        return " " + tight + "AM1\n carbon monoxide\n\n C\n O " + std::to_string(R) + " 0 0 0 0 0 1 0 0\n";
    };
    const double R = 1.20, h = 1.0e-4;
    const auto heat = [&](double r) {
        Job job;
        testing::buildJob(job, deck(r), testing::JobStage::moleculeSetUp);
        return COMPFG(job.setup, job.state, job.io, testing::variableValues(job), true, false);
    };
    const double slope = (heat(R + h) - heat(R - h)) / (2.0 * h);

    Job job;
    setUpSinglePoint(job, deck(R));
    const Matrix3 turn = rotation({1.0, 2.0, -2.0}, 1.1);
    std::vector<Cartesian> x;
    for (const Cartesian& p : job.state.coordinates) {
        Cartesian q = times(turn, p);
        q[0] += 0.4;
        q[2] -= 1.3;
        x.push_back(q);
    }
    const std::vector<Cartesian> D = derivativesAt(job, x);
    ASSERT_EQ(D.size(), 2u);
    const Cartesian e{(x[0][0] - x[1][0]) / R, (x[0][1] - x[1][1]) / R, (x[0][2] - x[1][2]) / R};  // from O to C
    ASSERT_NEAR(e[0] * e[0] + e[1] * e[1] + e[2] * e[2], 1.0, 1.0e-9);
    const double along = D[0][0] * e[0] + D[0][1] * e[1] + D[0][2] * e[2];
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(D[0][c], -D[1][c], 1.0e-9);
        EXPECT_NEAR(D[0][c] - along * e[c], 0.0, 1.0e-3);  // no component across the bond
    }
    EXPECT_NEAR(along, -2.0 * slope, 2.0e-3);
    EXPECT_GT(std::abs(slope), 1.0);
}

// At the reference program's minima the Cartesian gradient (D/2) is small.
// The peer forms its overlaps from six-Gaussian expansions, as "ANALYT"
// does: on that surface every row lies below 0.14 kcal/mol/A (what remains
// is the peer's constants); with the exact Slater overlaps the tight F-F
// pairs of hexafluoroethane move its minimum most (0.59).
TEST(CartesianDerivativesAtReferenceMinima, GradientNormIsSmall) {
    const std::vector<testing::TableRow> table = testing::singlePointTable();
    ASSERT_FALSE(table.empty());
    struct OverlapForm {
        const char* keyword;
        double limit;
    };
    for (const OverlapForm form : {OverlapForm{"", 0.7}, OverlapForm{" ANALYT", 0.2}}) {
        int rows = 0;
        for (const testing::TableRow& row : table) {
            std::string deck = testing::readText(testing::referenceDirectory() / row.at("deck"));
            deck.insert(deck.find('\n'), form.keyword);
            Job job;
            setUpSinglePoint(job, deck);
            std::vector<Cartesian> D;
            DCART(job.setup, job.state, job.io.report(), job.state.coordinates, D);
            double squares = 0.0;
            for (const Cartesian& d : D) squares += 0.25 * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            EXPECT_LT(std::sqrt(squares), form.limit) << row.at("name") << " " << row.at("method") << form.keyword;
            ++rows;
        }
        EXPECT_GT(rows, 60);
    }
}

// "DCART" prints one line per position: position, element, the three values.
TEST(CartesianDerivativesPrint, OneLinePerPosition) {
    Job job;
    setUpSinglePoint(job, " AM1 1SCF DCART\n water\n\n O\n H 0.99 0 0 0 0 0 1 0 0\n H 0.93 0 98.0 0 0 0 1 2 0\n");
    const std::size_t start = job.io.capturedReport.str().size();
    std::vector<Cartesian> D;
    DCART(job.setup, job.state, job.io.report(), job.state.coordinates, D);
    std::string expected =
        "\n\n          CARTESIAN COORDINATE DERIVATIVES\n\n   ATOM  AT. NO.     X            Y            Z\n\n";
    const int elements[] = {8, 1, 1};
    for (std::size_t p = 0; p < 3; ++p) {
        char line[80];
        std::snprintf(line, sizeof line, "%6zu%6d%13.6f%13.6f%13.6f\n", p + 1, elements[p], D[p][0], D[p][1], D[p][2]);
        expected += line;
    }
    EXPECT_EQ(job.io.capturedReport.str().substr(start), expected);
}

// Polymers: every atom is followed by its images, -1, 0 and +1 times the
// translation vector, and the printout has a line for each.
TEST(CartesianDerivativesPrint, PolymerImagesFollowTheirAtom) {
    Job job;
    setUpSinglePoint(job, " AM1 1SCF XYZ DCART\n chain\n\n H 0.0 0 0.0 0 0.0 0\n H 0.92 0 0.05 0 0.02 0\n"
                          " H 0.2 0 1.5 0 0.1 0\n H 0.8 0 1.7 0 -0.2 0\n Tv 8.5 0 0.3 0 0.0 0\n");
    ASSERT_EQ(imagesPerAtom(job.state.translations), 3);
    const std::vector<Cartesian> positions = positionsWithImages(job.state.translations, job.state.coordinates);
    ASSERT_EQ(positions.size(), 12u);
    const Cartesian& T = job.state.translations.vectors[0];
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(positions[3 * a + 1][c], job.state.coordinates[a][c]);
            EXPECT_NEAR(positions[3 * a][c], job.state.coordinates[a][c] - T[c], 1.0e-12);
            EXPECT_NEAR(positions[3 * a + 2][c], job.state.coordinates[a][c] + T[c], 1.0e-12);
        }
    const std::size_t start = job.io.capturedReport.str().size();
    std::vector<Cartesian> D;
    DCART(job.setup, job.state, job.io.report(), positions, D);
    ASSERT_EQ(D.size(), 12u);
    const std::string printed = job.io.capturedReport.str().substr(start);
    std::vector<Cartesian> fromAtoms;
    // The images are added for the atoms alone.
    DCART(job.setup, job.state, job.io.report(), job.state.coordinates, fromAtoms);
    EXPECT_EQ(fromAtoms, D);
    int lines = 0;
    for (char ch : printed) lines += ch == '\n';
    EXPECT_EQ(lines, 6 + 12);
    char last[80];
    std::snprintf(last, sizeof last, "%6d%6d%13.6f%13.6f%13.6f\n", 12, 1, D[11][0], D[11][1], D[11][2]);
    EXPECT_EQ(printed.substr(printed.size() - std::string(last).size()), last);
}

}  // namespace
}  // namespace quorb
