// Finite-field polarisabilities: the energies and the dipoles agree, the
// isotropic polarisability does not depend on how the molecule is turned,
// centrosymmetric molecules have no first hyperpolarisability, and H2 has
// the response of a direct finite-field calculation.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "energy/heat_of_formation.h"
#include "optimize/polarizability.h"
#include "report/report_fixtures.h"

namespace quorb {
namespace {

constexpr double kcalPerHartree = 627.5059527;

std::string deckWithKeywords(const std::string& name, const std::string& keywords) {
    std::string deck = testing::referenceDeck(name);
    deck.replace(0, deck.find('\n'), keywords);
    return deck;
}

// An exactly hexagonal benzene (C-C 1.39 A, C-H 1.09 A).
const char* const benzeneAtoms =
    " C      1.390000 0     0.000000 0     0.000000 0\n"
    " C      0.695000 0     1.203775 0     0.000000 0\n"
    " C     -0.695000 0     1.203775 0     0.000000 0\n"
    " C     -1.390000 0     0.000000 0     0.000000 0\n"
    " C     -0.695000 0    -1.203775 0     0.000000 0\n"
    " C      0.695000 0    -1.203775 0     0.000000 0\n"
    " H      2.480000 0     0.000000 0     0.000000 0\n"
    " H      1.240000 0     2.147743 0     0.000000 0\n"
    " H     -1.240000 0     2.147743 0     0.000000 0\n"
    " H     -2.480000 0     0.000000 0     0.000000 0\n"
    " H     -1.240000 0    -2.147743 0     0.000000 0\n"
    " H      1.240000 0    -2.147743 0     0.000000 0\n";

// p-Nitroaniline, planar, from standard bond lengths and 120 degree angles:
// an electron donor and acceptor across the ring.
const char* const nitroanilineAtoms =
    " C      1.390000 0     0.000000 0     0.000000 0\n"
    " C      0.695000 0     1.203775 0     0.000000 0\n"
    " C     -0.695000 0     1.203775 0     0.000000 0\n"
    " C     -1.390000 0     0.000000 0     0.000000 0\n"
    " C     -0.695000 0    -1.203775 0     0.000000 0\n"
    " C      0.695000 0    -1.203775 0     0.000000 0\n"
    " H      1.240000 0     2.147743 0     0.000000 0\n"
    " H     -1.240000 0     2.147743 0     0.000000 0\n"
    " H     -1.240000 0    -2.147743 0     0.000000 0\n"
    " H      1.240000 0    -2.147743 0     0.000000 0\n"
    " N      2.770000 0     0.000000 0     0.000000 0\n"
    " H      3.275000 0     0.874686 0     0.000000 0\n"
    " H      3.275000 0    -0.874686 0     0.000000 0\n"
    " N     -2.860000 0     0.000000 0     0.000000 0\n"
    " O     -3.470000 0     1.056551 0     0.000000 0\n"
    " O     -3.470000 0    -1.056551 0     0.000000 0\n";

std::string cartesianDeck(const std::string& keywords, const std::string& atoms) {
    return keywords + "\n polarisability test\n\n" + atoms + "\n";
}

Polarizabilities polarizabilitiesOf(Job& job, const std::string& deck) {
    testing::useScratchFiles(job);
    testing::evaluateDeck(job, deck);
    return finiteFieldPolarizability(job.setup, job.state, job.io);
}

double trace(const PackedMatrix& a) { return (a(0, 0) + a(1, 1) + a(2, 2)) / 3.0; }
double length(const std::array<double, 3>& v) { return std::hypot(v[0], v[1], v[2]); }

// The vector part of beta, 0.6 (beta_iii + beta_ijj + beta_ikk) per axis.
std::array<double, 3> betaVector(const std::array<double, 9>& b) {
    return {0.6 * (b[0] + b[1] + b[2]), 0.6 * (b[3] + b[4] + b[5]), 0.6 * (b[6] + b[7] + b[8])};
}

struct AgreementCase {
    std::string name, deck;
    bool polar;  // a dipole and a first hyperpolarisability to compare
};

class PolarizabilityColumns : public ::testing::TestWithParam<AgreementCase> {};

// The energies and the dipoles are two routes to the same derivatives:
// the dipole, the polarisability tensor and the first hyperpolarisability
// of the two columns agree to a few per cent.
TEST_P(PolarizabilityColumns, EnergiesAndDipolesAgree) {
    Job job;
    const Polarizabilities r = polarizabilitiesOf(job, GetParam().deck);
    const FieldResponse& e4 = r.energies;
    const FieldResponse& dip = r.dipoles;
    const double alpha = trace(e4.alpha);
    EXPECT_GT(alpha, 0.0);
    EXPECT_NEAR(trace(dip.alpha), alpha, 0.01 * alpha);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) EXPECT_NEAR(dip.alpha(i, j), e4.alpha(i, j), 0.01 * alpha) << i << j;
    if (!GetParam().polar) return;
    const double mu = length(e4.dipole);
    EXPECT_GT(mu, 0.1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(dip.dipole[k], e4.dipole[k], 0.01 * mu) << k;
    const std::array<double, 3> bE4 = betaVector(e4.beta), bDip = betaVector(dip.beta);
    const double beta = length(bE4);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(bDip[k], bE4[k], 0.02 * beta) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Molecules, PolarizabilityColumns,
    ::testing::Values(AgreementCase{"water", deckWithKeywords("water.MNDO.dat", " 1SCF POLAR"), true},
                      AgreementCase{"benzene", cartesianDeck(" AM1 1SCF POLAR", benzeneAtoms), false},
                      AgreementCase{"nitroaniline", cartesianDeck(" AM1 1SCF POLAR", nitroanilineAtoms), true}),
    [](const auto& info) { return info.param.name; });

// Inversion through the centre changes the sign of every odd response:
// the dipole and beta vanish, from the energies and from the dipoles.
TEST(Polarizability, CentrosymmetricMoleculesHaveNoFirstHyperpolarizability) {
    for (const std::string& deck :
         {cartesianDeck(" AM1 1SCF POLAR", benzeneAtoms), deckWithKeywords("carbon_dioxide.AM1.dat", " AM1 1SCF POLAR")}) {
        Job job;
        const Polarizabilities r = polarizabilitiesOf(job, deck);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(r.energies.dipole[k], 0.0, 5.0e-7);
            EXPECT_NEAR(r.dipoles.dipole[k], 0.0, 5.0e-7);
        }
        // The energies' third differences keep the SCF's energy noise; the
        // dipoles of opposite fields come from sums taken in other orders
        // (the mirror image renumbers the atoms), which agree to about
        // 1e-12 au, a few 1e-3 au of beta once divided by F^3.  The
        // push-pull molecule above has a beta of about 700 au.
        for (std::size_t k = 0; k < 9; ++k) {
            EXPECT_NEAR(r.energies.beta[k], 0.0, 2.0e-4) << k;
            EXPECT_NEAR(r.dipoles.beta[k], 0.0, 1.0e-2) << k;
        }
    }
}

// The molecule kept in its input orientation ("LET") and turned by an
// arbitrary rotation: the tensor turns with it, its trace stays.
TEST(Polarizability, IsotropicPolarizabilityDoesNotDependOnOrientation) {
    // Water at its MNDO minimum (O-H 0.943229 A, H-O-H 106.800413 degrees).
    const double r = 0.943229, angle = 106.800413 / 57.29577951308232;
    const std::vector<std::pair<std::string, Cartesian>> water = {
        {"O", {0.0, 0.0, 0.0}}, {"H", {r, 0.0, 0.0}}, {"H", {r * std::cos(angle), r * std::sin(angle), 0.0}}};
    // A rotation by 50 degrees about (1, 2, 2)/3.
    const double c = std::cos(0.8726646259971648), s = std::sin(0.8726646259971648);
    const double n[3] = {1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
    double R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double cross = (i == j) ? 0.0 : ((j == (i + 1) % 3) ? -n[(i + 2) % 3] : n[(i + 1) % 3]);
            R[i][j] = (i == j ? c : 0.0) + (1.0 - c) * n[i] * n[j] + s * cross;
        }
    const auto atomRecords = [&](bool turn) {
        std::string atoms;
        for (const auto& [symbol, x] : water) {
            // Off the origin, so that the deck can only be read as Cartesian.
            Cartesian y = {x[0] + 0.1, x[1] + 0.2, x[2] + 0.3};
            if (turn)
                for (int i = 0; i < 3; ++i) y[i] = R[i][0] * x[0] + R[i][1] * x[1] + R[i][2] * x[2] + 0.3;
            char record[128];
            std::snprintf(record, sizeof record, " %-2s %16.10f 0 %16.10f 0 %16.10f 0\n", symbol.c_str(), y[0], y[1], y[2]);
            atoms += record;
        }
        return atoms;
    };
    Job asGiven, turned, principal;
    const Polarizabilities a = polarizabilitiesOf(asGiven, cartesianDeck(" 1SCF POLAR LET", atomRecords(false)));
    const Polarizabilities b = polarizabilitiesOf(turned, cartesianDeck(" 1SCF POLAR LET", atomRecords(true)));
    const Polarizabilities p = polarizabilitiesOf(principal, cartesianDeck(" 1SCF POLAR", atomRecords(true)));
    for (const Polarizabilities* r : {&b, &p}) {
        EXPECT_NEAR(trace(r->energies.alpha), trace(a.energies.alpha), 1.0e-4);
        EXPECT_NEAR(trace(r->dipoles.alpha), trace(a.dipoles.alpha), 1.0e-4);
        EXPECT_NEAR(length(r->energies.dipole), length(a.energies.dipole), 1.0e-5);
    }
    EXPECT_GT(std::abs(b.energies.alpha(1, 0)) + std::abs(b.energies.alpha(2, 0)) + std::abs(b.energies.alpha(2, 1)), 0.1);
    // In the principal frame of a planar C2v molecule the tensor is diagonal.
    EXPECT_NEAR(p.energies.alpha(1, 0), 0.0, 1.0e-4);
    EXPECT_NEAR(p.energies.alpha(2, 0), 0.0, 1.0e-4);
    EXPECT_NEAR(p.energies.alpha(2, 1), 0.0, 1.0e-4);
}

// H2 in a minimal s basis: across the bond a field cannot polarise it (both
// atoms feel the same potential); along the bond the driver's value is the
// curvature of the heat that a direct finite-field evaluation gives.
TEST(Polarizability, HydrogenMoleculeMatchesADirectFiniteFieldRun) {
    Job job;
    const std::string deck = deckWithKeywords("hydrogen.MNDO.dat", " 1SCF POLAR");
    const Polarizabilities r = polarizabilitiesOf(job, deck);
    const std::vector<Cartesian>& x = job.state.coordinates;
    int along = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(x[1][k] - x[0][k]) > std::abs(x[1][along] - x[0][along])) along = k;
    for (int k = 0; k < 3; ++k) {
        if (k == along) continue;
        EXPECT_NEAR(r.energies.alpha(k, k), 0.0, 1.0e-6) << k;
        EXPECT_NEAR(r.dipoles.alpha(k, k), 0.0, 1.0e-6) << k;
    }

    // Direct: the heat in fields of +-f along the bond (the nuclei's energy
    // is linear in the field and drops out of the second difference).
    const double f = 0.003;
    std::array<double, 3> heats{};
    for (int step = -1; step <= 1; ++step) {
        job.state.core.externalField = {0.0, 0.0, 0.0};
        job.state.core.externalField[static_cast<std::size_t>(along)] = step * f;
        heats[static_cast<std::size_t>(step + 1)] = COMPFG(job.setup, job.state, job.io, {}, true, false);
    }
    job.state.core.externalField = {0.0, 0.0, 0.0};
    const double direct = -(heats[0] + heats[2] - 2.0 * heats[1]) / kcalPerHartree / (f * f);
    EXPECT_GT(direct, 1.0);
    EXPECT_NEAR(r.energies.alpha(along, along), direct, 2.0e-3 * direct);
    EXPECT_NEAR(r.dipoles.alpha(along, along), direct, 2.0e-3 * direct);
    EXPECT_NEAR(r.energies.beta[0] + r.energies.beta[3] + r.energies.beta[6], 0.0, 1.0e-4);
}

// A uniform field has no periodic potential: a polymer stops the job.
TEST(Polarizability, PolymerStops) {
    const std::string chain = " 1SCF POLAR\n chain of HF\n\n"
                              " H    0.00  0    0.0  0    0.0  0    0  0  0\n"
                              " F    0.95  0    0.0  0    0.0  0    1  0  0\n"
                              " XX   1.00  0   90.0  0    0.0  0    1  2  0\n"
                              " TV   7.50  0   80.0  0    0.0  0    1  3  2\n\n";
    Job job;
    testing::useScratchFiles(job);
    testing::evaluateDeck(job, chain);
    try {
        finiteFieldPolarizability(job.setup, job.state, job.io);
        ADD_FAILURE() << "a polymer must stop";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        EXPECT_NE(stop.message.find("TRANSLATION VECTORS"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorb
