/*
 * Evaluates the two-electron integrals, electron-core attractions and core repulsion of an atom
 * pair, their derivatives, and their sums over lattice images. Outside MINDO/3, 22 local integrals
 * are formed along the bond axis, spread into a 10 by 10 matrix and rotated to the molecular axes;
 * MINDO/3 needs one damped Coulomb term per pair. The numerical core is templated, so doubles
 * yield values and Dual3 numbers yield derivatives from the same formulas. Blocks go into the
 * caller's store at an index that moves on by the block length, so the order of calls fixes the
 * layout.
 */
#include "integrals/two_electron.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "common/dual_number.h"
#include "common/job_setup.h"
#include "integrals/overlap.h"

namespace quorb {

namespace {

// Multipoles are modelled as point charges: 1 for a monopole, +1/2 and -1/2 for a dipole, 1/4,
// -1/2, 1/4 for a linear quadrupole. The fractions are products of such charges, doubled or more
// where several charge pairs lie at the same distance. A dipole end with a quadrupole end gives
// 1/2 times 1/4, hence E3.
constexpr double E0 = hartreeEv, E1 = E0 / 2, E2 = E0 / 4, E3 = E0 / 8, E4 = E0 / 16;
constexpr double halfCoulombEvAngstrom = 7.1995;

// Local distributions of an sp atom over the local orbitals 0 s, 1 pi,
// 2 pi', 3 sigma, in lower-triangle order.
constexpr int ss = 0, pis = 1, pipi = 2, pi2s = 3, pi2pi = 4, pi2pi2 = 5, sigs = 6, sigpi = 7, sigpi2 = 8,
              sigsig = 9;

template <typename T>
using Block10 = std::array<std::array<T, 10>, 10>;

// The local integrals as a matrix over the local distributions of A and B.
template <typename T>
Block10<T> localMatrix(const std::array<T, 22>& LI) {
    // Rows are distributions of A and columns those of B, so L[sigs][ss] and L[ss][sigs] are
    // different integrals. Entries not assigned below stay zero because they vanish by symmetry
    // about the bond.
    Block10<T> L{};
    L[ss][ss] = LI[0];
    L[sigs][ss] = LI[1];
    L[sigsig][ss] = LI[2];
    // The two pi directions are equivalent around the bond, so one local integral fills both
    // places here and in the similar lines below.
    L[pipi][ss] = L[pi2pi2][ss] = LI[3];
    L[ss][sigs] = LI[4];
    L[sigs][sigs] = LI[5];
    L[pis][pis] = L[pi2s][pi2s] = LI[6];
    L[sigsig][sigs] = LI[7];
    L[pipi][sigs] = L[pi2pi2][sigs] = LI[8];
    L[sigpi][pis] = L[sigpi2][pi2s] = LI[9];
    L[ss][sigsig] = LI[10];
    L[ss][pipi] = L[ss][pi2pi2] = LI[11];
    L[sigs][sigsig] = LI[12];
    L[sigs][pipi] = L[sigs][pi2pi2] = LI[13];
    L[pis][sigpi] = L[pi2s][sigpi2] = LI[14];
    L[sigsig][sigsig] = LI[15];
    L[pipi][sigsig] = L[pi2pi2][sigsig] = LI[16];
    L[sigsig][pipi] = L[sigsig][pi2pi2] = LI[17];
    L[pipi][pipi] = L[pi2pi2][pi2pi2] = LI[18];
    L[sigpi][sigpi] = L[sigpi2][sigpi2] = LI[19];
    L[pipi][pi2pi2] = L[pi2pi2][pipi] = LI[20];
    // LI[21] is half of LI[18] minus LI[20]. That relation makes the rotated integrals independent
    // of which pair of perpendicular axes distributionTransform picks; changing one of the three
    // alone would break rotational invariance.
    L[pi2pi][pi2pi] = LI[21];
    return L;
}

// Coefficients of each molecular distribution on the local ones, for the
// local frame whose sigma axis is e.
template <typename T>
Block10<T> distributionTransform(const std::array<T, 3>& e) {
    using std::abs;
    using std::sqrt;
    // Perpendicular axes from the Cartesian axis least aligned with e.
    int least = 0;
    // The smallest component of a unit vector is at most 1/sqrt(3) in size, so the projected
    // vector t keeps a squared length of at least 2/3 and the division by tn is well conditioned.
    // Ties keep the lowest index: for e = (0, 0, 1), x is chosen, giving t = (1, 0, 0) and t2 =
    // (0, 1, 0).
    for (int a = 1; a < 3; ++a)
        if (abs(e[a]) < abs(e[least])) least = a;
    std::array<T, 3> t{};
    t[least] = 1.0;
    const T along = e[least];
    for (int a = 0; a < 3; ++a) t[a] -= along * e[a];
    const T tn = sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (T& v : t) v /= tn;
    const std::array<T, 3> t2{e[1] * t[2] - e[2] * t[1], e[2] * t[0] - e[0] * t[2], e[0] * t[1] - e[1] * t[0]};

    // C[a][k]: molecular orbital a (s, x, y, z) on local orbital k (s, pi, pi', sigma).
    std::array<std::array<T, 4>, 4> C{};
    C[0][0] = 1.0;
    for (int a = 0; a < 3; ++a) C[1 + a] = {T(0.0), t[a], t2[a], e[a]};
    Block10<T> W{};
    // ab and kl run through the packed lower triangles in step with the ss..sigsig indices. A
    // mixed local distribution such as sigma-pi stands for both orders of its orbitals, hence the
    // two products when k differs from l. For e = (0.6, 0, 0.8) the molecular (z x) distribution
    // has 0.48 on sigma-sigma.
    for (int a = 0, ab = 0; a < 4; ++a)
        for (int b = 0; b <= a; ++b, ++ab)
            for (int k = 0, kl = 0; k < 4; ++k)
                for (int l = 0; l <= k; ++l, ++kl)
                    W[ab][kl] = k == l ? C[a][k] * C[b][k] : C[a][k] * C[b][l] + C[a][l] * C[b][k];
    return W;
}

// Electron-core block of an atom from its local values (ss, s sigma,
// sigma sigma, pi pi) along the axis e.
template <typename T>
void electronCore(const std::array<T, 4>& C, const std::array<T, 3>& e, bool withP, BasicElectronCoreBlock<T>& core) {
    // The minus signs turn the positive-charge integrals into attraction energies of electrons.
    // Without p functions just the (s s) element is filled and the rest stays zero.
    core.fill(T(0.0));
    core[0] = -C[0];
    if (!withP) return;
    for (int a = 0; a < 3; ++a) {
        const int as = (a + 1) * (a + 2) / 2;  // index of (p_a s)
        // The p-p elements take the sigma value along e and the pi value in the projector
        // perpendicular to it, so no perpendicular axes are needed. For e = (0, 0, 1), zz becomes
        // -C[2], xx and yy become -C[3], and the mixed elements vanish.
        core[as] = -e[a] * C[1];
        for (int b = 0; b <= a; ++b)
            core[as + 1 + b] = -(e[a] * e[b] * C[2] + ((a == b) - e[a] * e[b]) * C[3]);
    }
}

bool isBoron(int element) { return element == 5; }

// AM1 Gaussian sets of boron, chosen by the partner element.
constexpr std::array<GaussianCoreTerms, 4> boronSets = {{
    {3, {0.182613, 0.118587, -0.07328}, {6.0, 6.0, 5.0}, {0.727592, 1.466639, 1.570975}},
    {2, {0.412253, -0.149917}, {10.0, 6.0}, {0.832586, 1.18622}},
    {2, {0.261751, 0.050275}, {8.0, 5.0}, {1.063995, 1.936492}},
    {2, {0.359244, 0.074729}, {9.0, 9.0}, {0.819351, 1.574414}},
}};

// Hydrogen, carbon and the halogens 9, 17, 35 and 53 select their own set; other partners, boron
// included, fall to the first one.
const GaussianCoreTerms& boronSetFor(int partner) {
    switch (partner) {
        case 1: return boronSets[1];
        case 6: return boronSets[2];
        case 9: case 17: case 35: case 53: return boronSets[3];
        default: return boronSets[0];
    }
}

// The Gaussian terms at R; a term whose exponent exceeds 25 is left out.
template <typename T>
T gaussianTerms(const GaussianCoreTerms& g, const T& R) {
    using std::exp;
    T sum = 0.0;
    for (int k = 0; k < g.count; ++k) {
        const T d = R - g.fn3[k];
        const T t = g.fn2[k] * d * d;
        // The largest term dropped here carries a factor of about 1.4e-11, so the step at the
        // limit is negligible. With fn2 = 6, a distance of 2.0 from the centre gives 24 and is
        // kept, while 2.1 gives 26.46 and is skipped.
        if (t <= 25.0) sum += g.fn1[k] * exp(-t);
    }
    return sum;
}

}  // namespace

// The element number indexes the parameter tables directly, so it must be one that they cover.
IntegralAtom integralAtom(const ParameterSet& p, int element) {
    IntegralAtom atom;
    const auto z = static_cast<std::size_t>(element);
    atom.element = element;
    atom.orbitals = p.orbitalCount[z];
    // Two-electron distributions are built from s and p orbitals, so an atom with 9 orbitals has
    // 10 distributions, as one with 4 does. Two orbitals give 3 distributions but no multipoles;
    // in the pair block just the ss distribution of such an atom is then nonzero.
    const int sp = std::min(atom.orbitals, 4);
    atom.distributions = sp * (sp + 1) / 2;
    atom.multipoles = atom.orbitals >= 3;
    atom.coreCharge = p.coreCharge[z];
    atom.DD = p.DD[z];
    atom.QQ = p.QQ[z];
    // The additive terms are chosen so that two like atoms at zero distance recover the one-centre
    // value: AM = 0.5 gives rho0 = 1, and LI[0] becomes E0 / 2 = E0 * AM. A zero parameter gives a
    // zero term instead of a division by zero.
    atom.rho0 = p.AM[z] != 0.0 ? 0.5 / p.AM[z] : 0.0;
    atom.rho1 = p.AD[z] != 0.0 ? 0.5 / p.AD[z] : 0.0;
    atom.rho2 = p.AQ[z] != 0.0 ? 0.5 / p.AQ[z] : 0.0;
    atom.alpha = p.ALP[z];
    // Terms with a zero FN1 are dropped and the others moved up, because gaussianTerms reads the
    // first count entries. Nonzero values at k = 0 and 2 end up in slots 0 and 1.
    for (int k = 0; k < 10; ++k)
        if (p.FN1[z][k] != 0.0) {
            const int n = atom.gaussians.count++;
            atom.gaussians.fn1[n] = p.FN1[z][k];
            atom.gaussians.fn2[n] = p.FN2[z][k];
            atom.gaussians.fn3[n] = p.FN3[z][k];
        }
    atom.mindoGamma = p.mindoGamma[z];
    return atom;
}

// The values are positional, in the order mindo, gaussians, am1. AM1 sets the last two, PM3 just
// the Gaussian flag, and a Hamiltonian not named here gets three false flags.
IntegralMethod integralMethod(Hamiltonian h) {
    return {h == Hamiltonian::mindo3, h == Hamiltonian::am1 || h == Hamiltonian::pm3, h == Hamiltonian::am1};
}

namespace {

// Sums the damped Coulomb interactions of the point charges that represent the multipoles of A and
// B. The axis runs from B to A, so a shift of A's charge adds to r and a shift of B's subtracts
// from it. Distances are converted to bohr; the results are in eV.
template <typename T>
BasicLocalIntegralSet<T> localIntegralsAt(const IntegralAtom& A, const IntegralAtom& B, const T& distanceAngstrom) {
    BasicLocalIntegralSet<T> set;
    auto& LI = set.LI;
    const T r = distanceAngstrom / bohrAngstrom;
    const double DA = A.DD, DB = B.DD, QA = A.QQ, QB = B.QQ;
    const double q2A = 4 * QA * QA, q2B = 4 * QB * QB;
    const double r0A = A.rho0, r1A = A.rho1, r2A = A.rho2, r0B = B.rho0, r1B = B.rho1, r2B = B.rho2;
    // 1 / sqrt(additive^2 + axial^2 + perpendicular^2)
    const auto f = [](double add, const T& axial, double perpendicular2) {
        using std::sqrt;
        // The additive term keeps the interaction finite as the charges meet, provided it is not
        // zero, and fades at long range, where the result tends to 1/r.
        return 1.0 / sqrt(add * add + axial * axial + perpendicular2);
    };
    const T mm = E0 * f(r0A + r0B, r, 0.0);
    LI[0] = mm;
    if (A.multipoles) {
        const double a1 = r0B + r1A, a2 = r0B + r2A;
        // The positive end of A's dipole lies farther from B, which makes dm negative. With a1 =
        // 1, DA = 1 and r = 2 the bracket is 0.3162 - 0.7071 = -0.3909.
        const T dm = E1 * (f(a1, r + DA, 0) - f(a1, r - DA, 0));
        const T qzm = E2 * (f(a2, r - 2 * QA, 0) + f(a2, r + 2 * QA, 0)) - E1 * f(a2, r, 0);
        // Both outer charges of a perpendicular quadrupole lie 2 QA off the axis and so equally
        // far from B. Their two quarters merge into one term of weight 1/2 with the squared offset
        // q2A.
        const T qxm = E1 * (f(a2, r, q2A) - f(a2, r, 0));
        LI[1] = dm;
        LI[2] = mm + qzm;
        LI[3] = mm + qxm;
        if (B.multipoles) {
            const double b1 = r0A + r1B, b2 = r0A + r2B;
            const T md = E1 * (f(b1, r - DB, 0) - f(b1, r + DB, 0));
            const T mqz = E2 * (f(b2, r - 2 * QB, 0) + f(b2, r + 2 * QB, 0)) - E1 * f(b2, r, 0);
            const T mqx = E1 * (f(b2, r, q2B) - f(b2, r, 0));
            const double c11 = r1A + r1B, c12 = r1A + r2B, c21 = r2A + r1B, c22 = r2A + r2B;
            // For parallel perpendicular dipoles, like charges are DA - DB apart across the axis
            // and unlike ones DA + DB. Two pairs of each kind at weight 1/4 give E1.
            const T dxdx = E1 * (f(c11, r, (DA - DB) * (DA - DB)) - f(c11, r, (DA + DB) * (DA + DB)));
            const T dzdz = E2 * (f(c11, r + DA - DB, 0) + f(c11, r - DA + DB, 0) - f(c11, r - DA - DB, 0) -
                                      f(c11, r + DA + DB, 0));
            const T v20 = f(c12, r + DA, 0), v22 = f(c12, r - DA, 0);
            // dqx, qxd, dqz and qzd are built with the opposite sign to dm and md. This is why
            // they are subtracted when LI[7], LI[8], LI[12] and LI[13] are assembled; the sign
            // must be changed in both places or in neither.
            const T dqx = E2 * (v20 - f(c12, r + DA, q2B) - v22 + f(c12, r - DA, q2B));
            const T v24 = f(c21, r - DB, 0), v26 = f(c21, r + DB, 0);
            const T qxd = E2 * (v24 - f(c21, r - DB, q2A) - v26 + f(c21, r + DB, q2A));
            const T dqz = E3 * (f(c12, r - DA - 2 * QB, 0) + f(c12, r - DA + 2 * QB, 0) -
                                     f(c12, r + DA - 2 * QB, 0) - f(c12, r + DA + 2 * QB, 0)) +
                               E2 * (v20 - v22);
            const T qzd = E3 * (f(c21, r + 2 * QA + DB, 0) + f(c21, r - 2 * QA + DB, 0) -
                                     f(c21, r + 2 * QA - DB, 0) - f(c21, r - 2 * QA - DB, 0)) +
                               E2 * (v24 - v26);
            const T v36 = f(c22, r, 0), v39 = f(c22, r, q2A), v40 = f(c22, r, q2B);
            const T v42 = f(c22, r - 2 * QB, 0), v44 = f(c22, r + 2 * QB, 0);
            const T v46 = f(c22, r + 2 * QA, 0), v48 = f(c22, r - 2 * QA, 0);
            const T qxqx = E3 * (f(c22, r, (2 * QA - 2 * QB) * (2 * QA - 2 * QB)) +
                                      f(c22, r, (2 * QA + 2 * QB) * (2 * QA + 2 * QB))) -
                                E2 * (v39 + v40) + E2 * v36;
            // These quadrupoles lie across the axis at right angles to one another, so the squared
            // offsets add as q2A + q2B.
            const T qxqy = E2 * (f(c22, r, q2A + q2B) - v39 - v40 + v36);
            const T qxqz = E3 * (f(c22, r - 2 * QB, q2A) + f(c22, r + 2 * QB, q2A) - v42 - v44) -
                                E2 * v39 + E2 * v36;
            const T qzqx = E3 * (f(c22, r + 2 * QA, q2B) + f(c22, r - 2 * QA, q2B) - v46 - v48) -
                                E2 * v40 + E2 * v36;
            const T qzqz = E4 * (f(c22, r + 2 * QA - 2 * QB, 0) + f(c22, r + 2 * QA + 2 * QB, 0) +
                                      f(c22, r - 2 * QA - 2 * QB, 0) + f(c22, r - 2 * QA + 2 * QB, 0)) -
                                E3 * (v42 + v44 + v46 + v48) + E2 * v36;
            // The sigma-pi distribution is a square of four charges displaced by QB both along and
            // across the axis. Hence QB appears in the axial and in the perpendicular distance,
            // here and in qdx and qxzqxz.
            const T dxq = E2 * (f(c12, r - QB, (DA - QB) * (DA - QB)) - f(c12, r + QB, (DA - QB) * (DA - QB)) -
                                     f(c12, r - QB, (DA + QB) * (DA + QB)) + f(c12, r + QB, (DA + QB) * (DA + QB)));
            const T qdx = E2 * (f(c21, r + QA, (QA - DB) * (QA - DB)) - f(c21, r - QA, (QA - DB) * (QA - DB)) -
                                     f(c21, r + QA, (QA + DB) * (QA + DB)) + f(c21, r - QA, (QA + DB) * (QA + DB)));
            const double mix = (QA - QB) * (QA - QB), sum = (QA + QB) * (QA + QB);
            const T qxzqxz = E3 * (f(c22, r + QA - QB, mix) - f(c22, r + QA - QB, sum) -
                                        f(c22, r + QA + QB, mix) + f(c22, r + QA + QB, sum) -
                                        f(c22, r - QA - QB, mix) + f(c22, r - QA - QB, sum) +
                                        f(c22, r - QA + QB, mix) - f(c22, r - QA + QB, sum));
            LI[4] = md;
            LI[5] = dzdz;
            LI[6] = dxdx;
            LI[7] = md - qzd;
            LI[8] = md - qxd;
            LI[9] = qdx;
            LI[10] = mm + mqz;
            LI[11] = mm + mqx;
            LI[12] = dm - dqz;
            LI[13] = dm - dqx;
            LI[14] = dxq;
            // A squared p function is a monopole plus a quadrupole, so its product with another
            // expands into four interactions. The mm part gives these integrals their 1/r tail.
            LI[15] = mm + qzm + mqz + qzqz;
            LI[16] = mm + qxm + mqz + qxqz;
            LI[17] = mm + qzm + mqx + qzqx;
            LI[18] = mm + qxm + mqx + qxqx;
            LI[19] = qxzqxz;
            LI[20] = mm + qxm + mqx + qxqy;
            LI[21] = 0.5 * (qxqx - qxqy);
        }
    } else if (B.multipoles) {
        // A is spherical here, so the integrals that differ from LI[0] are those with a dipole or
        // quadrupole on B. They repeat the md, mqz and mqx formulas above and must be kept in step
        // with them.
        const double b1 = r0A + r1B, b2 = r0A + r2B;
        LI[4] = E1 * (f(b1, r - DB, 0) - f(b1, r + DB, 0));
        LI[10] = mm + E2 * (f(b2, r - 2 * QB, 0) + f(b2, r + 2 * QB, 0)) - E1 * f(b2, r, 0);
        LI[11] = mm + E1 * (f(b2, r, q2B) - f(b2, r, 0));
    }
    // The attraction by a core is modelled as the integral with the other atom's ss distribution
    // times its core charge. The order ss, s-sigma, sigma-sigma, pi-pi is what electronCore
    // expects, and the sign is applied there.
    set.coreA = {B.coreCharge * LI[0], B.coreCharge * LI[1], B.coreCharge * LI[2], B.coreCharge * LI[3]};
    set.coreB = {A.coreCharge * LI[0], A.coreCharge * LI[4], A.coreCharge * LI[10], A.coreCharge * LI[11]};
    return set;
}

}  // namespace

LocalIntegralSet localIntegrals(const IntegralAtom& A, const IntegralAtom& B, double distanceAngstrom) {
    return localIntegralsAt(A, B, distanceAngstrom);
}

LocalIntegralSet localIntegrals(const ParameterSet& parameters, int ni, int nj, double distanceAngstrom) {
    return localIntegrals(integralAtom(parameters, ni), integralAtom(parameters, nj), distanceAngstrom);
}

// Callers advance their store by this length, so it must match what pairIntegralsAt writes. Two
// atoms with 4 orbitals give 100, 4 with 1 gives 10, and an atom without orbitals gives 0, except
// in MINDO/3, which stores one value for the pair regardless.
int pairBlockLength(const IntegralMethod& method, const IntegralAtom& A, const IntegralAtom& B) {
    return method.mindo ? 1 : A.distributions * B.distributions;
}

namespace {

template <typename T>
T coreRepulsionAt(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                  const IntegralAtom& B, const T& R, const T& gamma) {
    using std::abs;
    using std::exp;
    const double ZZ = A.coreCharge * B.coreCharge;
    // Two cores with charges above 20 in magnitude do not repel each other at all. This and the
    // next test precede the choice of method, so they hold for MINDO/3 too.
    if (std::abs(A.coreCharge) > 20.0 && std::abs(B.coreCharge) > 20.0) return T(0.0);
    if (R < 1.0 && A.orbitals * B.orbitals == 0) return T(0.0);
    if (method.mindo) {
        // Outside the parametrised elements alpha is 0, and for an index other than 22 or 29 the
        // factor f is then 1. With a positive ZZ the gamma parts cancel and the plain Coulomb
        // repulsion ZZ * coulombEvAngstrom / R remains.
        const bool pairParameters = A.element <= 17 && B.element <= 17;
        const int p = mindoPairIndex(A.element, B.element);
        const double alpha = pairParameters ? parameters.mindoPairExponent[static_cast<std::size_t>(p)] : 0.0;
        const T f = (p == 22 || p == 29) ? alpha * exp(-R) : exp(-alpha * R);
        return abs(ZZ * (coulombEvAngstrom / R - gamma) * f) + ZZ * gamma;
    }
    T s = exp(-A.alpha * R) + exp(-B.alpha * R);
    // N-H and O-H: the N or O term becomes R e^(-alpha R).
    const auto nitrogenOrOxygen = [](int z) { return z == 7 || z == 8; };
    if (nitrogenOrOxygen(A.element) && B.element == 1) s += (R - 1.0) * exp(-A.alpha * R);
    if (nitrogenOrOxygen(B.element) && A.element == 1) s += (R - 1.0) * exp(-B.alpha * R);
    // Taking the absolute value keeps the exponential part repulsive even when the charge product
    // is negative, while the first part keeps its sign.
    T E = ZZ * gamma + abs(ZZ * gamma * s);
    if (method.gaussians) {
        // AM1 boron takes its set from the partner.
        const auto termsOf = [&](const IntegralAtom& X, const IntegralAtom& partner) -> const GaussianCoreTerms& {
            // The partner's element decides boron's set under AM1 alone; under PM3 boron uses its
            // own table entries like other elements. The lambda returns a reference, avoiding a
            // copy of the set.
            return method.am1 && isBoron(X.element) ? boronSetFor(partner.element) : X.gaussians;
        };
        T g = 0.0;
        g += gaussianTerms(termsOf(A, B), R);
        g += gaussianTerms(termsOf(B, A), R);
        E += ZZ / R * g;
    }
    return E;
}

}  // namespace

// gamma must be the (ss|ss) integral of the pair at the same R, since the repulsion is scaled by
// it.
double pairCoreRepulsion(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                         const IntegralAtom& B, double R, double gamma) {
    return coreRepulsionAt(method, parameters, A, B, R, gamma);
}

namespace {

// The integrals of the pair whose separation vector (A minus B, A) is x;
// the block goes to block[0 .. length).
template <typename T>
BasicPairIntegralTerms<T> pairIntegralsAt(const IntegralMethod& method, const ParameterSet& parameters,
                                          const IntegralAtom& A, const IntegralAtom& B, const std::array<T, 3>& x,
                                          T* block, double cutoffAngstrom, LocalIntegralSet* local) {
    using std::sqrt;
    BasicPairIntegralTerms<T> terms;
    const T R2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    if (method.mindo) {
        // MINDO/3 takes the true separation: the cut-off holds only the
        // multipole model's integrals constant beyond it.
        const T R = sqrt(R2);
        // rho is set so that gamma at zero separation is about the harmonic mean of the two
        // one-centre values. With 10 eV on both atoms rho is 1.4399 A and gamma(0) comes back as
        // about 10 eV. Both mindoGamma values must be nonzero.
        const double rho = halfCoulombEvAngstrom / A.mindoGamma + halfCoulombEvAngstrom / B.mindoGamma;
        const T gamma = coulombEvAngstrom / sqrt(R * R + rho * rho);
        block[0] = gamma;
        // These are the diagonal places of the packed lower triangle for s, px, py and pz. The
        // attraction does not depend on direction, so no off-diagonal element is written.
        for (int k : {0, 2, 5, 9}) {
            terms.coreA[k] = -B.coreCharge * gamma;
            terms.coreB[k] = -A.coreCharge * gamma;
        }
        terms.coreRepulsion = coreRepulsionAt(method, parameters, A, B, R, gamma);
        return terms;
    }

    const T actual = sqrt(R2);
    // The integrals are frozen beyond the cut-off, but the direction below is divided by the true
    // distance so that it stays a unit vector. At a cut-off of 60 and a distance of 75, R is 60
    // and e uses 75. In the derivative pass the capped R is a constant, leaving just the change of
    // direction. The two atoms must not coincide.
    const T R = cutoffAngstrom < actual ? T(cutoffAngstrom) : actual;
    const BasicLocalIntegralSet<T> set = localIntegralsAt(A, B, R);
    if constexpr (std::is_same_v<T, double>) {
        if (local != nullptr) *local = set;
    }
    const std::array<T, 3> e{x[0] / actual, x[1] / actual, x[2] / actual};  // from B to A

    // An atom without orbitals writes nothing to the block, yet its core still attracts the other
    // atom's electrons and takes part in the repulsion below.
    if (A.distributions > 0 && B.distributions > 0) {
        if (A.distributions == 1 && B.distributions == 1) {
            block[0] = set.LI[0];
        } else {
            const Block10<T> L = localMatrix(set.LI);
            const Block10<T> W = distributionTransform(e);
            const int nA = A.distributions, nB = B.distributions;
            // Local distributions that a one-distribution atom has: ss only.
            const int kA = A.multipoles ? 10 : 1, kB = B.multipoles ? 10 : 1;
            // Y = L W_B^T over B's molecular distributions, then W_A Y.
            Block10<T> Y{};
            // Rotating one side at a time costs about 2 times 1000 products for a full pair
            // instead of 10000 for a direct fourfold sum.
            for (int K = 0; K < kA; ++K)
                for (int cd = 0; cd < nB; ++cd) {
                    T s = 0.0;
                    for (int Lb = 0; Lb < kB; ++Lb) {
                        // The derivative pass skips the local integrals that vanish by symmetry.
                        if constexpr (!std::is_same_v<T, double>) {
                            // Both the value and the gradient must be zero before a term is
                            // skipped; an integral that passes through zero can still have a
                            // slope.
                            if (L[K][Lb].v == 0.0 && L[K][Lb].d == std::array<double, 3>{}) continue;
                        }
                        s += L[K][Lb] * W[cd][Lb];
                    }
                    Y[K][cd] = s;
                }
            for (int ab = 0; ab < nA; ++ab)
                for (int cd = 0; cd < nB; ++cd) {
                    T s = 0.0;
                    for (int K = 0; K < kA; ++K) s += W[ab][K] * Y[K][cd];
                    // The distributions of B run fastest, so readers of the store must step
                    // through A in strides of nB.
                    block[ab * nB + cd] = s;
                }
        }
    }
    electronCore(set.coreA, e, A.multipoles && A.orbitals >= 4, terms.coreA);
    electronCore(set.coreB, e, B.multipoles && B.orbitals >= 4, terms.coreB);
    terms.coreRepulsion = coreRepulsionAt(method, parameters, A, B, R, set.LI[0]);
    return terms;
}

}  // namespace

PairIntegralTerms pairIntegrals(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                                const IntegralAtom& B, const Cartesian& xi, const Cartesian& xj, double* store,
                                std::size_t& nextIndex, double cutoffAngstrom, LocalIntegralSet* local) {
    const Cartesian x{xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
    // The block starts at the incoming index, and the store must have room for the full block
    // length from there.
    double* block = store + nextIndex;
    nextIndex += static_cast<std::size_t>(pairBlockLength(method, A, B));
    return pairIntegralsAt(method, parameters, A, B, x, block, cutoffAngstrom, local);
}

void pairIntegralDerivatives(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                             const IntegralAtom& B, const Cartesian& xi, const Cartesian& xj, double cutoffAngstrom,
                             PairIntegralDerivatives& derivatives) {
    std::array<Dual3, 3> x;
    // Just the difference xi - xj enters, so these are derivatives with respect to the first atom;
    // those for the second are their negatives.
    for (int k = 0; k < 3; ++k) x[k] = Dual3::variable(xi[k] - xj[k], k);
    std::array<Dual3, 100> block{};
    const BasicPairIntegralTerms<Dual3> t = pairIntegralsAt(method, parameters, A, B, x, block.data(), cutoffAngstrom, nullptr);
    const int length = pairBlockLength(method, A, B);
    for (std::size_t k = 0; k < 3; ++k) {
        // Entries past the block length keep their previous contents.
        for (int m = 0; m < length; ++m) derivatives.block[k][m] = block[m].d[k];
        for (std::size_t m = 0; m < 10; ++m) {
            derivatives.terms[k].coreA[m] = t.coreA[m].d[k];
            derivatives.terms[k].coreB[m] = t.coreB[m].d[k];
        }
        derivatives.terms[k].coreRepulsion = t.coreRepulsion.d[k];
    }
}

// Both atoms are prepared anew at each call; the overload taking IntegralAtom avoids that in loops
// over pairs.
PairIntegralTerms pairIntegrals(const JobSetup& setup, int ni, int nj, const Cartesian& xi, const Cartesian& xj,
                                double* store, std::size_t& nextIndex, double cutoffAngstrom) {
    const ParameterSet& p = setup.parameters;
    return pairIntegrals(integralMethod(setup.basis.hamiltonian), p, integralAtom(p, ni), integralAtom(p, nj), xi, xj,
                         store, nextIndex, cutoffAngstrom);
}

int periodicPairIntegrals(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                          const IntegralAtom& B, const Cartesian& xi, const Cartesian& xj,
                          const std::array<std::array<double, 3>, 3>& translations, int translationCount,
                          std::array<double, 100>& coulomb, std::array<double, 100>& exchange,
                          PairIntegralTerms& terms, double cutoffAngstrom) {
    // A self pair is recognised by exactly equal coordinates. Its image at c and the one at -c
    // describe the same interaction seen from either end, so the repulsion is weighted by 1/2.
    const bool selfPair = xi == xj;
    const double h = selfPair ? 0.5 : 1.0;
    coulomb.fill(0.0);
    exchange.fill(0.0);
    terms = PairIntegralTerms{};
    const int length = pairBlockLength(method, A, B);
    // One vector gives 3 cells and three give 27, or 26 for a self pair. Vectors beyond the count
    // are still read and multiplied by zero, so they must hold finite numbers.
    const int r1 = translationCount >= 1 ? 1 : 0, r2 = translationCount >= 2 ? 1 : 0,
              r3 = translationCount >= 3 ? 1 : 0;
    std::array<double, 100> image{};
    for (int c1 = -r1; c1 <= r1; ++c1)
        for (int c2 = -r2; c2 <= r2; ++c2)
            for (int c3 = -r3; c3 <= r3; ++c3) {
                // An atom is no pair with itself in its own cell.
                if (selfPair && c1 == 0 && c2 == 0 && c3 == 0) continue;
                Cartesian moved = xj;
                for (int a = 0; a < 3; ++a)
                    moved[a] += c1 * translations[0][a] + c2 * translations[1][a] + c3 * translations[2][a];
                // Restarting at 0 makes the image blocks overwrite one another in the scratch
                // array.
                std::size_t index = 0;
                const PairIntegralTerms t =
                    pairIntegrals(method, parameters, A, B, xi, moved, image.data(), index, cutoffAngstrom);
                for (int k = 0; k < length; ++k) coulomb[k] += image[k];
                // Coulomb integrals are summed over the images, whereas exchange keeps the whole
                // block of the image with the largest (ss|ss), which is the nearest one. On a tie
                // the earlier image stays.
                if (length > 0 && image[0] > exchange[0])
                    std::copy(image.begin(), image.begin() + length, exchange.begin());
                for (int k = 0; k < 10; ++k) {
                    terms.coreA[k] += t.coreA[k];
                    terms.coreB[k] += t.coreB[k];
                }
                terms.coreRepulsion += h * t.coreRepulsion;
            }
    if (selfPair) exchange.fill(0.0);
    return length;
}

// Adds up the block lengths over pairs i > j, plus the self pairs for a polymer, without visiting
// the pairs. Atoms with 4, 1 and 1 orbitals have 10, 1 and 1 distributions: 0 + 10 + 11 = 21 for a
// molecule and 100 + 11 + 12 = 123 for a polymer. MINDO/3 gives 3 and 6.
std::size_t twoElectronIntegralCount(const MoleculeBasis& basis, bool polymer) {
    const bool mindo = integralMethod(basis.hamiltonian).mindo;
    std::size_t count = 0;
    std::size_t distributionSum = 0;  // over the atoms before i
    for (int i = 0; i < basis.realAtomCount; ++i) {
        const int sp = basis.lastSpOrbital[i] - basis.firstOrbital[i] + 1;
        const std::size_t d = static_cast<std::size_t>(sp * (sp + 1) / 2);
        if (mindo) count += static_cast<std::size_t>(polymer ? i + 1 : i);
        else count += d * (distributionSum + (polymer ? d : 0));
        distributionSum += d;
    }
    return count;
}

}  // namespace quorb
