// Populations, dipole moments, bond indices, sigma-pi bond orders and the
// Mulliken analysis on hand-built densities, against closed forms and
// invariances.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "common/job.h"
#include "geometry/coordinates.h"
#include "energy/atomic_populations.h"
#include "report/bond_orders.h"
#include "report/dipole_moment.h"
#include "report/mulliken_analysis.h"
#include "report/report_fixtures.h"
#include "report/sigma_pi_bond_orders.h"
#include "scf/density_matrix.h"
#include "scf/scf_fixtures.h"

namespace quorb {
namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

using testing::setKeywords;

// Closed-shell density 2 C_occ C_occ^T of random orthonormal orbitals.
PackedMatrix closedShellDensity(int n, int occupied, std::mt19937& rng, std::vector<double>* orbitals = nullptr) {
    // The trace of the result is 2 * occupied, which the tests use as their electron count.
    const std::vector<double> C = testing::randomOrthonormal(n, rng);
    PackedMatrix P(static_cast<std::size_t>(n));
    // Passing the same number for the closed levels and the last open level leaves no partly
    // filled level.
    int last = occupied;
    densityFromOrbitals(C, n, n, occupied, last, 2.0, P, false);
    // Callers that need the orbitals behind the density, such as the Mulliken test, get them here;
    // the others pass nothing.
    if (orbitals) *orbitals = C;
    return P;
}

// Builds the matrix c 1 + (1 - c) a a^T + s [a]x for a right-handed turn by angle in radians. The
// axis may have any length except zero, since it is divided by its norm.
Matrix3 rotationAbout(Cartesian axis, double angle) {
    const double norm = std::hypot(axis[0], axis[1], axis[2]);
    for (double& a : axis) a /= norm;
    const double c = std::cos(angle), s = std::sin(angle);
    // The components are copied after the normalisation, so x, y, z form a unit vector.
    const auto [x, y, z] = axis;
    return {{{c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
             {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
             {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}}};
}

Cartesian rotated(const Matrix3& Q, const Cartesian& r) {
    Cartesian out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i] += Q[i][j] * r[j];
    return out;
}

// The density of a molecule of s/p atoms after rotating it by Q: each
// atom's p block transforms as a vector.
PackedMatrix rotatedDensity(const MoleculeBasis& b, const PackedMatrix& P, const Matrix3& Q) {
    const int n = b.orbitalTotal;
    // T starts at zero and gets 1 on the s orbitals and Q on the p blocks. Rows of d orbitals
    // would stay zero, so an atom with nine orbitals cannot be used here.
    std::vector<double> T(static_cast<std::size_t>(n * n), 0.0);  // new orbital i from old j, T[i * n + j]
    for (int a = 0; a < b.realAtomCount; ++a) {
        const int f = b.firstOrbital[a];
        T[static_cast<std::size_t>(f * n + f)] = 1.0;
        if (b.orbitalCountOf(a) == 4)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) T[static_cast<std::size_t>((f + 1 + i) * n + f + 1 + j)] = Q[i][j];
    }
    PackedMatrix R(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = 0.0;
            // This is R = T P T^T over the full range of k and l, so P is also read above its
            // diagonal, as the mirrored element.
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l)
                    sum += T[static_cast<std::size_t>(i * n + k)] * P(k, l) * T[static_cast<std::size_t>(j * n + l)];
            R(i, j) = sum;
        }
    return R;
}

TEST(AtomicPopulations, SumToTheElectronCountAndGiveNetCharges) {
    Job job;
    testing::layOutBasis(job, {{8, 4}, {1, 1}, {1, 1}});
    std::mt19937 rng(11);
    // Four doubly occupied orbitals in a basis of 4 + 1 + 1 functions hold the 8 electrons
    // expected below.
    const PackedMatrix P = closedShellDensity(6, 4, rng);
    const std::vector<double> populations = atomicPopulations(job.setup.basis, P);
    ASSERT_EQ(populations.size(), 3u);
    EXPECT_NEAR(populations[0] + populations[1] + populations[2], 8.0, 1e-12);
    // The first hydrogen has a single orbital, number 4 after oxygen's 0 to 3, so its population
    // is one diagonal element.
    EXPECT_NEAR(populations[1], P(4, 4), 1e-15);
    // The core charges are set by hand, 6 + 1 + 1 = 8, so that the net charges of the molecule
    // must cancel.
    job.setup.parameters.coreCharge[8] = 6.0;
    job.setup.parameters.coreCharge[1] = 1.0;
    const std::vector<double> charges = netAtomicCharges(job.setup.basis, job.setup.parameters, populations);
    EXPECT_NEAR(charges[0] + charges[1] + charges[2], 0.0, 1e-12);  // 8 core charges, 8 electrons
    EXPECT_NEAR(charges[0], 6.0 - populations[0], 1e-15);
}

// Hydrogen atoms carry no hybrid term: the dipole is that of point charges.
TEST(DipoleMoment, PointChargesGiveTheClassicalDipole) {
    Job job;
    testing::layOutBasis(job, {{1, 1}, {1, 1}});
    PackedMatrix P(2);
    // The charges passed below fit these populations: 1 - 0.6 = 0.4 and 1 - 1.4 = -0.4. The bond
    // element 0.9 must not enter the dipole.
    P(0, 0) = 0.6, P(1, 1) = 1.4, P(1, 0) = 0.9;
    std::vector<Cartesian> r = {{0.0, 0.0, 0.0}, {0.3, 0.4, 1.2}};  // 1.3 A apart
    const DipoleTable t = dipoleComponents(job.setup, P, {0.4, -0.4}, r);
    // mu = q d, 4.803 debye per electron angstrom, pointing from - to +.
    EXPECT_NEAR(t.sum[3], 4.803 * 0.4 * 1.3, 1e-12);
    // Element 3 of a row is the length of the vector and 0 to 2 are its components. The negative
    // charge lies at z = 1.2, hence the minus sign.
    EXPECT_NEAR(t.sum[2], -4.803 * 0.4 * 1.2, 1e-12);
    EXPECT_EQ(t.hybrid[3], 0.0);
}

TEST(DipoleMoment, NeutralDipoleDoesNotDependOnTheOrigin) {
    Job job;
    testing::layOutBasis(job, {{8, 4}, {1, 1}, {6, 4}});
    std::mt19937 rng(3);
    const PackedMatrix P = closedShellDensity(9, 4, rng);
    // The charges add up to zero, which is what makes the point-charge part independent of the
    // origin; they need not match the random density.
    const std::vector<double> charges = {-0.3, 0.1, 0.2};
    std::vector<Cartesian> r = {{0.0, 0.0, 0.0}, {0.95, 0.1, 0.0}, {-0.5, 1.2, 0.3}};
    std::vector<Cartesian> shifted = r;
    for (Cartesian& p : shifted) p = {p[0] + 3.0, p[1] - 2.0, p[2] + 5.0};
    const DipoleTable a = dipoleComponents(job.setup, P, charges, r);
    const DipoleTable b = dipoleComponents(job.setup, P, charges, shifted);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.sum[k], b.sum[k], 1e-12);
    EXPECT_EQ(shifted[0][0], 3.0);  // a neutral system's coordinates stay
    // A hybrid part that is not zero shows that the comparison above covers both contributions.
    EXPECT_GT(a.hybrid[3], 0.0);
}

TEST(DipoleMoment, IonDipoleRefersToTheCentreOfMass) {
    Job job;
    testing::layOutBasis(job, {{7, 4}, {1, 1}, {1, 1}});
    std::mt19937 rng(5);
    const PackedMatrix P = closedShellDensity(6, 3, rng);
    // The charges add up to 1, so the dipole would change with the origin if the positions were
    // not first referred to a fixed point of the molecule.
    const std::vector<double> charges = {0.2, 0.5, 0.3};  // a cation
    std::vector<Cartesian> r = {{0.1, 0.2, 0.3}, {1.1, 0.2, 0.3}, {0.1, 1.3, 0.0}};
    std::vector<Cartesian> shifted = r;
    for (Cartesian& p : shifted) p[1] += 7.0;
    const DipoleTable a = dipoleComponents(job.setup, P, charges, r);
    const DipoleTable b = dipoleComponents(job.setup, P, charges, shifted);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.sum[k], b.sum[k], 1e-10);
    // The caller's coordinates now have their centre of mass at the origin.
    const ParameterSet& par = job.setup.parameters;
    for (int k = 0; k < 3; ++k) {
        // The first moment of mass, m_N r_0 + m_H (r_1 + r_2), vanishes along each axis when the
        // centre of mass is the origin.
        const double moment = par.atomicMassTable[7] * r[0][k] + par.atomicMassTable[1] * (r[1][k] + r[2][k]);
        EXPECT_NEAR(moment, 0.0, 1e-12);
    }
}

// An s-p density P(p, s) > 0 shifts electrons towards +p: the hybrid dipole
// points the other way, 2 e <s|r|p> P = 2 (2.5417 D per e bohr) DD P.
TEST(DipoleMoment, HybridTermIsTheSpDipoleOfTheDensity) {
    Job job;
    testing::layOutBasis(job, {{6, 4}});
    // The next line divides by this entry, so the test stops here if the table holds no usable
    // value for carbon.
    ASSERT_GT(job.setup.parameters.DD[6], 0.5);
    // The ratio is compared with 1, which makes the tolerance relative and leaves room for rounded
    // conversion constants.
    EXPECT_NEAR(hybridisationFactor(job.setup, 6) / (2 * 2.541746 * job.setup.parameters.DD[6]), 1.0, 2e-4);
    PackedMatrix P(4);
    P(1, 0) = 0.1;  // px with s
    std::vector<Cartesian> r = {{0.0, 0.0, 0.0}};
    // With a zero charge on the single atom, the point-charge part is gone and the hybrid part
    // stands alone.
    const DipoleTable t = dipoleComponents(job.setup, P, {0.0}, r);
    EXPECT_NEAR(t.hybrid[0], -hybridisationFactor(job.setup, 6) * 0.1, 1e-15);
    EXPECT_EQ(t.hybrid[1], 0.0);

    // MINDO/3 uses its own table; elements outside it contribute nothing.
    setKeywords(job, "MINDO");
    EXPECT_EQ(hybridisationFactor(job.setup, 6), 4.253676);
    EXPECT_EQ(hybridisationFactor(job.setup, 3), 0.0);
    EXPECT_EQ(hybridisationFactor(job.setup, 1), 0.0);
}

TEST(DipoleMoment, ForceOrIrcReturnsTheComponentsInsteadOfPrinting) {
    // The empty keyword is the ordinary run, which prints the table and leaves the vector at zero;
    // the other two fill the vector and print nothing.
    for (const char* keyword : {"", "FORCE", "IRC"}) {
        Job job;
        setKeywords(job, keyword);
        testing::layOutBasis(job, {{1, 1}, {1, 1}});
        PackedMatrix P(2);
        std::vector<Cartesian> r = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
        std::array<double, 3> vector{};
        const double total = dipoleMoment(job.setup, job.io.report(), P, {0.5, -0.5}, r, vector);
        // The returned total does not depend on the keyword: charges of 0.5 and -0.5 placed 1 A
        // apart give 4.803 * 0.5 = 2.4015 debye.
        EXPECT_NEAR(total, 4.803 * 0.5, 1e-12);
        const bool printed = std::string(keyword).empty();
        EXPECT_EQ(job.io.capturedReport.str().find(" DIPOLE           X         Y         Z       TOTAL") != std::string::npos,
                  printed)
            << keyword;
        // The positive charge is at the origin and the negative one at +x, so the x component is
        // negative.
        EXPECT_NEAR(vector[0], printed ? 0.0 : -4.803 * 0.5, 1e-12) << keyword;
    }
}

TEST(BondOrders, HydrogenMoleculeHasBondIndexAndValencesOne) {
    Job job;
    testing::layOutBasis(job, {{1, 1}, {1, 1}});
    PackedMatrix P(2);
    // Both electrons sit in the bonding orbital. The bond index is P(1,0)^2 = 1, and each valence
    // is 2 P(a,a) - P(a,a)^2 = 2 - 1 = 1.
    P(0, 0) = P(1, 1) = P(1, 0) = 1.0;
    const PackedMatrix B = bondIndexMatrix(job.setup.basis, P);
    EXPECT_DOUBLE_EQ(B(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(B(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(B(1, 1), 1.0);
}

// A closed-shell density is idempotent (P^2 = 2P), so each atom's valence
// equals the sum of its bond indices.
TEST(BondOrders, ClosedShellValenceIsTheSumOfTheAtomsBondIndices) {
    Job job;
    // The atoms have 4 + 4 + 1 + 1 + 9 = 19 orbitals, so the identity is checked for s, sp and spd
    // atoms together.
    testing::layOutBasis(job, {{6, 4}, {8, 4}, {1, 1}, {1, 1}, {16, 9}});
    std::mt19937 rng(17);
    const PackedMatrix P = closedShellDensity(job.setup.basis.orbitalTotal, 9, rng);
    const PackedMatrix B = bondIndexMatrix(job.setup.basis, P);
    for (int a = 0; a < 5; ++a) {
        double sum = 0.0;
        // Summing P(mu,nu)^2 over nu gives 2 P(mu,mu). Taking the atom's own block away from both
        // sides leaves its valence equal to the sum over the other atoms.
        for (int b = 0; b < 5; ++b)
            if (b != a) sum += B(a, b);
        EXPECT_NEAR(B(a, a), sum, 1e-10) << a;
    }
}

TEST(SigmaPi, LocalFrameRotationIsOrthogonalAndPutsSigmaOnTheAxis) {
    std::mt19937 rng(23);
    std::normal_distribution<double> u(0.0, 1.0);
    // Along +z and -z the x and y components vanish, so the direction of the local x axis is not
    // fixed by the bond; these special axes are tested besides the random ones.
    std::vector<Cartesian> axes = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}};
    for (int k = 0; k < 5; ++k) {
        // A vector of three normal deviates has no preferred direction, so after scaling it is a
        // random unit vector.
        Cartesian a{u(rng), u(rng), u(rng)};
        const double n = std::hypot(a[0], a[1], a[2]);
        axes.push_back({a[0] / n, a[1] / n, a[2] / n});
    }
    for (const Cartesian& axis : axes) {
        const auto R = localFrameRotation(axis);
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j) {
                double dot = 0.0;
                // The rows are the local orbitals and the columns the molecular ones; orthonormal
                // rows in a 9 x 9 matrix make it orthogonal.
                for (int k = 0; k < 9; ++k) dot += R[i][k] * R[j][k];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
            }
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(R[3][1 + a], axis[a], 1e-12);  // local pz = sigma p
        // The sigma d orbital is (3 (e.r)^2 - r^2)/2: its x2-y2 and z2 parts
        // follow from the axis components.
        const double h = std::sqrt(3.0) / 2.0;
        // For an axis along z this is 1 and the x2-y2 part is 0; for an axis along x the values
        // are -0.5 and 0.866.
        EXPECT_NEAR(R[6][6], 1.5 * axis[2] * axis[2] - 0.5, 1e-12);
        EXPECT_NEAR(R[6][4], h * (axis[0] * axis[0] - axis[1] * axis[1]), 1e-12);
    }
}

// Two sp atoms on an arbitrary axis with a density between their sigma p
// orbitals only, then between both pairs of pi orbitals.
TEST(SigmaPi, SigmaAndPiDensitiesLandInTheirOwnSlots) {
    Job job;
    testing::layOutBasis(job, {{6, 4}, {6, 4}});
    // The squares 0.2304 + 0.36 + 0.4096 add up to 1. No component is zero, so the three p
    // orbitals of each atom all take part.
    const Cartesian e = {0.48, -0.6, 0.64};  // unit vector
    const std::vector<Cartesian> positions = {{1.2 * e[0], 1.2 * e[1], 1.2 * e[2]}, {0.0, 0.0, 0.0}};
    const auto R = localFrameRotation(e);
    // Looks up the cell by label, with labelA on the second atom and labelB on the first. The
    // labels include their padding blanks and must match exactly; searching j < i works because
    // the slots of the second atom follow those of the first.
    const auto slotValue = [&](const SigmaPiMatrix& m, const char* labelA, const char* labelB) -> double {
        for (std::size_t i = 0; i < m.slots.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (m.slots[i].label == labelA && m.slots[j].label == labelB && m.slots[i].atom == 2 &&
                    m.slots[j].atom == 1)
                    return m.values(i, j);
        ADD_FAILURE() << "no cell " << labelA << " " << labelB;
        // ADD_FAILURE does not leave the function, so a value is still needed; a NaN makes the
        // comparison in the caller fail as well.
        return std::nan("");
    };
    PackedMatrix sigma(8), pi(8);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            // Rows 5 to 7 are the p orbitals of the second atom and columns 1 to 3 those of the
            // first. The outer product e e^T couples the two sigma p orbitals with weight 1, and
            // reversing e changes nothing.
            sigma(4 + 1 + a, 1 + b) = e[a] * e[b];
            // Rows 1 and 2 of R are the two local pi orbitals, so this sum of outer products pairs
            // each with its partner on the other atom.
            pi(4 + 1 + a, 1 + b) = R[1][1 + a] * R[1][1 + b] + R[2][1 + a] * R[2][1 + b];
        }
    const SigmaPiMatrix s = sigmaPiMatrix(job.setup, sigma, positions);
    // Each sp atom contributes three slots: s sigma, p sigma and p pi.
    ASSERT_EQ(s.slots.size(), 6u);
    // A cell holds squared density elements in the bond frame, here 1 * 1.
    EXPECT_NEAR(slotValue(s, "P-SIGMA", "P-SIGMA"), 1.0, 1e-12);
    EXPECT_NEAR(slotValue(s, "  P-PI ", "  P-PI "), 0.0, 1e-12);
    EXPECT_NEAR(slotValue(s, "S-SIGMA", "P-SIGMA"), 0.0, 1e-12);
    const SigmaPiMatrix p = sigmaPiMatrix(job.setup, pi, positions);
    EXPECT_NEAR(slotValue(p, "  P-PI ", "  P-PI "), 2.0, 1e-12);  // both pi pairs, 1 + 1
    EXPECT_NEAR(slotValue(p, "P-SIGMA", "P-SIGMA"), 0.0, 1e-12);
    // Each diagonal element is the sum of its row and column.
    EXPECT_NEAR(p.values(1, 1), 0.0, 1e-12);
    // Slots 1 and 2 are p sigma and p pi of the first atom, so the pi density appears on the
    // diagonal of slot 2 and not on that of slot 1.
    EXPECT_NEAR(p.values(2, 2), 2.0, 1e-12);
}

// Rotating a block into the pair frame keeps its sum of squares: the cells
// between two atoms add up to their bond index, d shells included.
TEST(SigmaPi, PairCellsSumToTheBondIndex) {
    Job job;
    testing::layOutBasis(job, {{16, 9}, {6, 4}, {1, 1}, {35, 9}});
    const std::vector<Cartesian> positions = {{0, 0, 0}, {1.8, 0.2, -0.1}, {-0.4, 1.3, 0.2}, {0.5, -0.7, 2.1}};
    std::mt19937 rng(29);
    const PackedMatrix P = closedShellDensity(job.setup.basis.orbitalTotal, 10, rng);
    const SigmaPiMatrix m = sigmaPiMatrix(job.setup, P, positions);
    // An atom with nine orbitals has six slots (s sigma, p sigma and pi, d sigma, pi and delta),
    // an sp atom three and hydrogen one: 16 in total.
    ASSERT_EQ(m.slots.size(), 6u + 3 + 1 + 6);
    const PackedMatrix B = bondIndexMatrix(job.setup.basis, P);
    // Slots number the atoms from 1 while the bond index matrix counts from 0, hence the a - 1 and
    // b - 1 in the comparison.
    for (int a = 1; a <= 4; ++a)
        for (int b = 1; b < a; ++b) {
            double sum = 0.0;
            for (std::size_t i = 0; i < m.slots.size(); ++i)
                for (std::size_t j = 0; j < m.slots.size(); ++j)
                    if (m.slots[i].atom == a && m.slots[j].atom == b) sum += m.values(i, j);
            EXPECT_NEAR(sum, B(a - 1, b - 1), 1e-10) << a << " " << b;
        }
}

// Turning the whole molecule (and its density with it) changes no value,
// also for a linear molecule turned about its own axis.
TEST(SigmaPi, RigidRotationOfTheMoleculeChangesNothing) {
    // One molecule with its rotation. Turning the linear one about its own bond leaves the
    // positions where they are but mixes the two pi orbitals, so the pi cells must not depend on
    // the choice of the local x and y axes.
    struct Case {
        std::vector<testing::AtomSpec> atoms;
        std::vector<Cartesian> positions;
        Cartesian axis;
        double angle;
    };
    const Case cases[] = {
        {{{8, 4}, {6, 4}, {8, 4}}, {{-1.16, 0, 0}, {0, 0, 0}, {1.16, 0, 0}}, {1, 0, 0}, 0.7},  // about the bond
        {{{8, 4}, {6, 4}, {8, 4}}, {{-1.16, 0, 0}, {0, 0, 0}, {1.16, 0, 0}}, {0.3, 1, -0.4}, 1.9},
        {{{7, 4}, {1, 1}, {1, 1}, {1, 1}}, {{0, 0, 0}, {1.0, 0, 0}, {-0.3, 0.95, 0}, {-0.3, -0.4, 0.85}}, {1, 2, 3}, -2.4},
    };
    for (const Case& c : cases) {
        Job job;
        testing::layOutBasis(job, c.atoms);
        std::mt19937 rng(31);
        const PackedMatrix P = closedShellDensity(job.setup.basis.orbitalTotal, 3, rng);
        // The same Q has to turn the positions and the density; turning one without the other
        // describes a different molecule.
        const Matrix3 Q = rotationAbout(c.axis, c.angle);
        std::vector<Cartesian> turned;
        for (const Cartesian& r : c.positions) turned.push_back(rotated(Q, r));
        const SigmaPiMatrix before = sigmaPiMatrix(job.setup, P, c.positions);
        const SigmaPiMatrix after = sigmaPiMatrix(job.setup, rotatedDensity(job.setup.basis, P, Q), turned);
        ASSERT_EQ(before.values.values.size(), after.values.values.size());
        // The comparison goes element by element through the packed storage, which also requires
        // the slots to keep their order.
        for (std::size_t k = 0; k < before.values.values.size(); ++k)
            EXPECT_NEAR(after.values.values[k], before.values.values[k], 1e-10) << k;
    }
}

TEST(SigmaPi, HydrogenAtomsHaveOnlyAnSSigmaSlot) {
    Job job;
    testing::layOutBasis(job, {{1, 1}, {1, 1}, {1, 1}});
    PackedMatrix P(3);
    // The elements are squared, so the sign of the second one is lost: the cells are 0.25 and
    // 0.0625.
    P(1, 0) = 0.5, P(2, 1) = -0.25;
    const SigmaPiMatrix m = sigmaPiMatrix(job.setup, P, {{0, 0, 0}, {0.74, 0, 0}, {0.74, 0.9, 0.1}});
    ASSERT_EQ(m.slots.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.slots[i].label, "S-SIGMA");
        EXPECT_EQ(m.slots[i].atom, static_cast<int>(i) + 1);
    }
    EXPECT_NEAR(m.values(1, 0), 0.25, 1e-15);
    // The middle atom is bonded to both others, and its diagonal adds 0.25 + 0.0625 = 0.3125.
    EXPECT_NEAR(m.values(1, 1), 0.25 + 0.0625, 1e-15);
}

// A molecule whose one-electron matrix between atoms is S (beta_mu + beta_nu) / 2.
void setUpOverlapModel(Job& job, PackedMatrix& trueOverlap) {
    testing::layOutBasis(job, {{8, 4}, {1, 1}, {6, 4}});
    ParameterSet& p = job.setup.parameters;
    // These values must agree with the beta list below, which repeats them orbital by orbital;
    // otherwise the overlap recovered from H would differ from trueOverlap.
    p.BETAS[8] = -32.7, p.BETAP[8] = -29.3, p.BETAS[1] = -6.2, p.BETAS[6] = -15.7, p.BETAP[6] = -7.7;
    const int n = job.setup.basis.orbitalTotal;
    std::mt19937 rng(41);
    // The elements are kept small because S must have positive eigenvalues for a real inverse
    // square root to exist; a wider range could break that.
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    trueOverlap.resize(static_cast<std::size_t>(n));
    job.state.core.H.resize(static_cast<std::size_t>(n));
    const std::vector<double> beta = {-32.7, -29.3, -29.3, -29.3, -6.2, -15.7, -7.7, -7.7, -7.7};
    const std::vector<int> atom = {0, 0, 0, 0, 1, 2, 2, 2, 2};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            if (atom[i] == atom[j]) {
                trueOverlap(i, j) = i == j ? 1.0 : 0.0;
                // Within an atom the overlap is the unit matrix, whatever the diagonal of H holds,
                // so it cannot come from dividing H by a beta.
                job.state.core.H(i, j) = i == j ? -50.0 : 0.0;
            } else {
                trueOverlap(i, j) = u(rng);
                // For oxygen s with hydrogen the mean beta is (-32.7 - 6.2) / 2 = -19.45, and
                // dividing H by it gives the overlap back. The betas are all negative, so no mean
                // is zero.
                job.state.core.H(i, j) = trueOverlap(i, j) * (beta[i] + beta[j]) / 2;
            }
        }
}

TEST(Mulliken, OverlapIsRecoveredAndGrossPopulationsSumToTheElectrons) {
    Job job;
    PackedMatrix trueS;
    setUpOverlapModel(job, trueS);
    const int n = job.setup.basis.orbitalTotal;
    const PackedMatrix S = overlapFromCoreHamiltonian(job.setup, job.state.core.H);
    // Compares the packed triangles, so the unit blocks within the atoms are checked along with
    // the random elements between them.
    for (std::size_t k = 0; k < S.values.size(); ++k) EXPECT_NEAR(S.values[k], trueS.values[k], 1e-13);

    const std::vector<double> X = inverseSquareRoot(S);  // X S X = 1
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double v = 0.0;
            // X is symmetric, so the order of its two indices does not matter in this product.
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l) v += X[static_cast<std::size_t>(k * n + i)] * S(k, l) * X[static_cast<std::size_t>(l * n + j)];
            EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-10);
        }

    std::mt19937 rng(43);
    job.state.orbitals.C = testing::randomOrthonormal(n, rng);
    // Four closed levels and no open ones, each with two electrons, give the 8 expected for the
    // gross sum.
    job.setup.basis.closedLevels = job.setup.basis.lastOpenLevel = 4;
    job.setup.basis.openOccupancy = 2.0;
    const PackedMatrix Q = mullikenPopulations(job.setup, job.state.orbitals.C, S, X);
    double gross = 0.0;
    // The gross populations stand on the diagonal of Q; their sum keeps the electron count because
    // X S X = 1 preserves the norm of the orbitals.
    for (int i = 0; i < n; ++i) gross += Q(i, i);
    EXPECT_NEAR(gross, 8.0, 1e-10);
}

// Without overlap the Mulliken populations are the diagonal of the density.
TEST(Mulliken, OrthogonalBasisLimitGivesTheDensityDiagonal) {
    Job job;
    testing::layOutBasis(job, {{1, 1}, {1, 1}, {1, 1}});
    PackedMatrix S(3);
    // The off-diagonal elements stay zero, so S and its inverse square root are both the unit
    // matrix.
    for (int i = 0; i < 3; ++i) S(i, i) = 1.0;
    std::mt19937 rng(47);
    std::vector<double> C;
    // The orbitals are taken out together with the density, so that P and Q describe the same
    // electrons.
    const PackedMatrix P = closedShellDensity(3, 1, rng, &C);
    job.setup.basis.closedLevels = job.setup.basis.lastOpenLevel = 1;
    job.setup.basis.openOccupancy = 2.0;
    const PackedMatrix Q = mullikenPopulations(job.setup, C, S, inverseSquareRoot(S));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(Q(i, i), P(i, i), 1e-12);
        // An overlap population is a density element times an overlap element, so it vanishes here
        // even where P(i, j) does not.
        for (int j = 0; j < i; ++j) EXPECT_NEAR(Q(i, j), 0.0, 1e-12);
    }
}

TEST(Mulliken, GraphicsFileHasFiveRecordsAndTheJobsMatricesStay) {
    Job job;
    // The analysis writes a graphics file, so the job is pointed at scratch files before anything
    // else happens.
    testing::useScratchFiles(job);
    PackedMatrix trueS;
    setUpOverlapModel(job, trueS);
    const int n = job.setup.basis.orbitalTotal;
    std::mt19937 rng(53);
    job.state.orbitals.C = testing::randomOrthonormal(n, rng);
    // This draws new orbitals from the generator, so P does not belong to the C set above. That
    // does no harm, as the test looks at record sizes and unchanged matrices and not at
    // populations.
    job.state.density.P = closedShellDensity(n, 4, rng);
    // The Fock matrix needs some nonzero content, so that overwriting it would show in the
    // comparison at the end.
    job.state.fock.F = job.state.density.P;
    job.setup.basis.closedLevels = job.setup.basis.lastOpenLevel = 4;
    job.setup.basis.electronCount = 8;
    job.state.geometry = {};
    for (int element : {8, 1, 6}) {
        GeometryAtom a;
        a.element = element;
        job.state.geometry.atoms.push_back(a);
    }
    job.state.geometry.atoms[1].coordinates = {0.96, 0, 0};
    // The entries are bond length, angle in radians and dihedral; 100 degrees become 1.745.
    job.state.geometry.atoms[2].coordinates = {1.4, 100 * 3.14159265358979 / 180, 0};
    job.state.geometry.atoms[1].referenceAtoms = {1, 0, 0};
    // Reference atoms count from 1 and 0 means none: carbon takes its distance from atom 1 and its
    // angle with atom 2.
    job.state.geometry.atoms[2].referenceAtoms = {1, 2, 0};
    // Copies taken before the call, to be compared with the job's matrices afterwards.
    const PackedMatrix H = job.state.core.H, P = job.state.density.P, F = job.state.fock.F;
    const std::vector<double> C = job.state.orbitals.C;

    setKeywords(job, "GRAPH");
    mullikenAnalysis(job.setup, job.state, job.io, buildCartesian(job.setup, job.state, job.io.report(), job.state.geometry));
    std::ifstream in(job.io.files.graphics, std::ios::binary);
    ASSERT_TRUE(in);
    // Sizes for 3 atoms and 9 orbitals, with 4-byte integers and 8-byte reals: 84, 24, 84, 648 and
    // 648 bytes. The last two hold a full 9 x 9 matrix each.
    const std::size_t expectedBytes[] = {3 * 4 + 9 * 8, 6 * 4, 9 * 8 + 3 * 4, 81 * 8, 81 * 8};
    for (std::size_t bytes : expectedBytes) {
        // Each record is framed as in Fortran sequential unformatted files, with its byte count
        // before and after the data.
        std::int32_t head = 0, tail = 0;
        in.read(reinterpret_cast<char*>(&head), 4);
        // The data are skipped by the stated length, so a wrong leading count would make the
        // trailing one disagree or run off the file.
        in.seekg(head, std::ios::cur);
        in.read(reinterpret_cast<char*>(&tail), 4);
        ASSERT_TRUE(in);
        EXPECT_EQ(static_cast<std::size_t>(head), bytes);
        EXPECT_EQ(tail, head);
    }
    // Nothing may follow the fifth record.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_EQ(job.io.capturedReport.str(), "");  // no population matrix without "MULLIK"
    // The values are compared exactly, without a tolerance, so the matrices must be left alone or
    // restored bit for bit.
    EXPECT_EQ(job.state.core.H.values, H.values);
    EXPECT_EQ(job.state.density.P.values, P.values);
    EXPECT_EQ(job.state.fock.F.values, F.values);
    EXPECT_EQ(job.state.orbitals.C, C);
}

}  // namespace
}  // namespace quorb
