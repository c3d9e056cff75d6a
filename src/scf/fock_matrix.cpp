#include "scf/fock_matrix.h"

#include <array>
#include <cstddef>
#include <vector>

#include "common/calculation_state.h"
#include "common/geometry_table.h"
#include "common/job_setup.h"
#include "scf/d_shell_terms.h"

namespace quorb {

namespace {

AtomOrbitals atomOrbitals(const MoleculeBasis& basis, int atom) {
    return {basis.firstOrbital[atom], basis.lastSpOrbital[atom], basis.lastOrbital[atom]};
}

// Diagonal density of each atom's s,p orbitals and of its d orbitals.
struct ShellPopulations {
    std::vector<double> sp, d;
};

void shellPopulations(const MoleculeBasis& basis, const PackedMatrix& Ptot, ShellPopulations& out) {
    out.sp.assign(static_cast<std::size_t>(basis.realAtomCount), 0.0);
    out.d.assign(static_cast<std::size_t>(basis.realAtomCount), 0.0);
    for (int atom = 0; atom < basis.realAtomCount; ++atom) {
        const AtomOrbitals a = atomOrbitals(basis, atom);
        double sp = 0.0, d = 0.0;
        for (int i = a.first; i <= a.middle; ++i) sp += Ptot(i, i);
        for (int i = a.middle + 1; i <= a.last; ++i) d += Ptot(i, i);
        out.sp[atom] = sp;
        out.d[atom] = d;
    }
}

// The two-electron terms of one NDDO atom pair whose s,p shells hold NA and
// NB orbitals (first orbitals a0 of the upper atom and b0 of the lower): the
// blocks of F and of the densities it touches are copied into local arrays,
// updated term by term in the order of the general loop below, and written
// back, so every element receives the same sums as there.  Built also for
// AVX2 (without fused multiply-add, so every term is rounded as in the plain
// build), chosen at load time.
template <int NA, int NB>
[[gnu::target_clones("avx2", "default")]] void addPairBlock(const double* integral, const std::size_t* row, int a0, int b0, double* f, const double* pt,
                  const double* ps) {
    double pA[NA][NA], fA[NA][NA], pB[NB][NB], fB[NB][NB], sAB[NA][NB], fAB[NA][NB];
    #pragma GCC unroll 4
    for (int i = 0; i < NA; ++i) {
        const std::size_t ri = row[a0 + i];
        #pragma GCC unroll 4
        for (int j = 0; j <= i; ++j) {
            pA[i][j] = pt[ri + a0 + j];
            fA[i][j] = f[ri + a0 + j];
        }
        #pragma GCC unroll 4
        for (int k = 0; k < NB; ++k) {
            sAB[i][k] = ps[ri + b0 + k];
            fAB[i][k] = f[ri + b0 + k];
        }
    }
    #pragma GCC unroll 4
    for (int k = 0; k < NB; ++k) {
        const std::size_t rk = row[b0 + k];
        #pragma GCC unroll 4
        for (int l = 0; l <= k; ++l) {
            pB[k][l] = pt[rk + b0 + l];
            fB[k][l] = f[rk + b0 + l];
        }
    }
    int q = 0;
    #pragma GCC unroll 4
    for (int i = 0; i < NA; ++i) {
        #pragma GCC unroll 4
        for (int j = 0; j <= i; ++j) {
            const double a = i == j ? 1.0 : 2.0;
            const double pij = pA[i][j];
            double fij = 0.0;
            #pragma GCC unroll 4
            for (int k = 0; k < NB; ++k) {
                #pragma GCC unroll 4
                for (int l = 0; l <= k; ++l) {
                    const double g = integral[q++];
                    const double b = k == l ? 1.0 : 2.0;
                    fij += b * g * pB[k][l];
                    fB[k][l] += a * g * pij;
                    const double X = 0.25 * a * b * g;
                    fAB[i][k] -= X * sAB[j][l];
                    fAB[i][l] -= X * sAB[j][k];
                    fAB[j][k] -= X * sAB[i][l];
                    fAB[j][l] -= X * sAB[i][k];
                }
            }
            fA[i][j] += fij;
        }
    }
    #pragma GCC unroll 4
    for (int i = 0; i < NA; ++i) {
        const std::size_t ri = row[a0 + i];
        #pragma GCC unroll 4
        for (int j = 0; j <= i; ++j) f[ri + a0 + j] = fA[i][j];
        #pragma GCC unroll 4
        for (int k = 0; k < NB; ++k) f[ri + b0 + k] = fAB[i][k];
    }
    #pragma GCC unroll 4
    for (int k = 0; k < NB; ++k) {
        const std::size_t rk = row[b0 + k];
        #pragma GCC unroll 4
        for (int l = 0; l <= k; ++l) f[rk + b0 + l] = fB[k][l];
    }
}

// The same terms for s,p shells of any size, straight on F.
void addPairBlockAnySize(const double* store, std::size_t& storeIndex, const std::size_t* row,
                         const AtomOrbitals& A, const AtomOrbitals& B, double* f, const double* pt,
                         const double* ps) {
    for (int i = A.first; i <= A.middle; ++i) {
        const std::size_t ri = row[i];
        for (int j = A.first; j <= i; ++j) {
            const std::size_t rj = row[j];
            const std::size_t ij = ri + j;
            const double a = i == j ? 1.0 : 2.0;
            const double pij = pt[ij];
            double fij = 0.0;
            for (int k = B.first; k <= B.middle; ++k) {
                const std::size_t rk = row[k];
                for (int l = B.first; l <= k; ++l) {
                    const double integral = store[storeIndex++];
                    const std::size_t kl = rk + l;
                    const double b = k == l ? 1.0 : 2.0;
                    fij += b * integral * pt[kl];
                    f[kl] += a * integral * pij;
                    const double X = 0.25 * a * b * integral;
                    f[ri + k] -= X * ps[rj + l];
                    f[ri + l] -= X * ps[rj + k];
                    f[rj + k] -= X * ps[ri + l];
                    f[rj + l] -= X * ps[ri + k];
                }
            }
            f[ij] += fij;
        }
    }
}

// NDDO scheme, molecule.  Every orbital of atom I lies above every orbital of
// atom J < I, so the targets (i,k), (i,l), (j,k), (j,l) are stored as
// written and the integrals of the pair block are consumed in order.  Pairs
// of hydrogen-like (s) and heavy (s,p) atoms take the fixed-size blocks.
void nddoMoleculeFock(const MoleculeBasis& basis, const TwoElectronStore& integrals, const std::size_t* row,
                      PackedMatrix& F, const PackedMatrix& Ptot, const PackedMatrix& Pspin) {
    const double* store = integrals.values.data();
    double* f = F.values.data();
    const double* pt = Ptot.values.data();
    const double* ps = Pspin.values.data();
    ShellPopulations pop;
    shellPopulations(basis, Ptot, pop);

    std::size_t storeIndex = 0;
    for (int I = 0; I < basis.realAtomCount; ++I) {
        const AtomOrbitals A = atomOrbitals(basis, I);
        if (A.empty()) continue;
        const int nA = A.middle - A.first + 1;
        for (int J = 0; J < I; ++J) {
            const AtomOrbitals B = atomOrbitals(basis, J);
            if (B.empty()) continue;
            const int nB = B.middle - B.first + 1;
            const double gamma = store[storeIndex];
            const auto fixed = [&](auto addBlock, int integralCount) {
                addBlock(store + storeIndex, row, A.first, B.first, f, pt, ps);
                storeIndex += static_cast<std::size_t>(integralCount);
            };
            if (nA == 4 && nB == 4)
                fixed(addPairBlock<4, 4>, 100);
            else if (nA == 4 && nB == 1)
                fixed(addPairBlock<4, 1>, 10);
            else if (nA == 1 && nB == 4)
                fixed(addPairBlock<1, 4>, 10);
            else if (nA == 1 && nB == 1)
                fixed(addPairBlock<1, 1>, 1);
            else
                addPairBlockAnySize(store, storeIndex, row, A, B, f, pt, ps);
            if (A.hasD() || B.hasD())
                addDShellTerms(F.values.data(), Pspin.values.data(), A, B, gamma, pop.sp[I], pop.d[I], pop.sp[J],
                               pop.d[J]);
        }
    }
}

// NDDO scheme, polymer: Coulomb integrals summed over the images and the
// exchange integrals of the nearest image; an atom also meets its own
// images (J = I), where each pair of charge distributions is taken once.
void nddoPolymerFock(const MoleculeBasis& basis, const TwoElectronStore& integrals, PackedMatrix& F,
                     const PackedMatrix& Ptot, const PackedMatrix& Pspin) {
    const float* coulomb = integrals.coulombValues.data();
    const float* exchange = integrals.exchangeValues.data();
    ShellPopulations pop;
    shellPopulations(basis, Ptot, pop);

    // Exchange target and density elements with the first index below the
    // second belong to the other half of a self pair and are left out.
    const auto lower = [](int p, int q) { return p >= q; };

    std::size_t storeIndex = 0;
    for (int I = 0; I < basis.realAtomCount; ++I) {
        const AtomOrbitals A = atomOrbitals(basis, I);
        if (A.empty()) continue;
        for (int J = 0; J <= I; ++J) {
            const AtomOrbitals B = atomOrbitals(basis, J);
            if (B.empty()) continue;
            const double gamma = coulomb[storeIndex];
            for (int i = A.first; i <= A.middle; ++i) {
                for (int j = A.first; j <= i; ++j) {
                    const std::size_t ij = packedIndex(i, j);
                    const double a = i == j ? 1.0 : 2.0;
                    for (int k = B.first; k <= B.middle; ++k) {
                        for (int l = B.first; l <= k; ++l) {
                            const double coulombPart = coulomb[storeIndex];
                            const double exchangePart = exchange[storeIndex];
                            ++storeIndex;
                            const std::size_t kl = packedIndex(k, l);
                            if (kl > ij) continue;
                            const double b = k == l ? 1.0 : 2.0;
                            if (kl == ij) {
                                // A distribution meeting its own images: one term, not two.
                                F.values[ij] += 0.5 * (a + b) * coulombPart * Ptot.values[ij];
                                if (i == j) continue;
                            } else {
                                F.values[ij] += b * coulombPart * Ptot.values[kl];
                                F.values[kl] += a * coulombPart * Ptot.values[ij];
                            }
                            const double X = 0.25 * a * b * exchangePart;
                            const auto spin = [&](int p, int q) { return lower(p, q) ? Pspin(p, q) : 0.0; };
                            if (lower(i, k)) F(i, k) -= X * spin(j, l);
                            if (lower(i, l)) F(i, l) -= X * spin(j, k);
                            if (lower(j, k)) F(j, k) -= X * spin(i, l);
                            if (lower(j, l)) F(j, l) -= X * spin(i, k);
                        }
                    }
                }
            }
            if (A.hasD() || B.hasD())
                addDShellTerms(F.values.data(), Pspin.values.data(), A, B, gamma, pop.sp[I], pop.d[I], pop.sp[J],
                               pop.d[J]);
        }
    }
}

// MINDO/3: one screened Coulomb integral per atom pair, used for the
// Coulomb terms of every orbital pair and the exchange between them.
void mindoFock(const MoleculeBasis& basis, const TwoElectronStore& integrals, bool polymer, PackedMatrix& F,
               const PackedMatrix& Ptot, const PackedMatrix& Pspin) {
    std::size_t storeIndex = 0;
    for (int I = 0; I < basis.realAtomCount; ++I) {
        const AtomOrbitals A = atomOrbitals(basis, I);
        const int lastPartner = polymer ? I : I - 1;
        for (int J = 0; J <= lastPartner; ++J) {
            const AtomOrbitals B = atomOrbitals(basis, J);
            const double coulombPart = polymer ? integrals.coulombValues[storeIndex] : integrals.values[storeIndex];
            const double exchangePart = polymer ? integrals.exchangeValues[storeIndex] : integrals.values[storeIndex];
            ++storeIndex;
            // An atom paired with its own images (polymers) has the Coulomb
            // energy of half the pairs, like its core terms: each orbital
            // then takes the images' density once, not from both ends.
            const bool selfPair = J == I;
            for (int i = A.first; i <= A.last; ++i) {
                for (int k = B.first; k <= B.last; ++k) {
                    F(i, i) += coulombPart * Ptot(k, k);
                    if (!selfPair) F(k, k) += coulombPart * Ptot(i, i);
                    F(i, k) -= exchangePart * Pspin(i, k);
                }
            }
        }
    }
}

}  // namespace

FockScheme fockSchemeFor(const JobSetup& setup, const CalculationState& state) {
    FockScheme scheme{setup.settings.method == Hamiltonian::mindo3, state.translations.count > 0, {}};
    scheme.rowStart.resize(static_cast<std::size_t>(setup.basis.orbitalTotal));
    for (std::size_t i = 0; i < scheme.rowStart.size(); ++i) scheme.rowStart[i] = i * (i + 1) / 2;
    return scheme;
}

void addTwoCentreFock(const FockScheme& scheme, const MoleculeBasis& basis, const TwoElectronStore& integrals,
                      PackedMatrix& F, const PackedMatrix& Ptot, const PackedMatrix& Pspin) {
    if (scheme.mindo)
        mindoFock(basis, integrals, scheme.polymer, F, Ptot, Pspin);
    else if (scheme.polymer)
        nddoPolymerFock(basis, integrals, F, Ptot, Pspin);
    else
        nddoMoleculeFock(basis, integrals, scheme.rowStart.data(), F, Ptot, Pspin);
}

void addOneCentreFock(const JobSetup& setup, PackedMatrix& F, const PackedMatrix& Ptot, const PackedMatrix& Pspin,
                      const PackedMatrix& Pother) {
    const MoleculeBasis& basis = setup.basis;
    const ParameterSet& par = setup.parameters;
    for (int atom = 0; atom < basis.realAtomCount; ++atom) {
        const AtomOrbitals A = atomOrbitals(basis, atom);
        if (A.empty()) continue;
        const int n = basis.atomElement[atom];
        const int orbitals = A.last - A.first + 1;
        const int s = A.first;
        const double GSS = par.GSS[n], GSP = par.GSP[n], GPP = par.GPP[n], GP2 = par.GP2[n], HSP = par.HSP[n];
        const double GSD = par.GSD[n], GPD = par.GPD[n], GDD = par.GDD[n];

        double PTp = 0.0, PAp = 0.0, PTd = 0.0;
        if (orbitals == 4 || orbitals == 9) {
            for (int p = A.middle - 2; p <= A.middle; ++p) {
                PTp += Ptot(p, p);
                PAp += Pspin(p, p);
            }
        }
        if (orbitals == 9)
            for (int d = A.last - 4; d <= A.last; ++d) PTd += Ptot(d, d);

        F(s, s) += Pother(s, s) * GSS + PTp * GSP - PAp * HSP + PTd * GSD;
        if (n < 3) continue;

        for (int p = A.first + 1; p <= A.middle; ++p) {
            F(p, p) += Ptot(s, s) * GSP - Pspin(s, s) * HSP + Pother(p, p) * GPP + (PTp - Ptot(p, p)) * GP2 -
                       0.5 * (PAp - Pspin(p, p)) * (GPP - GP2) + PTd * GPD;
            F(p, s) += 2.0 * HSP * Ptot(p, s) - (HSP + GSP) * Pspin(p, s);
        }
        for (int p = A.first + 1; p <= A.middle; ++p)
            for (int q = A.first + 1; q < p; ++q)
                F(p, q) += (GPP - GP2) * Ptot(p, q) - 0.5 * (GPP + GP2) * Pspin(p, q);
        for (int d = A.middle + 1; d <= A.last; ++d)
            F(d, d) += Ptot(s, s) * GSD + PTp * GPD + (PTd - Pspin(d, d)) * GDD;
    }
}

double electronicEnergy(int n, const PackedMatrix& Pspin, const PackedMatrix& H, const PackedMatrix& F) {
    double offDiagonal = 0.0, diagonal = 0.0;
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j, ++k) offDiagonal += Pspin.values[k] * (H.values[k] + F.values[k]);
        diagonal += Pspin.values[k] * (H.values[k] + F.values[k]);
        ++k;
    }
    return offDiagonal + 0.5 * diagonal;
}

double cappedBondCorrection(const MoleculeBasis& basis, const PackedMatrix& Ptot, const PackedMatrix& H) {
    std::vector<bool> capped(static_cast<std::size_t>(basis.orbitalTotal), false);
    bool any = false;
    for (int atom = 0; atom < basis.realAtomCount; ++atom) {
        if (basis.atomElement[atom] != cappedBondElement) continue;
        for (int c = basis.firstOrbital[atom]; c <= basis.lastOrbital[atom]; ++c) capped[c] = true;
        any = true;
    }
    if (!any) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < basis.orbitalTotal; ++i)
        for (int j = 0; j < i; ++j)
            if (capped[i] || capped[j]) sum += Ptot(i, j) * H(i, j);
    return -2.0 * sum;
}

}  // namespace quorb
