// Configuration interaction (MECI) checked against physics: the C.I.
// matrix of a small window built independently here (by hand for two
// electrons in two orbitals, by second quantization for larger windows),
// spin expectation values, variational bounds, the roots and spin states
// chosen, spin densities and the invariance of the heat under rigid
// motions and renumbering.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/physical_constants.h"
#include "energy/heat_of_formation.h"
#include "geometry/element_symbols.h"
#include "scf/eigen_solvers.h"
#include "scf/meci.h"
#include "scf/mo_two_electron_integral.h"
#include "support/deck_job.h"
#include "support/xyz_file.h"

namespace quorb {
namespace {

using testing::cartesianRecordsDeck;

// Small molecules in internal coordinates.
const std::string methyl = " C\n H 1.08 1\n H 1.08 1 120.0 1 0.0 0 1 2\n H 1.08 1 120.0 1 180.0 1 1 2 3\n";
const std::string amino = " N\n H 1.00 1\n H 1.00 1 105.0 1 0.0 0 1 2\n";
const std::string hydroxyl = " O\n H 0.97 1\n";
const std::string nitricOxide = " N\n O 1.15 1\n";
const std::string oxygen = " O\n O 1.20 1\n";
const std::string methylene = " C\n H 1.08 1\n H 1.08 1 135.0 1 0.0 0 1 2\n";
// The dihedrals are all 0 or 180 degrees, so the radical is planar. Three C and five H bring 3*4 +
// 5 = 17 valence electrons: 8 filled levels and one half filled. The core count of 7 and the
// occupancies {1, 0.5, 0} expected of its C.I.=3 window rest on this.
const std::string allyl =
    " C\n C 1.39 1\n C 1.39 1 124.0 1 0.0 0 2 1\n H 1.08 1 121.0 1 180.0 1 1 2 3\n H 1.08 1 121.0 1 0.0 1 1 2 3\n"
    " H 1.08 1 118.0 1 180.0 1 2 1 3\n H 1.08 1 121.0 1 180.0 1 3 2 1\n H 1.08 1 121.0 1 0.0 1 3 2 1\n";
// Dihedrals of 90 and 270 degrees turn the second CH2 group perpendicular to the first. That
// breaks the pi bond and leaves two nearly degenerate p orbitals with one electron each, the case
// BIRAD and EXCITED are tried on.
const std::string twistedEthylene =
    " C\n C 1.40 1\n H 1.08 1 121.0 1 0.0 0 1 2\n H 1.08 1 121.0 1 180.0 1 1 2 3\n"
    " H 1.08 1 121.0 1 90.0 1 2 1 3\n H 1.08 1 121.0 1 270.0 1 2 1 3\n";
// Formaldehyde bent out of its plane: no symmetry makes any C.I. element vanish.
const std::string bentFormaldehyde =
    " C\n O 1.22 1\n H 1.11 1 121.0 1 0.0 0 1 2\n H 1.09 1 118.0 1 165.0 1 1 2 3\n";
// Its valence basis has 4 + 1 + 1 = 6 orbitals, which is why C.I.=7 serves as the window that is
// too large.
const std::string water = " O\n H 0.96 1\n H 0.96 1 104.5 1 0.0 0 1 2\n";

// Keywords, title and an empty third line head the deck. Each geometry string ends in a newline,
// so the extra one here makes the blank line that closes the geometry. Lines for MICROS= go in the
// tail, after that blank.
std::string deckOf(const std::string& keywords, const std::string& geometry, const std::string& tail = "") {
    return " " + keywords + "\n C.I. test\n\n" + geometry + "\n" + tail;
}

// The job lives on the heap, so a CiRun can be returned by value while references to the Job stay
// valid.
struct CiRun {
    std::unique_ptr<Job> job = std::make_unique<Job>();
    testing::DeckRun deck;
};

// A stop inside the job is recorded in deck.stopStatus instead of ending the test program. Callers
// have to look at that status before they trust anything in the job's state.
CiRun runDeck(const std::string& keywords, const std::string& geometry, const std::string& tail = "",
            testing::JobStage stage = testing::JobStage::finished) {
    CiRun r;
    r.deck = testing::buildJobCatchingStops(*r.job, deckOf(keywords, geometry, tail), stage);
    return r;
}

// A fatal ASSERT cannot be used in a function that returns a value, so a stopped job is recorded
// as a failure and whatever heat the state holds is still returned.
double heatOf(const std::string& keywords, const std::string& geometry, const std::string& tail = "") {
    const CiRun r = runDeck(keywords, geometry, tail);
    EXPECT_FALSE(r.deck.stopStatus) << keywords << ": " << r.deck.stopMessage;
    return r.job->state.heatOfFormation;
}

// selectedRoot counts from 1, the list of spins from 0. With at(), a root of 0 or one past the
// last state throws instead of reading outside the list.
double selectedSpin(const Job& job) {
    const CiState& c = job.state.ci;
    return c.stateSpins.at(static_cast<std::size_t>(c.selectedRoot - 1));
}

// k counts from 0. The coefficients of one orbital lie together, orbitalTotal of them, so orbital
// k starts at k * orbitalTotal. The pointer refers into the job and must not outlive it or a
// resize of C.
const double* column(const Job& job, int k) {
    return job.state.orbitals.C.data() + static_cast<std::size_t>(k) * job.setup.basis.orbitalTotal;
}

// ---------------------------------------------------------------------------
// Open-shell RHF runs to a full report in the right spin state.

struct SpinCase {
    const char* name;
    const char* keywords;
    const std::string* geometry;
    // Expected S(S+1) of the selected state: 0.5 * 1.5 = 0.75 for a doublet, 1 * 2 = 2 for a
    // triplet, 0 for a singlet.
    double S2;
};

// The odd-electron species are given no spin keyword and must come out as doublets by themselves;
// the even-electron ones name their open shell or their state. The table stores addresses of the
// geometry strings, which last for the whole program.
const SpinCase spinCases[] = {
    {"Methyl", "1SCF", &methyl, 0.75},
    {"Amino", "1SCF", &amino, 0.75},
    {"Hydroxyl", "1SCF", &hydroxyl, 0.75},
    {"Allyl", "1SCF", &allyl, 0.75},
    {"NitricOxide", "1SCF", &nitricOxide, 0.75},
    {"TripletOxygen", "1SCF OPEN(2,2)", &oxygen, 2.0},
    {"TripletMethylene", "1SCF TRIPLET", &methylene, 2.0},
    {"TwistedEthyleneBiradical", "1SCF BIRAD", &twistedEthylene, 0.0},
};

class OpenShellRhf : public ::testing::TestWithParam<SpinCase> {};

TEST_P(OpenShellRhf, RunsToTheFullReportInItsSpinState) {
    const SpinCase& c = GetParam();
    const CiRun r = runDeck(c.keywords, *c.geometry);
    // Fatal on purpose: selectedSpin would throw on a job that stopped before it had any states.
    ASSERT_FALSE(r.deck.stopStatus) << r.deck.stopMessage;
    EXPECT_NE(r.deck.report.find("FINAL HEAT OF FORMATION"), std::string::npos);
    EXPECT_NE(r.deck.report.find("AND NO. OF OPEN LEVELS"), std::string::npos);
    EXPECT_NE(r.deck.report.find("== QUORB DONE =="), std::string::npos);
    EXPECT_NEAR(selectedSpin(*r.job), c.S2, 1.0e-8);
    // Every state is a spin eigenstate: S**2 = S(S+1) for a whole or half-whole S.
    for (double s2 : r.job->state.ci.stateSpins) {
        // Solves S(S+1) = s2 for S. With s2 = 0.75 the root is 2 and S = 0.5; with s2 = 2 it is 3
        // and S = 1. A mixture of spins with s2 = 1 would give 2S = 1.236, which is no whole
        // number and fails.
        const double S = (std::sqrt(1.0 + 4.0 * s2) - 1.0) / 2.0;
        EXPECT_NEAR(2.0 * S, std::round(2.0 * S), 1.0e-6) << s2;
    }
}

INSTANTIATE_TEST_SUITE_P(Radicals, OpenShellRhf, ::testing::ValuesIn(spinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One electron in one open level: the C.I. removes the self-repulsion that
// the half-electron reference counts, -(11|11)/4.
TEST(Meci, DoubletCorrectionIsAQuarterOfTheOpenOrbitalsSelfRepulsion) {
    const CiRun r = runDeck("1SCF", methyl);
    ASSERT_FALSE(r.deck.stopStatus) << r.deck.stopMessage;
    const Job& job = *r.job;
    // With one electron in a window of one orbital there is a single determinant, so its energy is
    // the C.I. correction itself and no diagonalization can hide an error.
    ASSERT_EQ(job.state.ci.microstates.size(), 1u);
    // Orbitals count from 0, so closedLevels is the index of the first one above the filled
    // levels, here the half-filled orbital.
    const double* c = column(job, job.setup.basis.closedLevels);
    const double J = moTwoElectronIntegral(job.setup, job.state, c, c, c, c);
    // Keeps the next check from passing merely because both sides are zero.
    EXPECT_GT(J, 5.0);
    // State energies are measured from the half-electron reference. That reference holds half an
    // electron of each spin in the orbital and so counts 0.5 * 0.5 * J, while a real single
    // electron repels itself not at all.
    EXPECT_NEAR(job.state.ci.stateEnergies[0], -0.25 * J, 1.0e-9);
}

// ---------------------------------------------------------------------------
// Closed shells: one orbital changes nothing, larger windows only lower the
// heat, and never below what a larger window that contains them gives.

TEST(Meci, ClosedShellWindowsAreVariational) {
    const double scf = heatOf("1SCF", bentFormaldehyde);
    // One doubly filled orbital allows a single determinant, the SCF reference itself, so the
    // correction has to be zero.
    EXPECT_NEAR(heatOf("1SCF C.I.=1", bentFormaldehyde), scf, 1.0e-6);
    double previous = scf;
    // Each window contains the one before, so its determinants include all the earlier ones and
    // the lowest eigenvalue can only stay or fall. The comparison holds because the SCF reference
    // is the same for all these runs.
    for (int n = 2; n <= 5; ++n) {  // nested windows around the frontier orbitals
        const double heat = heatOf("1SCF C.I.=" + std::to_string(n), bentFormaldehyde);
        EXPECT_LE(heat, previous + 1.0e-7) << "C.I.=" << n;
        previous = heat;
    }
    // The loop alone would also accept a C.I. that does nothing; this demands a real lowering by
    // the largest window.
    EXPECT_LT(previous, scf - 0.1);
}

// Two electrons in the highest occupied (h) and lowest empty (l) orbital,
// by hand: three singlets from |h h~|, |l l~| and the open-shell singlet,
// and the triplet at E'h + E'l + J_hl - K_hl.
TEST(Meci, TwoElectronsInTwoOrbitalsMatchTheMatrixByHand) {
    const CiRun r = runDeck("1SCF C.I.=2", bentFormaldehyde);
    ASSERT_FALSE(r.deck.stopStatus) << r.deck.stopMessage;
    const Job& job = *r.job;
    const int homo = job.setup.basis.closedLevels - 1;
    const double* h = column(job, homo);
    const double* l = column(job, homo + 1);
    // Integrals are in charge-cloud order (ab|cd): a and b belong to the first electron, c and d
    // to the second. Hence J_hl is g(h,h,l,l) and K_hl is g(h,l,h,l); swapping the middle
    // arguments would exchange the two.
    const auto g = [&](const double* a, const double* b, const double* c, const double* d) {
        return moTwoElectronIntegral(job.setup, job.state, a, b, c, d);
    };
    const double Jhh = g(h, h, h, h), Jll = g(l, l, l, l), Jhl = g(h, h, l, l), Khl = g(h, l, h, l);
    // An orbital energy already contains the repulsion of the two electrons in h: 2J_hh - K_hh =
    // J_hh for h itself, 2J_hl - K_hl for l. Taking it off leaves the one-electron energy, in
    // which the field of the core orbitals stays, as the core is frozen.
    const double eh = job.state.orbitals.EIGS[static_cast<std::size_t>(homo)] - Jhh;
    const double el = job.state.orbitals.EIGS[static_cast<std::size_t>(homo + 1)] - (2.0 * Jhl - Khl);
    // The reference Fock element is h_hl + 2(hl|hh) - (hl|hh) and is zero for converged orbitals,
    // which fixes h_hl at -(hl|hh).
    const double hhl = -g(h, l, h, h);  // h_hl, so that the reference Fock matrix is diagonal
    const double closed = 2.0 * eh + Jhh;  // the reference determinant
    // Singlet basis |h h~|, |l l~|, open-shell singlet; the element between
    // the reference and the open-shell singlet vanishes (Brillouin).
    const double H11 = closed, H22 = 2.0 * el + Jll, H33 = eh + el + Jhl + Khl;
    // The open-shell singlet is a sum of two determinants over sqrt(2). Both couple equally to |l
    // l~|, giving 2/sqrt(2) = sqrt(2) times the single element h_hl + (hl|ll).
    const double H12 = Khl, H23 = std::sqrt(2.0) * (hhl + g(h, l, l, l));
    EXPECT_GT(std::abs(H23), 1.0e-4);  // bent: the coupling is there
    // Lower triangle packed by rows: 11, then 21 and 22, then 31, 32 and 33. The zero is the
    // Brillouin element 31, and H23 stands in place 32.
    std::vector<double> packed = {H11, H12, H22, 0.0, H23, H33}, singlets, vectors;
    diagonalize(packed, 3, false, singlets, vectors);
    std::vector<double> expected = singlets;
    // The triplet has no element with the singlets, so its energy joins the list after the 3 by 3
    // problem is solved.
    expected.push_back(eh + el + Jhl - Khl);
    // The C.I. gives energies relative to the reference determinant, so the same zero is used
    // here. The sort that follows is needed because the states are compared index by index in
    // rising order.
    for (double& e : expected) e -= closed;
    std::sort(expected.begin(), expected.end());

    const CiState& c = job.state.ci;
    // One alpha and one beta electron, each with two orbitals to choose from, make 2 * 2 = 4
    // determinants.
    ASSERT_EQ(c.stateEnergies.size(), 4u);
    for (std::size_t s = 0; s < 4; ++s) EXPECT_NEAR(c.stateEnergies[s], expected[s], 1.0e-8) << "state " << s + 1;
    // The test does not presume where the triplet falls in the list. The state whose energy
    // matches this value must have S**2 = 2 and the others 0.
    const double triplet = eh + el + Jhl - Khl - closed;
    for (std::size_t s = 0; s < 4; ++s)
        EXPECT_NEAR(c.stateSpins[s], std::abs(c.stateEnergies[s] - triplet) < 1.0e-9 ? 2.0 : 0.0, 1.0e-9);
    // The ground state lies below the reference determinant.
    EXPECT_LT(c.stateEnergies[0], 0.0);
}

// ---------------------------------------------------------------------------
// The whole C.I. matrix against the active-space Hamiltonian written in
// second quantization, spin orbitals 1a 1b 2a 2b ...: the states must be
// its eigenvectors (signs included) and their S**2 that of the spin operator.

using Mask = std::uint32_t;

// Removes the electron in spin orbital q and returns the sign of the operation, or 0 with the mask
// untouched if q is empty. The sign is negative when an odd number of occupied spin orbitals lies
// below q: from 1011, removing bit 1 passes one electron and gives -1 with 1001, removing bit 3
// passes two and gives +1 with 0011.
int annihilate(Mask& m, int q) {
    if (!((m >> q) & 1u)) return 0;
    const int sign = (std::popcount(m & ((Mask{1} << q) - 1)) & 1) ? -1 : 1;
    m &= ~(Mask{1} << q);
    return sign;
}
// Counterpart of annihilate with the same rule of counting below p, so removing an electron and
// putting it back gives +1. It returns 0 if p is already filled, which is the Pauli principle.
int create(Mask& m, int p) {
    if ((m >> p) & 1u) return 0;
    const int sign = (std::popcount(m & ((Mask{1} << p) - 1)) & 1) ? -1 : 1;
    m |= Mask{1} << p;
    return sign;
}

// Both tables are row-major and have to be filled for all index orders, as no permutational
// symmetry is used in the lookup. For n = 3, (10|21) is at ((1*3 + 0)*3 + 2)*3 + 1 = 34.
struct ActiveHamiltonian {
    int n = 0;
    std::vector<double> h, g;  // h(p,q), (pq|rs)
    double hAt(int p, int q) const { return h[static_cast<std::size_t>(p * n + q)]; }
    double gAt(int p, int q, int r, int s) const { return g[static_cast<std::size_t>(((p * n + q) * n + r) * n + s)]; }

    // Returns H applied to one determinant as a map from resulting determinant to coefficient.
    // Different operator strings may reach the same determinant, so contributions are added up,
    // and an entry may cancel to zero.
    std::map<Mask, double> apply(Mask det) const {
        std::map<Mask, double> out;
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q)
                for (int spin = 0; spin < 2; ++spin) {
                    Mask m = det;
                    // Spin orbitals interleave, alpha of orbital q at bit 2q and beta at 2q + 1. A
                    // sign of 0 ends the chain, so the creation is not tried on a string that has
                    // already vanished.
                    int sign = annihilate(m, 2 * q + spin);
                    if (sign) sign *= create(m, 2 * p + spin);
                    if (sign) out[m] += sign * hAt(p, q);
                }
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q)
                for (int r = 0; r < n; ++r)
                    for (int s = 0; s < n; ++s)
                        for (int sigma = 0; sigma < 2; ++sigma)
                            for (int tau = 0; tau < 2; ++tau) {
                                // a+(p sigma) a+(r tau) a(s tau) a(q sigma)
                                Mask m = det;
                                // The operators act from right to left, so q is emptied first and
                                // p filled last; another order would change signs. When q and s
                                // name the same spin orbital the second removal gives 0, so no
                                // electron repels itself.
                                int sign = annihilate(m, 2 * q + sigma);
                                if (sign) sign *= annihilate(m, 2 * s + tau);
                                if (sign) sign *= create(m, 2 * r + tau);
                                if (sign) sign *= create(m, 2 * p + sigma);
                                // The sums visit each pair of electrons twice, once with (pq) and
                                // (rs) exchanged, hence the half.
                                if (sign) out[m] += 0.5 * sign * gAt(p, q, r, s);
                            }
        return out;
    }
};

// S**2 = S-S+ + Sz**2 + Sz.
std::map<Mask, double> applySpinSquared(Mask det, int n) {
    std::map<Mask, double> out;
    // The constants pick the even bits (alpha) and odd bits (beta) of twenty, which covers windows
    // of up to 10 orbitals.
    const int up = std::popcount(det & 0x55555u), down = std::popcount(det & 0xAAAAAu);
    const double sz = 0.5 * (up - down);
    out[det] += sz * sz + sz;
    // S+ acts before S-. For one alpha electron in orbital 0 and one beta in orbital 1 (mask
    // 1001), x = 1 flips the beta up, then y = 1 leads back to 1001 and y = 0 to 0110, both with
    // +1. The 2 by 2 matrix of ones that results has eigenvalues 0 and 2, singlet and triplet. A
    // doubly filled orbital gives nothing for x, since its alpha place is taken.
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            Mask m = det;
            int sign = annihilate(m, 2 * x + 1);  // S+ : x beta -> x alpha
            if (sign) sign *= create(m, 2 * x);
            if (sign) sign *= annihilate(m, 2 * y);  // S- : y alpha -> y beta
            if (sign) sign *= create(m, 2 * y + 1);
            if (sign) out[m] += sign;
        }
    return out;
}

// Orbital 0 doubly filled and orbital 1 with alpha gives 0111. The order 1a 1b 2a 2b is part of
// the check: another order changes signs of determinants, and the state vectors would no longer
// fit the Hamiltonian.
Mask maskOf(const Microstate& m, int n) {
    Mask mask = 0;
    for (int i = 0; i < n; ++i) {
        if (m.alpha[static_cast<std::size_t>(i)]) mask |= Mask{1} << (2 * i);
        if (m.beta[static_cast<std::size_t>(i)]) mask |= Mask{1} << (2 * i + 1);
    }
    return mask;
}

// occupancy is per spin: 1 for a filled orbital of the window, 0.5 for a half-filled one, 0 for an
// empty one. The function returns void because the fatal assertions need it; such a failure leaves
// this function but not its caller.
void checkAgainstSecondQuantization(const Job& job, const std::vector<double>& occupancy, int expectedCore) {
    const CiSettings& s = job.setup.ci;
    const CiState& c = job.state.ci;
    ASSERT_EQ(s.coreOrbitalCount, expectedCore);
    const int n = static_cast<int>(occupancy.size());
    ASSERT_EQ(s.orbitalCount, n);
    std::vector<const double*> orbital;
    // The window starts right above the core, so its orbital m is column expectedCore + m of the
    // SCF orbitals.
    for (int m = 0; m < n; ++m) orbital.push_back(column(job, expectedCore + m));
    ActiveHamiltonian H;
    H.n = n;
    H.g.resize(static_cast<std::size_t>(n * n * n * n));
    for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
            for (int r = 0; r < n; ++r)
                for (int t = 0; t < n; ++t)
                    H.g[static_cast<std::size_t>(((p * n + q) * n + r) * n + t)] =
                        moTwoElectronIntegral(job.setup, job.state, orbital[p], orbital[q], orbital[r], orbital[t]);
    // The window's integrals as MECI holds them, integral by integral.
    for (std::size_t k = 0; k < H.g.size(); ++k) ASSERT_NEAR(c.moIntegralCache[k], H.g[k], 1.0e-10) << "integral " << k;
    // One-electron part: the orbital energies less the reference's
    // interaction in the window, and off the diagonal what keeps the
    // reference Fock matrix diagonal.
    H.h.assign(static_cast<std::size_t>(n * n), 0.0);
    // For the half-filled orbital of {1, 0.5, 0} the loop subtracts 2J - K with the filled orbital
    // and 0.5 * (2J - J) = J/2 with itself. The field of the core stays in the orbital energies
    // and so becomes part of h.
    for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
            double v = p == q ? job.state.orbitals.EIGS[static_cast<std::size_t>(expectedCore + p)] : 0.0;
            for (int k = 0; k < n; ++k) v -= occupancy[k] * (2.0 * H.gAt(p, q, k, k) - H.gAt(p, k, q, k));
            H.h[static_cast<std::size_t>(p * n + q)] = v;
        }
    // Energy of the reference with fractional occupancies, needed because the states are measured
    // from it. A half-filled orbital adds 2 * 0.5 * h = h and 0.25 * (2J - J) = J/4.
    double reference = 0.0;
    for (int i = 0; i < n; ++i) {
        reference += 2.0 * occupancy[i] * H.hAt(i, i);
        for (int j = 0; j < n; ++j) reference += occupancy[i] * occupancy[j] * (2.0 * H.gAt(i, i, j, j) - H.gAt(i, j, i, j));
    }

    const std::size_t count = c.microstates.size();
    std::map<Mask, std::size_t> position;
    for (std::size_t k = 0; k < count; ++k) position[maskOf(c.microstates[k], n)] = k;
    // Two microstates with the same occupation would share one key and make the map shorter than
    // the list.
    ASSERT_EQ(position.size(), count);
    for (std::size_t st = 0; st < count; ++st) {
        // The vectors are stored one after another, count coefficients each, in the order of the
        // microstates.
        const double* v = c.stateVectors.data() + st * count;
        const double E = c.stateEnergies[st] + reference;
        std::vector<double> Hv(count, 0.0), S2v(count, 0.0);
        for (std::size_t k = 0; k < count; ++k) {
            const Mask det = maskOf(c.microstates[k], n);
            for (const auto& [m, value] : H.apply(det)) {
                // H keeps the number of electrons of each spin, so a complete list is closed under
                // it. The assertion also comes before position[m], which would otherwise insert a
                // missing mask at index 0.
                ASSERT_TRUE(position.count(m)) << "H leaves the microstate list";
                Hv[position[m]] += value * v[k];
            }
            for (const auto& [m, value] : applySpinSquared(det, n)) S2v[position.at(m)] += value * v[k];
        }
        double residual = 0.0, s2 = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            // The residual tests the eigenvalue equation itself, not the vector against another
            // one, so the overall sign of a state and the mixing of degenerate states do not
            // matter.
            residual = std::max(residual, std::abs(Hv[k] - E * v[k]));
            s2 += v[k] * S2v[k];
        }
        EXPECT_LT(residual, 1.0e-8) << "state " << st + 1;
        EXPECT_NEAR(c.stateSpins[st], s2, 1.0e-9) << "state " << st + 1;
    }
}

TEST(Meci, FourElectronsInFourOrbitalsAreEigenstatesOfTheActiveHamiltonian) {
    const CiRun r = runDeck("1SCF C.I.=4", bentFormaldehyde);
    ASSERT_FALSE(r.deck.stopStatus) << r.deck.stopMessage;
    // Two alpha and two beta electrons over four orbitals: 6 * 6 = 36. The molecule has 12 valence
    // electrons in 6 filled levels, two of them in the window and 4 in the core.
    ASSERT_EQ(r.job->state.ci.microstates.size(), 36u);
    checkAgainstSecondQuantization(*r.job, {1.0, 1.0, 0.0, 0.0}, 4);
}

TEST(Meci, AnOpenShellWindowIsEigenstatesOfTheActiveHamiltonian) {
    // The same checks run with both two-electron integral schemes. Three electrons in three
    // orbitals, two of one spin and one of the other, give 3 * 3 = 9 microstates.
    for (const char* keywords : {"1SCF C.I.=3", "1SCF MINDO C.I.=3 GEO-OK"}) {
        const CiRun r = runDeck(keywords, allyl);
        ASSERT_FALSE(r.deck.stopStatus) << r.deck.stopMessage;
        ASSERT_EQ(r.job->state.ci.microstates.size(), 9u);
        checkAgainstSecondQuantization(*r.job, {1.0, 0.5, 0.0}, 7);
    }
}

// ---------------------------------------------------------------------------
// Which state is chosen.

TEST(Meci, OxygenIsATripletBelowItsSingletsAndRootsAreTakenFromTheSameMatrix) {
    const CiRun any = runDeck("1SCF OPEN(2,2)", oxygen);
    ASSERT_FALSE(any.deck.stopStatus) << any.deck.stopMessage;
    const CiState& c = any.job->state.ci;
    EXPECT_EQ(c.selectedRoot, 1);
    EXPECT_NEAR(c.stateSpins[0], 2.0, 1.0e-9);
    const double triplet = any.job->state.heatOfFormation;
    EXPECT_NEAR(heatOf("1SCF TRIPLET", oxygen), triplet, 1.0e-6);
    const double singlet = heatOf("1SCF OPEN(2,2) SINGLET", oxygen);
    EXPECT_GT(singlet, triplet + 5.0);
    // The lowest singlet of the same matrix.
    const auto firstSinglet = std::find_if(c.stateSpins.begin(), c.stateSpins.end(), [](double s) { return std::abs(s) < 0.01; });
    ASSERT_NE(firstSinglet, c.stateSpins.end());
    // The states rise in energy, so the first singlet met is the lowest, and its distance from the
    // start of the list is its index.
    const double singletGap = c.stateEnergies[static_cast<std::size_t>(firstSinglet - c.stateSpins.begin())] - c.stateEnergies[0];
    // The SCF reference is the same whichever state is asked for, so the difference of two heats
    // must be the gap of two eigenvalues, converted from eV to kcal/mol.
    EXPECT_NEAR(singlet - triplet, singletGap * kcalPerEv, 1.0e-5);
    // ROOT=2 with no spin wanted: the second state of the list.
    EXPECT_NEAR(heatOf("1SCF OPEN(2,2) ROOT=2", oxygen) - triplet, (c.stateEnergies[1] - c.stateEnergies[0]) * kcalPerEv, 1.0e-5);
}

TEST(Meci, ExcitedIsTheSecondSingletOfTheBiradicalsMatrix) {
    const CiRun birad = runDeck("1SCF BIRAD", twistedEthylene);
    ASSERT_FALSE(birad.deck.stopStatus) << birad.deck.stopMessage;
    const CiState& c = birad.job->state.ci;
    std::vector<double> singlets;
    for (std::size_t s = 0; s < c.stateSpins.size(); ++s)
        if (std::abs(c.stateSpins[s]) < 0.01) singlets.push_back(c.stateEnergies[s]);
    // Two electrons in two orbitals give three singlets and one triplet; the check guards the use
    // of singlets[1] below.
    ASSERT_GE(singlets.size(), 2u);
    const CiRun excited = runDeck("1SCF EXCITED", twistedEthylene);
    ASSERT_FALSE(excited.deck.stopStatus) << excited.deck.stopMessage;
    EXPECT_NEAR(selectedSpin(*excited.job), 0.0, 1.0e-9);
    EXPECT_NEAR(excited.job->state.heatOfFormation - birad.job->state.heatOfFormation,
                (singlets[1] - singlets[0]) * kcalPerEv, 1.0e-5);
}

// ---------------------------------------------------------------------------
// "MICROS=": the deck's microstates.

TEST(Meci, MicrostatesReadFromTheDeck) {
    // A microstate line gives the alpha occupancies first, then the beta ones. For two orbitals
    // 1010 is a doubly filled first orbital, and 1001 has alpha in the first and beta in the
    // second.
    const double generated = heatOf("1SCF OPEN(2,2)", oxygen);
    // All four, the digits starting in column 3 and blanks counting as 0.
    EXPECT_NEAR(heatOf("1SCF OPEN(2,2) MICROS=4", oxygen, "MICROS\n  1010\n  1001\n  0110\n  0101\n"), generated, 1.0e-8);
    // The two open-shell determinants alone still hold the triplet, which
    // does not mix with the closed-shell ones.
    const CiRun open = runDeck("1SCF OPEN(2,2) MICROS=2", oxygen, "MICROS\n 1  1\n 0110\n");
    ASSERT_FALSE(open.deck.stopStatus) << open.deck.stopMessage;
    ASSERT_EQ(open.job->state.ci.microstates.size(), 2u);
    // The line " 1  1" has to be read as 1001, so the beta electron sits in the second orbital.
    // This fails if the inner blanks are dropped instead of read as zeros.
    EXPECT_EQ(open.job->state.ci.microstates[0].beta[1], 1);
    EXPECT_NEAR(open.job->state.heatOfFormation, generated, 1.0e-8);
    EXPECT_NEAR(selectedSpin(*open.job), 2.0, 1.0e-9);
}

// ---------------------------------------------------------------------------
// Spin densities and the density correction.

double firstStateSpinDensityTotal(const std::string& report) {
    const auto start = report.find("STATE EIGENFUNCTION  1");
    const auto end = report.find("STATE EIGENFUNCTION  2", start);
    // A job with a single state, such as methyl, has no second heading, and then the section runs
    // to the end of the report. The first heading must be there, since substr throws for a start
    // that was not found.
    std::istringstream lines(report.substr(start, end == std::string::npos ? std::string::npos : end - start));
    std::string line;
    double sum = 0.0;
    while (std::getline(lines, line)) {
        if (line.find("SPIN DENSITY  ") == std::string::npos) continue;
        std::istringstream words(line.substr(line.find("DENSITY") + 7));
        double v = 0.0, last = 0.0;
        while (words >> v) last = v;
        // The last number on a row is taken as that row's total; the numbers before it are skipped
        // so that nothing is counted twice.
        sum += last;
    }
    return sum;
}

TEST(Meci, EsrSpinDensitiesSumToTheUnpairedElectrons) {
    for (const auto& [keywords, geometry] : {std::pair{"1SCF ESR", &methyl}, std::pair{"1SCF ESR C.I.=3", &allyl}}) {
        const CiRun r = runDeck(keywords, *geometry);
        ASSERT_FALSE(r.deck.stopStatus) << r.deck.stopMessage;
        ASSERT_NE(r.deck.report.find("MULTI-ELECTRON CONFIGURATION INTERACTION CALCULATION"), std::string::npos);
        // Both radicals are doublets with one unpaired electron. The tolerance leaves room for the
        // rounding of the printed figures.
        EXPECT_NEAR(firstStateSpinDensityTotal(r.deck.report), 1.0, 2.0e-6) << keywords;
    }
}

// With "1SCF" P describes the C.I. state; the reuse call before a later
// SCF ("FORCE") takes exactly that correction out again.
TEST(Meci, ReuseCallRestoresTheScfDensity) {
    // The job is stopped before its energy is computed, so that the test can make the energy call
    // and the later reuse call itself and look at the density between them.
    CiRun r = runDeck("1SCF C.I.=3", allyl, "", testing::JobStage::variablesSet);
    ASSERT_FALSE(r.deck.stopStatus) << r.deck.stopMessage;
    Job& job = *r.job;
    COMPFG(job.setup, job.state, job.io, {}, true, false);
    const DensityMatrices& d = job.state.density;
    double moved = 0.0;
    // After a restricted SCF the total density is twice the alpha one. PA keeps the SCF values
    // while the C.I. changes P, so P - 2PA is exactly the correction.
    for (std::size_t k = 0; k < d.P.values.size(); ++k) moved = std::max(moved, std::abs(d.P.values[k] - 2.0 * d.PA.values[k]));
    // Without a visible correction the final comparison would hold even if the reuse call did
    // nothing.
    EXPECT_GT(moved, 1.0e-3);
    // The correction shifts electrons between orbitals but must not create any, so the trace still
    // equals the electron count.
    double electrons = 0.0;
    for (int i = 0; i < job.setup.basis.orbitalTotal; ++i) electrons += d.P(static_cast<std::size_t>(i), static_cast<std::size_t>(i));
    EXPECT_NEAR(electrons, job.setup.basis.electronCount, 1.0e-9);
    MECI(job.setup, job.state, job.io, true, false);
    for (std::size_t k = 0; k < d.P.values.size(); ++k) EXPECT_NEAR(d.P.values[k], 2.0 * d.PA.values[k], 1.0e-12);
}

// ---------------------------------------------------------------------------
// Moving, turning and renumbering the molecule leaves the C.I. heat.

TEST(Meci, HeatIsUnchangedByRigidMotionsAndRenumbering) {
    for (const auto& [keywords, geometry] : {std::pair{"1SCF", &methyl}, std::pair{"1SCF C.I.=3", &allyl}}) {
        const CiRun start = runDeck(keywords, *geometry);
        ASSERT_FALSE(start.deck.stopStatus) << start.deck.stopMessage;
        const Job& job = *start.job;
        std::vector<testing::XyzAtom> atoms;
        // Only real atoms go into the new deck, with the Cartesian coordinates the first job
        // worked out from its internal ones.
        for (int a = 0; a < job.setup.basis.realAtomCount; ++a)
            atoms.push_back({std::string(printingSymbol(job.setup.basis.atomElement[static_cast<std::size_t>(a)])),
                             job.state.coordinates[static_cast<std::size_t>(a)]});
        const double heat = job.state.heatOfFormation;
        std::vector<testing::XyzAtom> renumbered = testing::movedAndTurned(atoms);
        // Moves the first atom to the end and every other one up a place, so the orbitals of the
        // basis change their order too.
        std::rotate(renumbered.begin(), renumbered.begin() + 1, renumbered.end());
        for (const auto& shape : {testing::movedAndTurned(atoms), renumbered}) {
            // A new Job for each shape, so that no density or orbitals of the previous run can
            // serve as a start and hide a dependence on orientation.
            Job moved;
            const testing::DeckRun run = testing::buildJobCatchingStops(moved, cartesianRecordsDeck(keywords, shape), testing::JobStage::finished);
            ASSERT_FALSE(run.stopStatus) << run.stopMessage;
            EXPECT_NEAR(moved.state.heatOfFormation, heat, 1.0e-6) << keywords;
        }
    }
}

// ---------------------------------------------------------------------------
// Input the C.I. cannot take ends the job with its message and status 1.

struct BadInput {
    const char* name;
    const char* keywords;
    const std::string* geometry;
    const char* tail;
    // A fragment that must occur in the report. Numbers are printed in fixed-width fields, so the
    // blanks inside it count.
    const char* message;
};

// The cases sit just past a limit: three electrons where the window holds two, six digits where
// two orbitals take four, root 5 of four states, and a second triplet where two electrons in two
// orbitals form one.
const BadInput badInputs[] = {
    {"MissingMicrostates", "1SCF OPEN(2,2) MICROS=3", &oxygen, "MICROS\n  1010\n  1001\n", "BUT ONLY    2 MICROSTATE LINES"},
    {"NoMarkerLine", "1SCF OPEN(2,2) MICROS=1", &oxygen, "", "THE LINE \"MICROS\" THAT STARTS"},
    {"MalformedMicrostate", "1SCF OPEN(2,2) MICROS=1", &oxygen, "MICROS\n  1x10\n", "OCCUPANCIES ARE 0 OR 1, NOT \"1x10\""},
    {"NoOccupancies", "1SCF OPEN(2,2) MICROS=1", &oxygen, "MICROS\n  abc\n", "HOLDS NO MICROSTATE"},
    {"WrongElectronCount", "1SCF OPEN(2,2) MICROS=1", &oxygen, "MICROS\n  1110\n", "HAS  3 ELECTRONS, BUT THE C.I. HOLDS  2"},
    {"BeyondTheWindow", "1SCF OPEN(2,2) MICROS=1", &oxygen, "MICROS\n  101000\n", "MORE OCCUPANCIES THAN THE  2 ORBITALS"},
    {"RepeatedMicrostate", "1SCF OPEN(2,2) MICROS=2", &oxygen, "MICROS\n  1001\n  1001\n", "REPEATS MICROSTATE"},
    {"NoMicrostates", "1SCF OPEN(2,2) MICROS=0", &oxygen, "MICROS\n", "MICROS= NEEDS 1 TO"},
    {"WindowOverTen", "1SCF C.I.=11", &bentFormaldehyde, "", "AT MOST 10 ORBITALS"},
    {"WindowBeyondTheOrbitals", "1SCF C.I.=7", &water, "", "A C.I. OF   7 ORBITALS NEEDS MORE THAN THE   6"},
    {"WindowWithoutTheOpenLevels", "1SCF OPEN(2,2) C.I.=1", &oxygen, "", "CANNOT HOLD THE  2 PARTLY FILLED LEVELS"},
    {"CiWithUhf", "1SCF UHF C.I.=2", &water, "", "UHF USED WITH EITHER BIRAD, EXCITED OR C.I."},
    {"MicrostatesWithUhf", "1SCF UHF MICROS=1", &water, "MICROS\n 10\n", "C.I. NOT ALLOWED WITH UHF"},
    {"SingletOfAnOddSystem", "1SCF SINGLET", &methyl, "", "THE STATE REQUIRED IS NOT PRESENT IN THE"},
    {"TripletOfAnOddSystem", "1SCF TRIPLET", &methyl, "", "SYSTEM SPECIFIED WITH ODD NUMBER"},
    {"RootBeyondTheMatrix", "1SCF OPEN(2,2) ROOT=5", &oxygen, "", "C.I. IS OF SIZE LESS THAN ROOT SPECIFIED"},
    {"RootBeyondTheTriplets", "1SCF TRIPLET ROOT=2", &oxygen, "", "THE STATE REQUIRED IS NOT PRESENT IN THE"},
    {"RootZero", "1SCF OPEN(2,2) ROOT=0", &oxygen, "", "ROOT=   0 NAMES NO STATE"},
};

class BadCiInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadCiInput, StopsWithItsMessage) {
    const BadInput& c = GetParam();
    const CiRun r = runDeck(c.keywords, *c.geometry, c.tail);
    // Fatal because the next line dereferences the status.
    ASSERT_TRUE(r.deck.stopStatus) << c.name;
    EXPECT_EQ(*r.deck.stopStatus, ExitStatus::jobError);
    // On failure the last 600 characters of the report are shown, or all of a shorter one, which
    // is where a stop leaves its message.
    EXPECT_NE(r.deck.report.find(c.message), std::string::npos) << r.deck.report.substr(r.deck.report.size() > 600 ? r.deck.report.size() - 600 : 0);
    // The job must stop before it prints a heat, so that bad input cannot pass for a result.
    EXPECT_EQ(r.deck.report.find("FINAL HEAT OF FORMATION"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Decks, BadCiInput, ::testing::ValuesIn(badInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorb
