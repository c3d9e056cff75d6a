// Core Hamiltonian assembly: invariance under rigid motions, the store
// size, the H2 closed form, the external field and the debug printout.

#include "integrals/core_hamiltonian.h"

#include <gtest/gtest.h>

#include <cmath>

#include "integrals/gaussian_overlap.h"
#include "integrals/two_electron.h"
#include "integrals_fixture.h"

namespace quorb {
namespace {

using namespace integrals_testing;

// Works on a copy of the packed values because the solver takes its input array by non-const
// argument, so H stays intact for later comparisons. The flag is false here and true in the
// fixture's SCF, which goes on to use the vectors.
std::vector<double> eigenvaluesOf(const PackedMatrix& H) {
    std::vector<double> work = H.values, values, vectors;
    diagonalize(work, static_cast<int>(H.order), false, values, vectors);
    return values;
}

// Applies Rodrigues' formula, c I + (1 - c) k k^T + s K, to each position. The axis must have unit
// length for this to be a rotation: 4/9 + 1/9 + 4/9 = 1. The vector is taken by value, so the
// caller keeps the unmoved geometry.
std::vector<Atom> movedRigidly(std::vector<Atom> atoms) {
    // Rotation by 1.1 rad about (2, -1, 2)/3, then a shift.
    const double k[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3}, c = std::cos(1.1), s = std::sin(1.1);
    // Cross-product matrix of the axis: K v = k x v. Its signs fix the sense of rotation, and one
    // wrong sign would distort the molecule instead of turning it.
    const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    for (Atom& a : atoms) {
        // Each new component needs all three old ones, so the sums go to a zeroed temporary and
        // a.position is overwritten only afterwards.
        Cartesian moved{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                moved[i] += (c * (i == j) + (1 - c) * k[i] * k[j] + s * K[i][j]) * a.position[j];
        // The same shift of 3.7, 7.4 and 11.1 A along x, y and z for each atom, so the distances
        // between atoms do not change.
        for (int i = 0; i < 3; ++i) a.position[i] = moved[i] + (i + 1) * 3.7;
    }
    return atoms;
}

// The elements of H do change when the molecule turns, because p orbitals are tied to the fixed
// axes. Eigenvalues and the core repulsion depend only on the relative positions, so these are
// what the two jobs are compared by.
TEST(IntegralsCoreHamiltonian, RigidMotionsLeaveEigenvaluesAndCoreRepulsionUnchanged) {
    struct Case {
        const char* keywords;
        const char* geometry;
    };
    // A geometry need not be the minimum of the method it is run with: ammonia's MNDO geometry
    // serves for MINDO as well, since the test only compares a molecule with its moved copy.
    const Case cases[] = {{"AM1", "geom/bromomethane.AM1.xyz"},  // Br: general overlap route
                          {"PM3", "geom/formic_acid.PM3.xyz"},
                          {"MINDO", "geom/ammonia.MNDO.xyz"},
                          {"MNDO ANALYT", "geom/iodomethane.MNDO.xyz"},
                          {"MNDO", "geom/hydrogen_chloride.MNDO.xyz"}};
    for (const Case& c : cases) {
        const auto atoms = readXyz(referencePath(c.geometry));
        Job first, second;
        prepareJob(first, c.keywords, atoms);
        prepareJob(second, c.keywords, movedRigidly(atoms));
        // The Gaussian expansions have to exist before the build, which takes its overlaps from
        // them under ANALYT. Both jobs need them, as each has its own setup.
        if (first.setup.keywords.contains("ANALYT")) {
            setupGaussians(first.setup, first.io.report());
            setupGaussians(second.setup, second.io.report());
        }
        buildCoreHamiltonian(first.setup, first.state, first.io);
        buildCoreHamiltonian(second.setup, second.state, second.io);
        const auto a = eigenvaluesOf(first.state.core.H), b = eigenvaluesOf(second.state.core.H);
        // Stops here on a size mismatch, because the loop indexes b by the size of a.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-9) << c.keywords << " " << c.geometry;
        EXPECT_NEAR(first.state.core.coreRepulsion, second.state.core.coreRepulsion, 1e-9) << c.keywords << " " << c.geometry;
        // Two repulsions that were both zero would also agree, so this check keeps the comparison
        // above from passing on empty results.
        EXPECT_GT(first.state.core.coreRepulsion, 0.0);
    }
}

TEST(IntegralsCoreHamiltonian, StoreHoldsExactlyTheIntegralsOfTheMolecule) {
    // h heavy and l light atoms: 50 h(h-1) + 10 h l + l(l-1)/2 values.
    const std::vector<Atom> atoms = {{6, {0, 0, 0}},   {8, {1.2, 0, 0}},  {1, {-0.5, 0.9, 0}}, {1, {-0.5, -0.9, 0}},
                                     {17, {0, 0, 1.8}}, {1, {2.0, 0.5, 0}}, {104, {5, 5, 5}}};
    Job job;
    prepareJob(job, "AM1", atoms);
    buildCoreHamiltonian(job.setup, job.state, job.io);
    // Carbon, oxygen and chlorine are the heavy atoms, and element 104 counts in neither group
    // because it has no orbitals. The formula gives 50*3*2 + 10*3*3 + 3*2/2 = 300 + 90 + 3 = 393
    // values.
    const std::size_t h = 3, l = 3;
    EXPECT_EQ(job.state.twoElectron.values.size(), 50 * h * (h - 1) + 10 * h * l + l * (l - 1) / 2);
    EXPECT_EQ(job.state.twoElectron.values.size(),
              twoElectronIntegralCount(job.setup.basis, job.state.translations.count > 0));

    Job mindo;
    prepareJob(mindo, "MINDO", atoms);
    buildCoreHamiltonian(mindo.setup, mindo.state, mindo.io);
    // MINDO keeps a single value per atom pair whatever the orbitals, and here element 104 does
    // count: 7*6/2 = 21.
    EXPECT_EQ(mindo.state.twoElectron.values.size(), atoms.size() * (atoms.size() - 1) / 2);

    // With a translation vector an atom also interacts with its own images, so the self pairs C-C
    // and H-H get entries. Coulomb and exchange values are then stored in separate arrays of equal
    // length, 100 + 10 + 1 = 111.
    Job polymer;
    prepareJob(polymer, "MNDO", {{6, {0, 0, 0}}, {1, {0.6, 0.9, 0}}});
    polymer.state.translations.count = 1;
    polymer.state.translations.vectors[0] = {7.5, 0, 0};
    buildCoreHamiltonian(polymer.setup, polymer.state, polymer.io);
    EXPECT_EQ(polymer.state.twoElectron.coulombValues.size(), 100u + 10u + 1u);  // C-C, H-C, H-H with self pairs
    EXPECT_EQ(polymer.state.twoElectron.exchangeValues.size(), 111u);
    // The first 100 entries belong to the carbon self pair, whose exchange part has to be exactly
    // zero.
    for (int k = 0; k < 100; ++k) EXPECT_EQ(polymer.state.twoElectron.exchangeValues[k], 0.0f);
}

// The resonance integrals of a pair alone are the off-diagonal block of the
// pair in H: nothing else reaches those elements.  Capped bonds keep their
// resonance only within 1.8 A.
TEST(IntegralsCoreHamiltonian, ResonanceBlockOfEachPairIsItsBlockOfH) {
    struct Case {
        const char* keywords;
        std::vector<Atom> atoms;
        // Defaults to zero, so only the row that names a count is periodic.
        int translations = 0;
    };
    // In the PM3 row the two atoms of element 102 lie 1.1 A and about 1.96 A from carbon, on
    // either side of the 1.8 A limit. The hydrogen is about 1.77 A from the nearer one, just
    // inside it.
    const Case cases[] = {
        {"AM1", readXyz(referencePath("geom/bromomethane.AM1.xyz"))},  // Br: four orbitals, n = 4
        {"MINDO", readXyz(referencePath("geom/ammonia.MNDO.xyz"))},
        {"MNDO ANALYT", readXyz(referencePath("geom/iodomethane.MNDO.xyz"))},
        {"PM3", {{6, {0, 0, 0}}, {102, {1.1, 0, 0}}, {102, {-0.4, 1.9, 0.3}}, {1, {-0.4, -0.9, 0.3}}}},
        {"MNDO", {{6, {0, 0, 0}}, {1, {0.6, 0.9, 0}}}, 1},
    };
    for (const Case& c : cases) {
        Job job;
        prepareJob(job, c.keywords, c.atoms);
        // The count decides whether the job is periodic. It is set after prepareJob and before the
        // build, which has to see the same translations as the later resonanceBlock calls.
        job.state.translations.count = c.translations;
        job.state.translations.vectors[0] = {7.5, 0, 0};
        if (job.setup.keywords.contains("ANALYT")) setupGaussians(job.setup, job.io.report());
        buildCoreHamiltonian(job.setup, job.state, job.io);
        const MoleculeBasis& b = job.setup.basis;
        for (int i = 0; i < b.realAtomCount; ++i)
            for (int j = 0; j < i; ++j) {
                const Cartesian &xi = job.state.coordinates[i], &xj = job.state.coordinates[j];
                // Atom i is passed first, so mu runs over its orbitals and nu over those of j.
                // Swapping elements or positions here would transpose the block relative to H.
                const PairOverlapBlock block =
                    resonanceBlock(job.setup, job.state.translations, b.atomElement[i], b.atomElement[j], xi, xj);
                const double R = std::sqrt(std::pow(xi[0] - xj[0], 2) + std::pow(xi[1] - xj[1], 2) +
                                           std::pow(xi[2] - xj[2], 2));
                const bool cappedAway = (b.atomElement[i] == 102 || b.atomElement[j] == 102) && R > 1.8;
                // Stays zero when an atom has no orbitals, since the loops below then do nothing.
                double largest = 0.0;
                for (int mu = 0; mu < b.orbitalCountOf(i); ++mu)
                    for (int nu = 0; nu < b.orbitalCountOf(j); ++nu) {
                        // Compared for exact equality, so even a tiny contribution added to this
                        // block from elsewhere in the build would show.
                        EXPECT_EQ(block(mu, nu), job.state.core.H(b.firstOrbital[i] + mu, b.firstOrbital[j] + nu))
                            << c.keywords << " atoms " << i << ", " << j;
                        largest = std::max(largest, std::abs(block(mu, nu)));
                    }
                // Equality alone would also hold for two blocks of zeros. Capped pairs beyond 1.8
                // A must therefore be exactly zero, while other pairs closer than 2.0 A must have
                // at least one element above 0.1. Longer uncapped pairs are checked for equality
                // only.
                if (cappedAway) {
                    EXPECT_EQ(largest, 0.0) << c.keywords << " atoms " << i << ", " << j;
                } else if (R < 2.0) {
                    EXPECT_GT(largest, 0.1) << c.keywords << " atoms " << i << ", " << j;
                }
            }
    }
}

// H2: two equal diagonal elements USS minus the other core's attraction, one
// resonance element S * BETAS with the 1s-1s overlap e^-p (1 + p + p^2/3),
// and a core repulsion gamma (1 + 2 e^(-alpha R)).
TEST(IntegralsCoreHamiltonian, HydrogenMoleculeInClosedForm) {
    Job job;
    const double R = 0.74;
    prepareJob(job, "MNDO", {{1, {0, 0, 0}}, {1, {0, 0, R}}});
    buildCoreHamiltonian(job.setup, job.state, job.io);
    const ParameterSet& p = job.setup.parameters;
    // Two hydrogens give one stored integral, and at() throws if the store is empty. The later
    // checks use this stored value rather than the formula, so they can hold to 1e-12 although
    // gamma itself is only checked to 2e-3.
    const double gamma = job.state.twoElectron.values.at(0);
    EXPECT_NEAR(gamma, 14.399 / std::sqrt(R * R + std::pow(14.399 / p.GSS[1], 2)), 2e-3);  // e^2 / sqrt(R^2 + (e^2/GSS)^2)
    // The exponent is in inverse bohr, so R is converted from A first; the exponential in the core
    // repulsion below takes R in A.
    const double x = p.ZS[1] * R / bohrAngstrom;
    const double S = std::exp(-x) * (1 + x + x * x / 3);
    // The other core has charge 1, so its attraction is simply -gamma. By symmetry both atoms have
    // the same diagonal element.
    EXPECT_NEAR(job.state.core.H(0, 0), p.USS[1] - gamma, 1e-12);
    EXPECT_NEAR(job.state.core.H(1, 1), p.USS[1] - gamma, 1e-12);
    // The resonance factor is the mean of the two atoms' BETAS, which for equal atoms is BETAS
    // itself.
    EXPECT_NEAR(job.state.core.H(1, 0), S * p.BETAS[1], 1e-12);
    EXPECT_NEAR(job.state.core.coreRepulsion, gamma * (1 + 2 * std::exp(-p.ALP[1] * R)), 1e-12);
}

TEST(IntegralsCoreHamiltonian, CoreRepulsionForms) {
    Job job;
    // No atoms are needed: the job serves only to activate the AM1 parameters, and
    // pairCoreRepulsion is called directly.
    prepareJob(job, "AM1", {});
    const ParameterSet& p = job.setup.parameters;
    const IntegralAtom H = integralAtom(p, 1), O = integralAtom(p, 8), C = integralAtom(p, 6);
    const IntegralMethod mndo{false, false, false}, am1{false, true, true};
    // gamma is an input of pairCoreRepulsion, so any value will do to test the form. With core
    // charges 6 and 1 the prefactor here is 6 * 11 = 66.
    const double R = 0.97, gamma = 11.0;
    // O-H: the oxygen term becomes R e^(-alpha R).
    EXPECT_NEAR(pairCoreRepulsion(mndo, p, O, H, R, gamma),
                6 * gamma * (1 + R * std::exp(-p.ALP[8] * R) + std::exp(-p.ALP[1] * R)), 1e-12);
    // Far apart the cores repel as point charges.
    const double far = 40.0;
    // At this distance the exponentials have died out and the integral is close to e^2/R. The
    // expected repulsion is 4 * 6 * 14.399 / 40, about 8.64 eV, checked to one part in a thousand.
    const double farGamma = localIntegrals(C, O, far).LI[0];
    EXPECT_NEAR(pairCoreRepulsion(am1, p, C, O, far, farGamma), 24 * 14.399 / far, 1e-3 * 24 * 14.399 / far);
    // AM1 boron takes its Gaussian set from the partner: B-H differs from B-B.
    IntegralAtom B = integralAtom(p, 5);
    // Set before B2 is copied, so that both borons carry the same charge.
    B.coreCharge = 3;
    IntegralAtom B2 = B, Hx = H;
    Hx.coreCharge = 3;  // same charges, so only the Gaussian sets differ
    Hx.alpha = B.alpha;
    // Hx still identifies itself as hydrogen but has boron's charge and alpha. The energies can
    // then differ only through the choice of Gaussian set. The MNDO line that follows is the
    // control: without Gaussians the two pairs must agree exactly.
    EXPECT_NE(pairCoreRepulsion(am1, p, B, Hx, 1.2, gamma), pairCoreRepulsion(am1, p, B, B2, 1.2, gamma));
    EXPECT_EQ(pairCoreRepulsion(mndo, p, B, Hx, 1.2, gamma), pairCoreRepulsion(mndo, p, B, B2, 1.2, gamma));
}

TEST(IntegralsCoreHamiltonian, ExternalFieldShiftsAndCouplesTheOrbitals) {
    const auto atoms = readXyz(referencePath("geom/formaldehyde.AM1.xyz"));
    Job plain, zero, field;
    prepareJob(plain, "AM1", atoms);
    prepareJob(zero, "AM1", atoms);
    prepareJob(field, "AM1", atoms);
    const std::array<double, 3> E{0.001, -0.002, 0.0005};
    // The field must be in place before the build, which is where it enters H.
    field.state.core.externalField = E;
    buildCoreHamiltonian(plain.setup, plain.state, plain.io);
    buildCoreHamiltonian(zero.setup, zero.state, zero.io);
    buildCoreHamiltonian(field.setup, field.state, field.io);
    EXPECT_EQ(plain.state.core.H.values, zero.state.core.H.values);
    // Each check takes the difference from the field-free matrix, so all other terms cancel and
    // only the field part is left.
    for (int a = 0; a < field.setup.basis.realAtomCount; ++a) {
        const Cartesian& x = field.state.coordinates[a];
        // The potential at the nucleus moves all orbitals of an atom alike. An atom at (1, 0, 0) A
        // would shift by -51.4257 * 0.001, about -0.0514 eV. The result depends on where the
        // molecule lies relative to the origin.
        const double shift = -51.4257 * (E[0] * x[0] + E[1] * x[1] + E[2] * x[2]);
        const int first = field.setup.basis.firstOrbital[a];
        // lastOrbital is inclusive, hence the <= in the loop.
        for (int mu = first; mu <= field.setup.basis.lastOrbital[a]; ++mu)
            EXPECT_NEAR(field.state.core.H(mu, mu) - plain.state.core.H(mu, mu), shift, 1e-12);
        // Only an atom with both s and p orbitals has this dipole, so hydrogen is passed over. The
        // p orbitals follow s in the order x, y, z, which lets k index both the orbital and the
        // field component.
        if (field.setup.basis.orbitalCountOf(a) == 4)
            for (int k = 0; k < 3; ++k) {
                // The s-p dipole DD (bohr) in the field: -E.d.
                const double coupling = -field.setup.parameters.DD[field.setup.basis.atomElement[a]] * 0.529177 * E[k] * 51.4257;
                EXPECT_NEAR(field.state.core.H(first + 1 + k, first) - plain.state.core.H(first + 1 + k, first), coupling, 1e-12);
            }
    }
}

TEST(IntegralsCoreHamiltonian, DebugPrintoutShowsTheMatrixAndAtMost400Integrals) {
    const auto atoms = readXyz(referencePath("geom/benzene.MNDO.xyz"));
    Job job;
    prepareJob(job, "MNDO HCORE", atoms);
    buildCoreHamiltonian(job.setup, job.state, job.io);
    // Makes sure the limit is really put to use: six carbons and six hydrogens give 50*6*5 +
    // 10*6*6 + 6*5/2 = 1875 integrals.
    ASSERT_GT(job.state.twoElectron.values.size(), 400u);
    const std::string report = job.io.capturedReport.str();
    EXPECT_NE(report.find("ONE-ELECTRON MATRIX FROM HCORE"), std::string::npos);
    const auto start = report.find("TWO-ELECTRON MATRIX IN HCORE");
    // Has to be an ASSERT, because substr throws when given npos as its start.
    ASSERT_NE(start, std::string::npos);
    // The matrix itself, labelled by orbital, stands between the two headings.
    EXPECT_NE(report.substr(0, start).find(" PZ  C"), std::string::npos);
    // 40 records of 10 values follow the heading and its blank record.
    std::istringstream lines(report.substr(start));
    std::string line;
    int records = 0;
    // Drops the heading. The loop then counts each line that is not blank up to the end of the
    // report, so anything printed after the integrals would upset the count.
    std::getline(lines, line);
    while (std::getline(lines, line))
        if (line.find_first_not_of(' ') != std::string::npos) ++records;
    EXPECT_EQ(records, 40);
}

}  // namespace
}  // namespace quorb
