/*
 * Turns atomic two-electron integrals into integrals over molecular orbitals, as a two-centre sum
 * over a packed store plus a one-centre sum from the parameters. One function walks the whole
 * store for a single integral. The other fills a table of n^4 values, calling that walk for
 * MINDO/3 and polymers and otherwise passing once over the store to build potentials, which it
 * then contracts. The store is read by a running counter alone, so both walks must take atom pairs
 * and distributions in the order in which it is laid out.
 */
#include "scf/mo_two_electron_integral.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_setup.h"

namespace quorb {

namespace {

// Coefficient products of one atom's charge distributions (s s, px s,
// px px, py s, ...), off-diagonal ones symmetrised.
struct Distributions {
    // Ten is the lower triangle of s and three p orbitals, 4 x 5 / 2; an atom with s alone uses
    // one value.
    std::array<double, 10> values{};
    int count = 0;
};

// Value mu(mu+1)/2 + nu belongs to the pair mu, nu, so py px (2,1) stands at 4. The store holds an
// off-diagonal pair once, hence both coefficient orders are added here. Orbitals beyond the first
// four contribute nothing, and an atom without orbitals returns count 0, so loops over it take no
// store values.
Distributions distributionsOf(const double* a, const double* b, int first, int orbitals) {
    Distributions d;
    if (orbitals <= 0) return d;
    const int shellOrbitals = orbitals >= 4 ? 4 : 1;
    for (int mu = 0; mu < shellOrbitals; ++mu)
        for (int nu = 0; nu <= mu; ++nu) {
            const int p = first + mu, q = first + nu;
            d.values[static_cast<std::size_t>(d.count++)] = mu == nu ? a[p] * b[p] : a[p] * b[q] + a[q] * b[p];
        }
    return d;
}

// The one-centre part of one atom (s and, for sp atoms, the three p orbitals).
double oneCentre(const ParameterSet& par, int element, int first, int orbitals, const double* ci, const double* cj,
                 const double* ck, const double* cl) {
    if (orbitals <= 0) return 0.0;
    const auto z = static_cast<std::size_t>(element);
    const int s = first;
    double sum = ci[s] * cj[s] * ck[s] * cl[s] * par.GSS[z];
    if (orbitals < 4) return sum;
    // The exchange integral between two different p orbitals, which rotational invariance fixes
    // from the two Coulomb ones.
    const double exchange = 0.5 * (par.GPP[z] - par.GP2[z]);
    for (int p = s + 1; p <= s + 3; ++p) {
        sum += par.GSP[z] * (ci[p] * cj[p] * ck[s] * cl[s] + ci[s] * cj[s] * ck[p] * cl[p]);
        sum += par.GPP[z] * ci[p] * cj[p] * ck[p] * cl[p];
        // The two sums multiply out to the four index orders in which an s p distribution meets
        // itself.
        sum += par.HSP[z] * (ci[p] * cj[s] + ci[s] * cj[p]) * (ck[p] * cl[s] + ck[s] * cl[p]);
        // Runs over ordered pairs, so p,q and q,p both occur. That supplies (pp|qq) as well as
        // (qq|pp), and both orders of the i, j product in the exchange term; halving the loop
        // would lose terms.
        for (int q = s + 1; q <= s + 3; ++q) {
            if (q == p) continue;
            sum += par.GP2[z] * ci[p] * cj[p] * ck[q] * cl[q];
            sum += exchange * ci[p] * cj[q] * (ck[p] * cl[q] + ck[q] * cl[p]);
        }
    }
    return sum;
}

}  // namespace

// For two s-only atoms with all coefficients 0.7071, every product is 0.5: the store value w
// enters as w(0.25 + 0.25) and the one-centre part gives 2 x 0.25 GSS, in all 0.5(w + GSS).
double moTwoElectronIntegral(const JobSetup& setup, const CalculationState& state, const double* ci, const double* cj,
                             const double* ck, const double* cl) {
    const MoleculeBasis& b = setup.basis;
    const bool mindo = setup.settings.method == Hamiltonian::mindo3;
    // Polymers keep single-precision Coulomb sums, with a self-pair block
    // per atom that the walk steps over.
    const bool polymer = state.translations.count > 0;
    const auto storeValue = [&](std::size_t index) {
        return polymer ? static_cast<double>(state.twoElectron.coulombValues[index]) : state.twoElectron.values[index];
    };

    double sum = 0.0;
    std::size_t next = 0;
    for (int A = 0; A < b.realAtomCount; ++A) {
        const int nA = b.orbitalCountOf(A);
        const int fA = b.firstOrbital[A];
        for (int B = 0; B < (polymer ? A + 1 : A); ++B) {
            const int nB = b.orbitalCountOf(B);
            const int fB = b.firstOrbital[B];
            if (mindo) {
                // MINDO/3 has one value per atom pair, whatever the orbitals. The counter moves
                // before the self-pair is skipped, or all later pairs would read a neighbour's
                // value.
                const double w = storeValue(next++);
                if (B == A) continue;
                double ijA = 0.0, klA = 0.0, ijB = 0.0, klB = 0.0;
                for (int mu = fA; mu < fA + nA; ++mu) {
                    ijA += ci[mu] * cj[mu];
                    klA += ck[mu] * cl[mu];
                }
                for (int nu = fB; nu < fB + nB; ++nu) {
                    ijB += ci[nu] * cj[nu];
                    klB += ck[nu] * cl[nu];
                }
                // A pair of atoms is stored once, so ij on A with kl on B and the reverse are both
                // added.
                sum += w * (ijA * klB + klA * ijB);
                continue;
            }
            const Distributions ijOfA = distributionsOf(ci, cj, fA, nA), klOfA = distributionsOf(ck, cl, fA, nA);
            const Distributions ijOfB = distributionsOf(ci, cj, fB, nB), klOfB = distributionsOf(ck, cl, fB, nB);
            // The block has 100 values for two sp atoms, 10 for an sp atom with an s-only one and
            // 1 for two s-only atoms, the distributions of A in the outer loop.
            for (int k = 0; k < ijOfA.count; ++k)
                for (int l = 0; l < ijOfB.count; ++l) {
                    const double w = storeValue(next++);
                    if (B == A) continue;
                    sum += w * (ijOfA.values[k] * klOfB.values[l] + klOfA.values[k] * ijOfB.values[l]);
                }
        }
    }
    for (int A = 0; A < b.realAtomCount; ++A)
        sum += oneCentre(setup.parameters, b.atomElement[A], b.firstOrbital[A], b.orbitalCountOf(A), ci, cj, ck, cl);
    return sum;
}


namespace {

// Stores (ab|cd) under the eight index orders of its symmetry.
void storeSymmetric(std::vector<double>& cache, int n, int a, int b, int c, int d, double v) {
    // For n = 3, (10|00) goes to 27, 9, 3 and 1. Equal indices make some of the eight positions
    // coincide, which is harmless as the value is the same.
    const auto at = [n](int p, int q, int r, int t) { return static_cast<std::size_t>(((p * n + q) * n + r) * n + t); };
    for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, a}})
        for (const auto& [r, t] : {std::pair{c, d}, std::pair{d, c}}) {
            cache[at(p, q, r, t)] = v;
            cache[at(r, t, p, q)] = v;
        }
}

}  // namespace

std::vector<double> moTwoElectronIntegrals(const JobSetup& setup, const CalculationState& state,
                                           const double* orbitals, int n) {
    const MoleculeBasis& b = setup.basis;
    const auto N = static_cast<std::size_t>(b.orbitalTotal);
    // The stride is the full basis size N, not the window size n.
    const auto column = [&](int m) { return orbitals + static_cast<std::size_t>(m) * N; };
    std::vector<double> cache(static_cast<std::size_t>(n * n * n * n), 0.0);
    const bool mindo = setup.settings.method == Hamiltonian::mindo3;
    const bool polymer = state.translations.count > 0;
    if (mindo || polymer) {
        // Visits only pairs cd that do not come after ab, since storeSymmetric fills the rest: 6
        // integrals instead of 16 for n = 2.
        for (int a = 0; a < n; ++a)
            for (int bb = 0; bb <= a; ++bb)
                for (int c = 0; c <= a; ++c)
                    for (int d = 0; d <= (c == a ? bb : c); ++d)
                        storeSymmetric(cache, n, a, bb, c, d,
                                       moTwoElectronIntegral(setup, state, column(a), column(bb), column(c), column(d)));
        return cache;
    }

    // Distributions of every orbital pair ab on every atom, at
    // offset[A] + k, and the potential each pair makes at the others.
    const int atoms = b.realAtomCount;
    std::vector<int> offset(static_cast<std::size_t>(atoms) + 1, 0);
    for (int A = 0; A < atoms; ++A) {
        // Must agree with the count distributionsOf returns, because it sets both the slots in D
        // and the block sizes of the store walk. Atoms with 4, 1 and 1 orbitals get offsets 0, 10,
        // 11 and a width of 12.
        const int count = b.orbitalCountOf(A) <= 0 ? 0 : b.orbitalCountOf(A) >= 4 ? 10 : 1;
        offset[static_cast<std::size_t>(A) + 1] = offset[static_cast<std::size_t>(A)] + count;
    }
    const auto width = static_cast<std::size_t>(offset.back());
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < n; ++a)
        for (int bb = 0; bb <= a; ++bb) pairs.emplace_back(a, bb);
    // One row of length width per orbital pair: D holds its distributions, V the potential it
    // makes.
    std::vector<double> D(pairs.size() * width, 0.0), V(pairs.size() * width, 0.0);
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (int A = 0; A < atoms; ++A) {
            const Distributions d = distributionsOf(column(pairs[p].first), column(pairs[p].second), b.firstOrbital[A],
                                                    b.orbitalCountOf(A));
            for (int k = 0; k < d.count; ++k) D[p * width + static_cast<std::size_t>(offset[A] + k)] = d.values[k];
        }
    // Polymers have returned above, so the double-precision values apply and the walk has no
    // self-pairs.
    const std::vector<double>& store = state.twoElectron.values;
    std::size_t next = 0;
    for (int A = 0; A < atoms; ++A)
        for (int B = 0; B < A; ++B) {
            const int kA = offset[A + 1] - offset[A], kB = offset[B + 1] - offset[B];
            for (int k = 0; k < kA; ++k)
                for (int l = 0; l < kB; ++l) {
                    const double w = store[next++];
                    const std::size_t ak = static_cast<std::size_t>(offset[A] + k), bl = static_cast<std::size_t>(offset[B] + l);
                    for (std::size_t p = 0; p < pairs.size(); ++p) {
                        // The one store value acts both ways, A on B and B on A. A slot of V thus
                        // collects contributions from all other atoms but none from its own.
                        V[p * width + bl] += w * D[p * width + ak];
                        V[p * width + ak] += w * D[p * width + bl];
                    }
                }
        }
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (std::size_t q = 0; q <= p; ++q) {
            double v = 0.0;
            // Slots on B give ij on A with kl on B, and slots on A give the reverse, so this
            // product equals the whole two-centre sum of moTwoElectronIntegral.
            for (std::size_t x = 0; x < width; ++x) v += V[p * width + x] * D[q * width + x];
            const auto [a, bb] = pairs[p];
            const auto [c, d] = pairs[q];
            // V leaves out an atom's action on itself, so the one-centre part is added here.
            for (int A = 0; A < atoms; ++A)
                v += oneCentre(setup.parameters, b.atomElement[A], b.firstOrbital[A], b.orbitalCountOf(A), column(a),
                               column(bb), column(c), column(d));
            // With q up to p, ten orbitals need 55 x 56 / 2 = 1540 values to fill all 10,000
            // places.
            storeSymmetric(cache, n, a, bb, c, d, v);
        }
    return cache;
}

}  // namespace quorb
