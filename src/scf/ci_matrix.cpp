#include "scf/ci_matrix.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace quorb {

namespace {

// Spin orbitals as bits: 2m for m alpha, 2m + 1 for m beta.
using Mask = std::uint32_t;

Mask maskOf(const Microstate& m, int n) {
    Mask mask = 0;
    for (int i = 0; i < n; ++i) {
        if (m.alpha[static_cast<std::size_t>(i)]) mask |= Mask{1} << (2 * i);
        if (m.beta[static_cast<std::size_t>(i)]) mask |= Mask{1} << (2 * i + 1);
    }
    return mask;
}

// (-1)**(occupied spin orbitals before q).
int phase(Mask mask, int q) { return (std::popcount(mask & ((Mask{1} << q) - 1)) & 1) ? -1 : 1; }

// The sign of a†_{c1} a†_{c2} ... a_{a2} a_{a1} applied to J, operators
// acting right to left: first the annihilations in the order given, then
// the creations from the last given to the first.
int excitationSign(Mask J, std::initializer_list<int> annihilated, std::initializer_list<int> created) {
    int sign = 1;
    for (int q : annihilated) {
        sign *= phase(J, q);
        J &= ~(Mask{1} << q);
    }
    for (auto it = std::rbegin(created); it != std::rend(created); ++it) {
        sign *= phase(J, *it);
        J |= Mask{1} << *it;
    }
    return sign;
}

int countOf(const std::array<std::uint8_t, maxCiOrbitals>& occupancy, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i) c += occupancy[static_cast<std::size_t>(i)];
    return c;
}

// Orbitals occupied in `from` but not in `to` for one spin, ascending.
int differing(const std::array<std::uint8_t, maxCiOrbitals>& from, const std::array<std::uint8_t, maxCiOrbitals>& to,
              int n, int* out) {
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (from[static_cast<std::size_t>(i)] && !to[static_cast<std::size_t>(i)]) out[count++] = i;
    return count;
}

// One electron of spin `sameSpin` moves from q (occupied in J) to p
// (occupied in I): h_pq plus the interaction with every other electron of I.
double singleElement(const ActiveSpace& w, const std::array<std::uint8_t, maxCiOrbitals>& same,
                     const std::array<std::uint8_t, maxCiOrbitals>& other, int p, int q, int sign) {
    const ActiveIntegrals& g = w.integral;
    const std::vector<double>& nRef = *w.referenceOccupancy;
    double sum = 0.0;
    for (int m = 0; m < g.n; ++m) {
        const double nm = nRef[static_cast<std::size_t>(m)];
        sum += (same[static_cast<std::size_t>(m)] - nm) * (g(p, q, m, m) - g(p, m, q, m)) +
               (other[static_cast<std::size_t>(m)] - nm) * g(p, q, m, m);
    }
    return sign * sum;
}

}  // namespace

double cachedMoIntegral(const ActiveIntegrals& integral, int i, int j, int k, int l) {
    return integral(i, k, j, l) - integral(i, l, j, k);
}

double microstateEnergy(const ActiveSpace& w, const Microstate& m) {
    const ActiveIntegrals& g = w.integral;
    const std::vector<double>& E = *w.activeEnergies;
    double energy = 0.0;
    for (int i = 0; i < g.n; ++i) {
        const auto si = static_cast<std::size_t>(i);
        energy += (m.alpha[si] + m.beta[si]) * E[si];
        for (int l = 0; l < g.n; ++l) {
            const auto sl = static_cast<std::size_t>(l);
            energy += m.alpha[si] * m.beta[sl] * g(i, i, l, l);
            if (l > i) energy += (m.alpha[si] * m.alpha[sl] + m.beta[si] * m.beta[sl]) * (g(i, i, l, l) - g(i, l, i, l));
        }
    }
    return energy;
}

double singleAlphaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J) {
    const int n = w.integral.n;
    int p = 0, q = 0;
    differing(I.alpha, J.alpha, n, &p);
    differing(J.alpha, I.alpha, n, &q);
    const int sign = excitationSign(maskOf(J, n), {2 * q}, {2 * p});
    return singleElement(w, I.alpha, I.beta, p, q, sign);
}

double singleBetaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J) {
    const int n = w.integral.n;
    int p = 0, q = 0;
    differing(I.beta, J.beta, n, &p);
    differing(J.beta, I.beta, n, &q);
    const int sign = excitationSign(maskOf(J, n), {2 * q + 1}, {2 * p + 1});
    return singleElement(w, I.beta, I.alpha, p, q, sign);
}

namespace {

// Two electrons of one spin (spin offset 0 alpha, 1 beta) move from h1 < h2
// (occupied in J) to p1 < p2 (occupied in I).
double doubleSameSpinElement(const ActiveSpace& w, const Microstate& I, const Microstate& J, int spin) {
    const int n = w.integral.n;
    int p[2] = {}, h[2] = {};
    const auto& occI = spin == 0 ? I.alpha : I.beta;
    const auto& occJ = spin == 0 ? J.alpha : J.beta;
    differing(occI, occJ, n, p);
    differing(occJ, occI, n, h);
    const int sign = excitationSign(maskOf(J, n), {2 * h[0] + spin, 2 * h[1] + spin}, {2 * p[0] + spin, 2 * p[1] + spin});
    return sign * cachedMoIntegral(w.integral, p[0], p[1], h[0], h[1]);
}

}  // namespace

double doubleAlphaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J) {
    return doubleSameSpinElement(w, I, J, 0);
}

double doubleBetaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J) {
    return doubleSameSpinElement(w, I, J, 1);
}

double alphaBetaElement(const ActiveSpace& w, const Microstate& I, const Microstate& J) {
    const int n = w.integral.n;
    int pa = 0, ha = 0, pb = 0, hb = 0;
    differing(I.alpha, J.alpha, n, &pa);
    differing(J.alpha, I.alpha, n, &ha);
    differing(I.beta, J.beta, n, &pb);
    differing(J.beta, I.beta, n, &hb);
    const int sign = excitationSign(maskOf(J, n), {2 * ha, 2 * hb + 1}, {2 * pa, 2 * pb + 1});
    return sign * w.integral(pa, ha, pb, hb);
}

double ciMatrixElement(const ActiveSpace& w, const Microstate& I, const Microstate& J, double referenceEnergy) {
    const int n = w.integral.n;
    if (countOf(I.alpha, n) != countOf(J.alpha, n) || countOf(I.beta, n) != countOf(J.beta, n)) return 0.0;
    int dAlpha = 0, dBeta = 0;
    for (int m = 0; m < n; ++m) {
        dAlpha += std::abs(I.alpha[static_cast<std::size_t>(m)] - J.alpha[static_cast<std::size_t>(m)]);
        dBeta += std::abs(I.beta[static_cast<std::size_t>(m)] - J.beta[static_cast<std::size_t>(m)]);
    }
    if (dAlpha + dBeta == 0) return microstateEnergy(w, I) - referenceEnergy;
    if (dAlpha + dBeta > 4) return 0.0;
    if (dAlpha + dBeta == 4) {
        if (dAlpha == 0) return doubleBetaElement(w, I, J);
        if (dAlpha == 2) return alphaBetaElement(w, I, J);
        return doubleAlphaElement(w, I, J);
    }
    return dAlpha == 2 ? singleAlphaElement(w, I, J) : singleBetaElement(w, I, J);
}

double spinTermOf(const Microstate& m, int n, double electrons) {
    int pairs = 0;
    for (int i = 0; i < n; ++i) pairs += m.alpha[static_cast<std::size_t>(i)] * m.beta[static_cast<std::size_t>(i)];
    const double excess = electrons - 2.0 * countOf(m.alpha, n);
    return 4.0 * pairs - excess * excess;
}

int spinFlipElement(const Microstate& I, const Microstate& J, int n) {
    // J has x beta only and y alpha only; I has them the other way round,
    // every other orbital alike.  <I|S-S+|J> flips x up and y down:
    // a+(y beta) a(y alpha) a+(x alpha) a(x beta) = -a+(y beta) a+(x alpha) a(y alpha) a(x beta).
    int x = -1, y = -1;
    for (int m = 0; m < n; ++m) {
        const auto s = static_cast<std::size_t>(m);
        const bool same = I.alpha[s] == J.alpha[s] && I.beta[s] == J.beta[s];
        if (same) continue;
        if (!J.alpha[s] && J.beta[s] && I.alpha[s] && !I.beta[s] && x < 0)
            x = m;
        else if (J.alpha[s] && !J.beta[s] && !I.alpha[s] && I.beta[s] && y < 0)
            y = m;
        else
            return 0;
    }
    if (x < 0 || y < 0) return 0;
    return -excitationSign(maskOf(J, n), {2 * x + 1, 2 * y}, {2 * y + 1, 2 * x});
}

}  // namespace quorb
