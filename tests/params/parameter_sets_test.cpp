// The carried parameter sets, their derived values and their activation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "params/parameter_sets.h"
#include "support/deck_job.h"

namespace quorb {
namespace {

using testing::setKeywords;

// Collects the slots whose reference line passes referenceLineAvailable, so the tests below visit
// the elements a set carries rather than a fixed range. Slot 0 is skipped because the tables are
// indexed directly by element number.
std::set<int> availableElements(const ReferenceLineTable& lines) {
    std::set<int> elements;
    for (int z = 1; z < elementSlots; ++z) {
        if (referenceLineAvailable(lines[static_cast<std::size_t>(z)])) elements.insert(z);
    }
    return elements;
}

// Electronic energy of the isolated sp atom in its Hund's-rule ground
// state, counted pair by pair over spin orbitals: s filled first, then
// the p orbitals singly with parallel spins before any is doubled.
double hundGroundStateEnergy(const ParameterSet& p, int z) {
    const auto e = static_cast<std::size_t>(z);
    const int valence = static_cast<int>(p.coreCharge[e]);
    struct SpinOrbital {
        int orbital;  // 0 s, 1..3 p
        bool up;
    };
    std::vector<SpinOrbital> electrons;
    // The first s electron has spin up and the second spin down. With a valence of 1 the min stops
    // after one electron, and the p loop below does not run at all.
    for (int k = 0; k < std::min(valence, 2); ++k) electrons.push_back({0, k == 0});
    // k % 3 walks over the three p orbitals and k < 3 gives the first round spin up. A core charge
    // of 6 leaves four p electrons: orbitals 1, 2 and 3 up, then orbital 1 down.
    for (int k = 0; k < valence - 2; ++k) electrons.push_back({1 + k % 3, k < 3});

    // Exchange integral between two different p orbitals, taken from the two tabulated p integrals
    // because the set has no entry of its own for it here.
    const double hpp = 0.5 * (p.GPP[e] - p.GP2[e]);
    double energy = 0.0;
    for (std::size_t a = 0; a < electrons.size(); ++a) {
        const SpinOrbital& i = electrons[a];
        energy += i.orbital == 0 ? p.USS[e] : p.UPP[e];
        // b stays below a, so each pair is counted once. For carbon, with two s and two parallel p
        // electrons, the loops give 2 USS + 2 UPP + GSS + 4 GSP - 2 HSP + GP2 - hpp.
        for (std::size_t b = 0; b < a; ++b) {
            const SpinOrbital& j = electrons[b];
            const bool parallel = i.up == j.up;
            // Two electrons in one orbital have opposite spins by the way the list was filled, so
            // this branch has no exchange term.
            if (i.orbital == j.orbital) {
                energy += i.orbital == 0 ? p.GSS[e] : p.GPP[e];
            } else if (i.orbital == 0 || j.orbital == 0) {
                // Exchange lowers the energy only between parallel spins, here and in the p-p
                // branch below.
                energy += p.GSP[e] - (parallel ? p.HSP[e] : 0.0);
            } else {
                energy += p.GP2[e] - (parallel ? hpp : 0.0);
            }
        }
    }
    return energy;
}

struct IsolatedAtomCase {
    const char* keywords;
    int element;
    double eisol;  // eV
};

TEST(ParameterSets, IsolatedAtomEnergiesOfTheActiveMethod) {
    // Reference energies are given to six decimals, which is why the comparison below allows 1e-6.
    // The hydrogen value is simply USS, since one electron has no partner to repel.
    const std::array<IsolatedAtomCase, 9> cases = {{
        {"", 1, -11.906276},
        {"", 6, -120.500606},
        {"", 7, -202.566201},
        {"", 8, -317.868506},
        {"AM1", 6, -120.815794},
        {"AM1", 8, -316.099520},
        {"PM3", 6, -111.229917},
        {"PM3", 7, -157.613776},
        {"PM3", 8, -289.342206},
    }};
    for (const IsolatedAtomCase& c : cases) {
        // A fresh job for each case keeps the tables activated by one method from reaching the
        // next.
        Job job;
        setKeywords(job, c.keywords);
        activateParameters(job.setup, job.io.report());
        EXPECT_NEAR(job.setup.parameters.EISOL[static_cast<std::size_t>(c.element)], c.eisol, 1e-6)
            << "'" << c.keywords << "' element " << c.element;
    }
}

// Every sp element of the three sets: the tabulated energy equals the
// ground-state energy counted from its electron configuration.
TEST(ParameterSets, IsolatedAtomEnergiesFollowTheGroundStateConfiguration) {
    const ParameterSources sources = builtInParameterSources();
    // The pointers refer to members of the local sources object, which therefore has to outlive
    // the loop. The MINDO/3 tables are not part of this check.
    for (const ParameterSet* set : {&sources.mndo, &sources.initial, &sources.pm3}) {
        for (int z : availableElements(set->referenceLines)) {
            // The electron count above knows one s and three p orbitals, so elements with more
            // than four orbitals cannot be checked with it. Slots above 98 are left out as well.
            if (z > 98 || set->orbitalCount[static_cast<std::size_t>(z)] > 4) continue;
            EXPECT_NEAR(set->EISOL[static_cast<std::size_t>(z)], hundGroundStateEnergy(*set, z), 1e-9)
                << "method " << static_cast<int>(set->method) << " element " << z;
        }
    }
}

// Integral over r of r^power times two normalised Slater radial functions
// of principal quantum number n (power 2 is their overlap), by Simpson's rule.
double slaterRadialIntegral(int n, double zetaA, double zetaB, int power) {
    // Normalisation factor (2 zeta)^(n + 1/2) / sqrt((2n)!), with tgamma(2n + 1) standing for the
    // factorial. For n = 2 the divisor is sqrt(24).
    auto norm = [n](double zeta) { return std::pow(2.0 * zeta, n + 0.5) / std::sqrt(std::tgamma(2.0 * n + 1.0)); };
    // At this radius the exponential has fallen to exp(-80), so cutting the integral off here
    // loses nothing that the tolerances could see. Scaling by the exponents keeps the same
    // relative step for tight and diffuse orbitals.
    const double upper = 80.0 / (zetaA + zetaB);
    // Simpson's rule needs an even number of steps, otherwise the weights below do not end in 4,
    // 1.
    const int steps = 20000;
    const double h = upper / steps;
    double sum = 0.0;
    for (int k = 0; k <= steps; ++k) {
        const double r = k * h;
        // Each radial function brings r^(n-1), hence 2n - 2. The volume element r^2 is not added
        // here but must be part of power, so power 3 means one factor of r between the orbitals.
        const double f = std::pow(r, 2 * n - 2 + power) * std::exp(-(zetaA + zetaB) * r);
        sum += f * (k == 0 || k == steps ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0));
    }
    return norm(zetaA) * norm(zetaB) * sum * h / 3.0;
}

struct PointCharge {
    double q, x, y, z;
};

// Interaction in eV of two copies of a point-charge distribution on the
// same centre, each charge screened by rho (bohr).
double selfInteractionEv(const std::vector<PointCharge>& charges, double rho) {
    double sum = 0.0;
    for (const PointCharge& a : charges) {
        // The sum runs over all ordered pairs, including a charge with its own copy, because the
        // two distributions are separate but share a centre.
        for (const PointCharge& b : charges) {
            const double d2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
            // At zero distance the root is 2 rho, so rho must not be zero. A single unit charge
            // with rho = 0.5 / AM contributes exactly AM.
            sum += a.q * b.q / std::sqrt(d2 + 4.0 * rho * rho);
        }
    }
    // Turns the sum, in units of squared charge per bohr, into eV. Line up any change with the
    // factor used for AM in the hydrogen test.
    return 27.21 * sum;
}

// Period of the element, by the atomic number that closes each shell: 6 gives 2, 17 gives 3, 35
// gives 4 and 53 gives 5. Everything above 54 gives 6, which is wrong for slot 102, but callers
// reach this only for slots with four orbitals.
int principalQuantumNumberOf(int z) { return z <= 2 ? 1 : z <= 10 ? 2 : z <= 18 ? 3 : z <= 36 ? 4 : z <= 54 ? 5 : 6; }

// The multipole model: the charge separations are the dipole length and
// the second moment of the Slater orbitals, and the additive terms make
// the point-charge integrals at zero separation equal the one-centre
// values GSS, HSP and (GPP - GP2)/2.
TEST(ParameterSets, MultipoleModelReproducesOneCentreIntegrals) {
    const ParameterSources sources = builtInParameterSources();
    for (const ParameterSet* set : {&sources.mndo, &sources.initial, &sources.pm3}) {
        for (int z : availableElements(set->referenceLines)) {
            const auto e = static_cast<std::size_t>(z);
            // Adds the method and element to every failure message inside this pass, since the
            // comparisons below do not name them.
            SCOPED_TRACE(::testing::Message() << "method " << static_cast<int>(set->method) << " element " << z);
            // The monopole is one unit charge, so its self-interaction must give back GSS.
            EXPECT_NEAR(selfInteractionEv({{1.0, 0, 0, 0}}, 0.5 / set->AM[e]), set->GSS[e], 1e-6);
            // Dipole and quadrupole terms need p orbitals, so one-orbital slots such as hydrogen
            // end with the monopole check.
            if (set->orbitalCount[e] != 4) continue;
            const int n = principalQuantumNumberOf(z);
            // A normalised function overlaps itself to one. This tests the integration and the
            // quantum number before the same routine is used as a reference for DD and QQ.
            EXPECT_NEAR(slaterRadialIntegral(n, set->ZP[e], set->ZP[e], 2), 1.0, 1e-12);
            // <s|z|pz> = (1/sqrt 3) * integral of R_s R_p r^3.
            const double dipole = slaterRadialIntegral(n, set->ZS[e], set->ZP[e], 3) / std::sqrt(3.0);
            EXPECT_NEAR(set->DD[e], dipole, 1e-9);
            const double secondMoment = slaterRadialIntegral(n, set->ZP[e], set->ZP[e], 4);
            // The squared separation is one fifth of the mean r^2 of the p orbital. The squares
            // are compared, so the sign of QQ is not tested.
            EXPECT_NEAR(set->QQ[e] * set->QQ[e], secondMoment / 5.0, 1e-9);

            const double d = set->DD[e];
            // Half charges of opposite sign at +d and -d along z represent the s-p charge
            // distribution. Their separation is therefore 2d, not d.
            const std::vector<PointCharge> dipoleCharges = {{0.5, 0, 0, d}, {-0.5, 0, 0, -d}};
            EXPECT_NEAR(selfInteractionEv(dipoleCharges, 0.5 / set->AD[e]), set->HSP[e], 1e-6);

            const double q = set->QQ[e];
            // Four quarter charges sit at the corners of a square in the xy plane, with equal
            // signs on opposite corners, so both the total charge and the dipole vanish.
            const std::vector<PointCharge> quadrupole = {
                {0.25, q, q, 0}, {0.25, -q, -q, 0}, {-0.25, q, -q, 0}, {-0.25, -q, q, 0}};
            // The p-p exchange integral has a floor of 0.1 eV. A difference GPP - GP2 of 0.1 would
            // give 0.05 and is raised to 0.1 before AQ is fitted to it.
            const double hpp = std::max(0.5 * (set->GPP[e] - set->GP2[e]), 0.1);
            EXPECT_NEAR(selfInteractionEv(quadrupole, 0.5 / set->AQ[e]), hpp, 1e-6);
        }
    }
}

TEST(ParameterSets, HydrogenHasMonopoleTermsOnly) {
    const ParameterSources sources = builtInParameterSources();
    for (const ParameterSet* set : {&sources.mndo, &sources.initial, &sources.pm3}) {
        // One electron has no pair terms, so the isolated-atom energy is the one-electron energy
        // itself.
        EXPECT_EQ(set->EISOL[1], set->USS[1]);
        EXPECT_DOUBLE_EQ(set->AM[1], set->GSS[1] / 27.21);
        // Without p orbitals the dipole and quadrupole additive terms repeat the monopole term
        // instead of being zero, while both separations are zero.
        EXPECT_EQ(set->AD[1], set->AM[1]);
        EXPECT_EQ(set->AQ[1], set->AM[1]);
        EXPECT_EQ(set->DD[1], 0.0);
        EXPECT_EQ(set->QQ[1], 0.0);
    }
}

TEST(ParameterSets, DerivationRaisesSmallExponentAndExchangeIntegral) {
    ParameterSet set = builtInParameterSources().mndo;
    // Both values lie below the limits that deriveParameters applies. It writes the raised values
    // back into the set, so 0.1 becomes 0.3 and 0 becomes 1.0e-7, and callers see changed inputs
    // as well as new derived values.
    set.ZP[6] = 0.1;
    set.HSP[6] = 0.0;
    deriveParameters(set, 6);
    EXPECT_EQ(set.ZP[6], 0.3);
    EXPECT_EQ(set.HSP[6], 1.0e-7);
    // The additive terms for the dipole and quadrupole have to come out as finite numbers even
    // from these inputs.
    EXPECT_TRUE(std::isfinite(set.AD[6]));
    EXPECT_TRUE(std::isfinite(set.AQ[6]));
}

// Wrapping the list in a function call keeps its commas inside parentheses. A bare braced set
// would be split into several macro arguments by EXPECT_EQ.
std::set<int> elementSet(std::initializer_list<int> elements) { return elements; }

// Elements with a reference line per method: the published coverage minus
// the sets not carried (MNDO Na, K, Cr and the 1978 slots 90, 91; AM1 B,
// and those AM1 borrows from the missing MNDO sets).
TEST(ParameterSets, ReferenceLinesCoverThePublishedElements) {
    const ParameterSources sources = builtInParameterSources();
    EXPECT_EQ(availableElements(sources.mndo.referenceLines),
              elementSet({1, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 30, 32, 35, 50, 53, 80, 82, 102}));
    EXPECT_EQ(availableElements(sources.initial.referenceLines),
              elementSet({1, 3, 4, 6, 7, 8, 9, 13, 14, 15, 16, 17, 30, 35, 53, 102}));
    EXPECT_EQ(availableElements(sources.pm3.referenceLines),
              elementSet({1, 6, 7, 8, 9, 13, 14, 15, 16, 17, 35, 53, 102}));
    EXPECT_EQ(availableElements(sources.mindo3.referenceLines), elementSet({1, 5, 6, 7, 8, 9, 14, 15, 16, 17}));

    std::set<int> am1FromMndo;
    for (int z : availableElements(sources.initial.referenceLines)) {
        // A reference line in the AM1 set that mentions MNDO marks values borrowed from that
        // method, so the text alone tells which elements are not true AM1.
        if (sources.initial.referenceLines[static_cast<std::size_t>(z)].find("MNDO") != std::string::npos)
            am1FromMndo.insert(z);
    }
    EXPECT_EQ(am1FromMndo, elementSet({3, 4, 13, 15, 16}));
    // Spot checks that borrowed elements carry the same numbers, both for a tabulated value
    // (lithium) and for the isolated-atom energy (sulfur).
    EXPECT_EQ(sources.initial.USS[3], sources.mndo.USS[3]);
    EXPECT_EQ(sources.initial.EISOL[16], sources.mndo.EISOL[16]);

    const std::string carbon = sources.initial.referenceLines[6];
    // Reference lines have a fixed width of 80 characters, and the element symbol and method stand
    // at fixed places in them.
    EXPECT_EQ(carbon.size(), 80u);
    EXPECT_EQ(carbon.substr(0, 11), "  C: (AM1):");
    EXPECT_NE(carbon.find("J. AM. CHEM. SOC. 107, 3902 (1985)"), std::string::npos);
    EXPECT_EQ(sources.mndo.referenceLines[17].substr(0, 12), " Cl: (MNDO):");
    // A slot without parameters, here sodium, holds 80 null characters and not blanks, so a test
    // for an empty or blank string would not recognise it.
    EXPECT_EQ(sources.mndo.referenceLines[11], std::string(80, '\0'));
}

TEST(ParameterSets, ElementDataCommonToAllMethods) {
    const ParameterSet set = builtInParameterSources().initial;
    struct Range {
        int first, last, orbitals;
    };
    // The first 17 ranges cover slots 1 to 107 without a gap. The last five repeat single elements
    // that lie inside those ranges.
    const std::array<Range, 22> orbitals = {{{1, 2, 1},     {3, 10, 4},    {11, 11, 0},   {12, 18, 4},
                                             {19, 19, 0},   {20, 20, 4},   {21, 29, 9},   {30, 38, 4},
                                             {39, 47, 9},   {48, 54, 4},   {55, 56, 2},   {57, 70, 8},
                                             {71, 79, 9},   {80, 86, 4},   {87, 101, 0},  {102, 102, 1},
                                             {103, 107, 0}, {6, 6, 4},     {26, 26, 9},   {35, 35, 4},
                                             {53, 53, 4},   {82, 82, 4}}};
    for (const Range& r : orbitals) {
        for (int z = r.first; z <= r.last; ++z) EXPECT_EQ(set.orbitalCount[static_cast<std::size_t>(z)], r.orbitals) << z;
    }
    EXPECT_EQ(set.coreCharge[1], 1.0);
    EXPECT_EQ(set.coreCharge[6], 4.0);
    EXPECT_EQ(set.coreCharge[7], 5.0);
    EXPECT_EQ(set.coreCharge[8], 6.0);
    EXPECT_EQ(set.coreCharge[16], 6.0);
    EXPECT_EQ(set.coreCharge[102], 1.0);
    EXPECT_EQ(set.coreCharge[103], 2.0);  // "++"
    EXPECT_EQ(set.coreCharge[106], -1.0);  // "-"
    EXPECT_EQ(set.atomHeat[6], 170.89);
    EXPECT_EQ(set.atomicMassTable[8], 15.9994);
    for (int z = 99; z <= 107; ++z) {
        // Of the slots above 98 only 102 has a mass, and it is hydrogen's.
        EXPECT_EQ(set.atomicMassTable[static_cast<std::size_t>(z)], z == 102 ? set.atomicMassTable[1] : 0.0) << z;
    }
    // The pair tables are flat arrays, and mindoPairIndex turns two element numbers into a
    // position in them.
    EXPECT_EQ(set.mindoPairResonance[static_cast<std::size_t>(mindoPairIndex(1, 1))], 0.244770);
    EXPECT_EQ(set.mindoPairExponent[static_cast<std::size_t>(mindoPairIndex(1, 1))], 1.489450);
    EXPECT_EQ(set.mindoPairResonance[static_cast<std::size_t>(mindoPairIndex(17, 6))], 0.315480);
    EXPECT_EQ(set.mindoGamma[6], 10.833);
    EXPECT_EQ(set.FN1[1][0], 0.122796);
    EXPECT_EQ(set.FN3[8][0], 0.847918);
}

TEST(ParameterSets, CappedBondAtomIsTheMethodsHydrogen) {
    for (const char* keywords : {"", "AM1", "PM3"}) {
        Job job;
        setKeywords(job, keywords);
        activateParameters(job.setup, job.io.report());
        const ParameterSet& p = job.setup.parameters;
        // Slot 102 has to follow hydrogen in the active method, not in one fixed set. The
        // comparisons are exact, so changing hydrogen's values alone makes this fail.
        EXPECT_EQ(p.USS[102], p.USS[1]) << keywords;
        EXPECT_EQ(p.ZS[102], p.ZS[1]);
        EXPECT_EQ(p.BETAS[102], p.BETAS[1]);
        EXPECT_EQ(p.EISOL[102], p.EISOL[1]);
        EXPECT_EQ(p.AM[102], p.AM[1]);
        EXPECT_EQ(p.FN1[102], p.FN1[1]);
        EXPECT_TRUE(referenceLineAvailable(p.referenceLines[102]));
    }
}

struct ActivationCase {
    const char* keywords;
    Hamiltonian method;
    double hydrogenUSS, oxygenZS, carbonUSS, carbonZP, carbonGSS;
};

TEST(ParameterSets, ActivationChoosesTheRequestedMethod) {
    // Hydrogen's USS differs between all four methods, so it alone tells which set was loaded.
    // Carbon's GSS is 12.23 in every row but PM3's and separates only that method.
    const std::array<ActivationCase, 5> cases = {{
        {"", Hamiltonian::mndo, -11.906276, 2.699905, -52.279745, 1.787537, 12.23},
        {"MNDO", Hamiltonian::mndo, -11.906276, 2.699905, -52.279745, 1.787537, 12.23},
        {"AM1", Hamiltonian::am1, -11.396427, 3.108032, -52.028658, 1.685116, 12.23},
        {"PM3", Hamiltonian::pm3, -13.073321, 3.796544, -47.270320, 1.842345, 11.200708},
        {"MINDO/3", Hamiltonian::mindo3, -12.505, 3.640575, -51.79, 1.709645, 12.23},
    }};
    for (const ActivationCase& c : cases) {
        Job job;
        setKeywords(job, c.keywords);
        activateParameters(job.setup, job.io.report());
        const ParameterSet& p = job.setup.parameters;
        SCOPED_TRACE(c.keywords);
        EXPECT_EQ(p.method, c.method);
        EXPECT_NEAR(p.USS[1], c.hydrogenUSS, 1e-9);
        EXPECT_NEAR(p.ZS[8], c.oxygenZS, 1e-9);
        EXPECT_NEAR(p.USS[6], c.carbonUSS, 1e-9);
        EXPECT_NEAR(p.ZP[6], c.carbonZP, 1e-9);
        EXPECT_NEAR(p.GSS[6], c.carbonGSS, 1e-9);
    }
}

TEST(ParameterSets, Pm3BringsItsTwoGaussiansPerElement) {
    Job job;
    setKeywords(job, "PM3");
    activateParameters(job.setup, job.io.report());
    for (int z : {1, 6, 7, 8}) {
        const auto& fn1 = job.setup.parameters.FN1[static_cast<std::size_t>(z)];
        EXPECT_NE(fn1[0], 0.0) << z;
        EXPECT_NE(fn1[1], 0.0) << z;
        // A new job already holds the initial set's tables, so a Gaussian left over from them in
        // the third place or later would show up here.
        EXPECT_TRUE(std::all_of(fn1.begin() + 2, fn1.end(), [](double v) { return v == 0.0; })) << z;
    }
    EXPECT_NEAR(job.setup.parameters.FN1[8][0], -1.131128, 1e-12);
    EXPECT_NEAR(job.setup.parameters.FN3[1][1], 1.570189, 1e-12);
}

TEST(ParameterSets, MindoOverlaysOnlyItsOwnTables) {
    // Serves as the baseline: no keywords are set, and the checks below compare its tables with
    // those of the MINDO/3 job.
    Job mndo;
    activateParameters(mndo.setup, mndo.io.report());
    Job mindo;
    setKeywords(mindo, "MINDO/3");
    activateParameters(mindo.setup, mindo.io.report());
    const ParameterSet& p = mindo.setup.parameters;
    EXPECT_EQ(p.EISOL[6], -119.47);
    EXPECT_EQ(p.atomHeat[9], 18.86);
    // HSP, BETAS and DD keep the baseline values even for elements that MINDO/3 covers. USS
    // changes only for covered elements, so helium's stays as it was.
    EXPECT_EQ(p.HSP[8], mndo.setup.parameters.HSP[8]);
    EXPECT_EQ(p.BETAS[7], mndo.setup.parameters.BETAS[7]);
    EXPECT_EQ(p.DD[6], mndo.setup.parameters.DD[6]);
    EXPECT_EQ(p.USS[2], mndo.setup.parameters.USS[2]);
    EXPECT_EQ(p.referenceLines[5].substr(0, 14), "  B: (MINDO/3)");
}

// Slot 91 has no 1978 values: sulfur takes its zeros and its (missing)
// reference line, but keeps each one-centre integral the slot lacks.
TEST(ParameterSets, Sulfur1978CopiesTheSlotButKeepsMissingIntegrals) {
    // Baseline without the substitution, to show what sulfur's and silicon's values would
    // otherwise be.
    Job plain;
    activateParameters(plain.setup, plain.io.report());
    Job job;
    setKeywords(job, "MNDO S1978");
    activateParameters(job.setup, job.io.report());
    const ParameterSet& p = job.setup.parameters;
    // Compared within the active set: the zeros of the slot replace sulfur's own values here,
    // while GSP and HSP below survive.
    EXPECT_EQ(p.USS[16], p.USS[91]);
    EXPECT_EQ(p.ZS[16], p.ZS[91]);
    EXPECT_EQ(p.EISOL[16], p.EISOL[91]);
    EXPECT_EQ(p.GSP[16], 11.26);
    EXPECT_EQ(p.HSP[16], plain.setup.parameters.HSP[16]);
    EXPECT_FALSE(referenceLineAvailable(p.referenceLines[16]));
    EXPECT_EQ(p.USS[14], plain.setup.parameters.USS[14]);  // silicon untouched without "SI1978"
}

TEST(ParameterSets, Substituted1978ValuesComeFromTheSlot) {
    ParameterSources sources = builtInParameterSources();
    // A reference into the local tables, so the edits below change sources and must come before it
    // is handed to the job.
    ParameterSet& mndo = sources.mndo;
    mndo.USS[90] = -40.0;
    mndo.GSS[90] = 9.0;
    // Zero marks a one-centre integral as missing in the slot, so silicon must keep its own GSP
    // while GSS, which is set, is replaced by 9.0.
    mndo.GSP[90] = 0.0;
    // The text has 17 characters, and 63 blanks fill it up to the 80 of a reference line.
    mndo.referenceLines[90] = std::string(" Si: (MNDO): 1978").append(63, ' ');
    Job job;
    job.setup.parameterSources = sources;
    setKeywords(job, "SI1978");
    activateParameters(job.setup, job.io.report());
    EXPECT_EQ(job.setup.parameters.USS[14], -40.0);
    EXPECT_EQ(job.setup.parameters.GSS[14], 9.0);
    EXPECT_EQ(job.setup.parameters.GSP[14], mndo.GSP[14]);
    EXPECT_EQ(job.setup.parameters.referenceLines[14], mndo.referenceLines[90]);
}

// Per-job source tables: MNDO copies its tables from them; AM1 starts from
// the modified initial set.
TEST(ParameterSets, ActivationReadsTheJobsSourceTables) {
    ParameterSources sources = builtInParameterSources();
    // One value is changed in each set, and a different one, so that a mix-up of the two sources
    // shows in either run.
    sources.mndo.USS[6] = -50.0;
    sources.initial.ZS[6] = 1.9;
    for (const char* keywords : {"", "AM1"}) {
        Job job;
        job.setup.parameterSources = sources;
        setKeywords(job, keywords);
        activateParameters(job.setup, job.io.report());
        if (std::string(keywords).empty()) {
            EXPECT_EQ(job.setup.parameters.USS[6], -50.0);
            // The changed ZS of the initial set must not leak into MNDO, although a new job starts
            // out with initial tables.
            EXPECT_EQ(job.setup.parameters.ZS[6], builtInParameterSources().mndo.ZS[6]);
        } else {
            EXPECT_EQ(job.setup.parameters.ZS[6], 1.9);
        }
    }
}

TEST(ParameterSets, HamiltonianWithoutHydrogenStops) {
    ParameterSources sources = builtInParameterSources();
    // A zero USS for hydrogen is how activation recognises that a method is not carried, whatever
    // the other elements hold.
    sources.initial.USS[1] = 0.0;
    Job job;
    job.setup.parameterSources = sources;
    setKeywords(job, "AM1");
    try {
        activateParameters(job.setup, job.io.report());
        // Reached only if activation returns normally. FAIL ends the test at once, so the report
        // check below is not run in that case.
        FAIL() << "no stop";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
    }
    // The job lives outside the try block, so the text written before the stop can still be read
    // here.
    EXPECT_NE(job.io.capturedReport.str().find("  THE HAMILTONIAN REQUESTED IS NOT AVAILABLE IN THIS PROGRAM"),
              std::string::npos);
}

TEST(ParameterSets, NewJobHoldsTheInitialTables) {
    Job job;
    // No activation has run. The value is the hydrogen USS of the AM1 row in the activation test,
    // which shows that the initial set is the starting point.
    EXPECT_EQ(job.setup.parameters.USS[1], -11.396427);
    EXPECT_EQ(job.setup.parameters.atomicMassTable[6], 12.011);
}

}  // namespace
}  // namespace quorb
