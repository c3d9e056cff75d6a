/*
 * Turns one atom pair into its contributions to a packed one-electron matrix: resonance integrals
 * between the two atoms and electron-core terms on each of them. pairAtom prepares the per-atom
 * data, resonanceInputs supplies image-summed overlaps and factors, and addPairTerms adds both
 * kinds of term to h. The derivative routine puts overlap derivatives through the same
 * addPairTerms, so values and derivatives share signs and indexing. Since terms are added, the
 * caller must have initialised h. pairResonance gives the resonance part alone as a full block.
 */
#include "integrals/one_electron_pair_block.h"

#include <cmath>
#include <cstddef>

#include "common/parameter_set.h"
#include "integrals/gaussian_overlap.h"

namespace quorb {

namespace {

double distanceBetween(const Cartesian& a, const Cartesian& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Overlaps of A at xA with B at xB, summed over B's periodic images.
void imageOverlaps(const PairBlockModel& m, const PairAtom& A, const PairAtom& B, const Cartesian& xA,
                   const Cartesian& xB, PairOverlapBlock& S) {
    if (m.translationCount == 0) {
        pairOverlaps(m.gaussianOverlaps, *m.gaussians, A.element, B.element, A.overlap, B.overlap, xA, xB, S);
        return;
    }
    S.values.fill(0.0);
    const auto& T = *m.translations;
    const int r1 = m.translationCount >= 1, r2 = m.translationCount >= 2, r3 = m.translationCount >= 3;
    PairOverlapBlock image;
    for (int c1 = -r1; c1 <= r1; ++c1)
        for (int c2 = -r2; c2 <= r2; ++c2)
            for (int c3 = -r3; c3 <= r3; ++c3) {
                Cartesian moved = xB;
                for (std::size_t a = 0; a < 3; ++a) moved[a] += c1 * T[0][a] + c2 * T[1][a] + c3 * T[2][a];
                pairOverlaps(m.gaussianOverlaps, *m.gaussians, A.element, B.element, A.overlap, B.overlap, xA, moved,
                             image);
                for (std::size_t k = 0; k < S.values.size(); ++k) S.values[k] += image.values[k];
            }
}

// The derivatives of the overlaps with respect to the components of xA,
// summed over B's periodic images, for the Gaussian overlaps of "ANALYT"
// with the cut-offs of pairOverlaps.
void imageOverlapDerivatives(const PairBlockModel& m, const PairAtom& A, const PairAtom& B, const Cartesian& xA,
                             const Cartesian& xB, std::array<PairOverlapBlock, 3>& dS) {
    for (PairOverlapBlock& d : dS) d.values.fill(0.0);
    // Kept as a pointer because it is followed only when translationCount is positive; without
    // translations the loops run once with the unshifted atom.
    const auto* T = m.translations;
    const int r1 = m.translationCount >= 1, r2 = m.translationCount >= 2, r3 = m.translationCount >= 3;
    std::array<PairOverlapBlock, 3> image;
    for (int c1 = -r1; c1 <= r1; ++c1)
        for (int c2 = -r2; c2 <= r2; ++c2)
            for (int c3 = -r3; c3 <= r3; ++c3) {
                Cartesian moved = xB;
                if (m.translationCount > 0)
                    for (std::size_t a = 0; a < 3; ++a)
                        moved[a] += c1 * (*T)[0][a] + c2 * (*T)[1][a] + c3 * (*T)[2][a];
                const double R = distanceBetween(xA, moved);
                // An image exactly at the far cut-off is dropped, one exactly at the near cut-off
                // is kept.
                if (R >= overlapFarCutoffAngstrom || R < overlapNearCutoffAngstrom || A.overlap.principal == 0 ||
                    B.overlap.principal == 0)
                    continue;
                // gaussianOverlapDerivatives writes s and p entries only, and none for an element
                // without an expansion, so values of the previous image could otherwise be added
                // again.
                for (PairOverlapBlock& d : image) d.values.fill(0.0);
                gaussianOverlapDerivatives(*m.gaussians, A.element, B.element, xA, moved, image);
                for (std::size_t k = 0; k < 3; ++k)
                    for (std::size_t v = 0; v < dS[k].values.size(); ++v) dS[k].values[v] += image[k].values[v];
            }
}

// The capped bond (element 102) has no resonance with atoms beyond its reach.
bool withinResonanceReach(const PairAtom& A, const PairAtom& B, const Cartesian& xA, const Cartesian& xB) {
    // The distance is to B's place in its own cell; periodic images are not looked at.
    return !((A.element == cappedBondElement || B.element == cappedBondElement) &&
             distanceBetween(xA, xB) > cappedBondReachAngstrom);
}

// The resonance factors of the pair (times beta3 for MINDO/3).
void resonanceFactors(const PairBlockModel& m, const PairAtom& A, const PairAtom& B, std::array<double, 9>& bA,
                      std::array<double, 9>& bB) {
    bA = A.resonanceFactor;
    bB = B.resonanceFactor;
    if (m.method.mindo) {
        // The pair table is consulted only when both elements are 17 or below. With 35 and 6, for
        // example, beta3 is 0 and the resonance integrals vanish.
        const bool pairParameters = A.element <= 17 && B.element <= 17;
        const double beta3 =
            pairParameters
                ? m.parameters->mindoPairResonance[static_cast<std::size_t>(mindoPairIndex(A.element, B.element))]
                : 0.0;
        for (double& b : bA) b *= beta3;
        for (double& b : bB) b *= beta3;
    }
}

// Overlaps and resonance factors of the pair; false for a capped bond
// beyond its reach, which has none.
bool resonanceInputs(const PairBlockModel& m, const PairAtom& A, const PairAtom& B, const Cartesian& xA,
                     const Cartesian& xB, PairOverlapBlock& S, std::array<double, 9>& bA, std::array<double, 9>& bB) {
    // S, bA and bB are not filled on this return, so callers must test the result before reading
    // them.
    if (!withinResonanceReach(A, B, xA, xB)) return false;
    imageOverlaps(m, A, B, xA, xB, S);
    resonanceFactors(m, A, B, bA, bB);
    return true;
}

// One resonance integral from the overlap and the two orbitals' factors.
inline double resonanceIntegral(bool geometricMean, double S, double a, double b) {
    // Outside MINDO/3 the factors are half the beta values. Betas of -20 and -5 give -10 and -2.5:
    // the sum form yields -12.5 S, the geometric mean -2 * sqrt(25) S = -10 S. The root loses the
    // sign, hence the -2, and factors of opposite sign give 0.
    return geometricMean ? -2.0 * S * std::sqrt(std::max(0.0, a * b)) : S * (a + b);
}

// Row i of the packed lower triangle starts after i(i+1)/2 values: element (3, 1) is at 6 + 1 = 7.
constexpr std::size_t rowStart(int i) { return static_cast<std::size_t>(i) * static_cast<std::size_t>(i + 1) / 2; }

// Adds an electron-core block, times w, to the one-centre block of the
// atom whose orbitals start at `first`: the s/p distributions in order,
// each d orbital with the ss value.
void addElectronCore(double* h, int first, int orbitals, const ElectronCoreBlock& core, double w) {
    if (orbitals <= 0) return;
    const int lastSp = first + spOrbitals(orbitals) - 1;
    std::size_t k = 0;
    // k advances with both loops, so core is read as a small packed triangle of its own: ss first,
    // then row by row, ten values for four orbitals.
    for (int i = first; i <= lastSp; ++i) {
        double* row = h + rowStart(i);
        for (int j = first; j <= i; ++j, ++k) row[j] += w * core[k];
    }
    // Only the diagonal is touched for d orbitals; no cross terms with s, p or other d orbitals
    // are added.
    for (int d = lastSp + 1; d < first + orbitals; ++d) h[rowStart(d) + static_cast<std::size_t>(d)] += w * core[0];
}

}  // namespace

PairAtom pairAtom(const ParameterSet& p, const IntegralMethod& method, int element, int orbitals) {
    PairAtom a;
    a.element = element;
    a.orbitals = orbitals;
    a.overlap = overlapAtom(p, element, true);
    // An atom may be given fewer orbitals than its element's parameters describe; the overlap
    // shells are cut to match.
    a.overlap.shells = std::min(a.overlap.shells, shellsOfOrbitals(orbitals));
    a.integrals = integralAtom(p, element);
    const auto z = static_cast<std::size_t>(element);
    for (std::size_t mu = 0; mu < 9; ++mu) {
        // The nine factors are filled whatever the orbital count. MINDO/3 takes the s value for
        // index 0 and the p value for the rest; the other methods store half a beta, so that
        // adding two factors gives the mean.
        if (method.mindo) a.resonanceFactor[mu] = mu == 0 ? p.valenceIonisationS[z] : p.valenceIonisationP[z];
        else a.resonanceFactor[mu] = 0.5 * (mu == 0 ? p.BETAS[z] : mu < 4 ? p.BETAP[z] : p.BETAD[z]);
    }
    return a;
}

void pairResonance(const PairBlockModel& m, const PairAtom& A, const PairAtom& B, const Cartesian& xA,
                   const Cartesian& xB, PairOverlapBlock& resonance) {
    // The zeros remain for a capped bond out of reach and for rows and columns beyond the orbital
    // counts.
    resonance.values.fill(0.0);
    PairOverlapBlock S;
    std::array<double, 9> bA, bB;
    if (!resonanceInputs(m, A, B, xA, xB, S, bA, bB)) return;
    const bool geometricMean = A.orbitals == 9 || B.orbitals == 9;
    for (int nu = 0; nu < B.orbitals; ++nu)
        for (int mu = 0; mu < A.orbitals; ++mu)
            resonance(mu, nu) = resonanceIntegral(geometricMean, S(mu, nu), bA[static_cast<std::size_t>(mu)],
                                                  bB[static_cast<std::size_t>(nu)]);
}

namespace {

// The resonance integrals of the overlaps S (or of their derivatives) and
// `weight` times the electron-core blocks of terms, added to h.
void addPairTerms(const PairAtom& A, const PairAtom& B, const PairOverlapBlock* overlaps, const std::array<double, 9>& bA,
                  const std::array<double, 9>& bB, const PairIntegralTerms& terms, double weight, int firstA,
                  int firstB, double* h) {
    if (overlaps != nullptr) {
        const PairOverlapBlock& S = *overlaps;
        // This has to be the same choice as in pairResonance, or resonanceBlock would no longer
        // show what is added to H.
        const bool geometricMean = A.orbitals == 9 || B.orbitals == 9;
        for (int nu = 0; nu < B.orbitals; ++nu) {
            const int column = firstB + nu;
            const double b = bB[static_cast<std::size_t>(nu)];
            for (int mu = 0; mu < A.orbitals; ++mu) {
                const int row = firstA + mu;
                // For an atom paired with its own images, (mu, nu) and (nu, mu) share one packed
                // slot; taking only the lower half keeps it from being filled twice.
                if (firstA == firstB && row < column) continue;
                // The atoms may come in either order; the larger index becomes the row. With
                // firstA = 0, firstB = 4, mu = 0 and nu = 1 the slot is rowStart(5) + 0 = 15.
                const std::size_t at = row >= column ? rowStart(row) + static_cast<std::size_t>(column)
                                                     : rowStart(column) + static_cast<std::size_t>(row);
                h[at] += resonanceIntegral(geometricMean, S(mu, nu), bA[static_cast<std::size_t>(mu)], b);
            }
        }
    }
    // Outside the test above, so a pair without resonance still gets its electron-core terms.
    addElectronCore(h, firstA, A.orbitals, terms.coreA, weight);
    addElectronCore(h, firstB, B.orbitals, terms.coreB, weight);
}

}  // namespace

void addOneElectronPairBlock(const PairBlockModel& m, const PairAtom& A, const PairAtom& B, const Cartesian& xA,
                             const Cartesian& xB, const PairIntegralTerms& terms, double weight, int firstA,
                             int firstB, double* h) {
    PairOverlapBlock S;
    std::array<double, 9> bA, bB;
    // When this is false the overlaps and factors may be unset; the null pointer passed below
    // keeps addPairTerms from reading them.
    const bool resonance = A.orbitals > 0 && B.orbitals > 0 && resonanceInputs(m, A, B, xA, xB, S, bA, bB);
    addPairTerms(A, B, resonance ? &S : nullptr, bA, bB, terms, weight, firstA, firstB, h);
}

void addOneElectronPairBlockDerivatives(const PairBlockModel& m, const PairAtom& A, const PairAtom& B,
                                        const Cartesian& xA, const Cartesian& xB,
                                        const std::array<PairIntegralTerms, 3>& derivativeTerms, double weight,
                                        int firstA, int firstB, const std::array<double*, 3>& h) {
    std::array<PairOverlapBlock, 3> dS;
    std::array<double, 9> bA{}, bB{};
    const bool resonance = A.orbitals > 0 && B.orbitals > 0 && withinResonanceReach(A, B, xA, xB);
    if (resonance) {
        // resonanceIntegral is linear in S and the factors do not depend on positions, so putting
        // dS in place of S gives the derivative. The Gaussian overlaps are differentiated here
        // whatever m.gaussianOverlaps says, so the result matches addOneElectronPairBlock only
        // when that flag is set.
        imageOverlapDerivatives(m, A, B, xA, xB, dS);
        resonanceFactors(m, A, B, bA, bB);
    }
    for (std::size_t k = 0; k < 3; ++k)
        addPairTerms(A, B, resonance ? &dS[k] : nullptr, bA, bB, derivativeTerms[k], weight, firstA, firstB, h[k]);
}

}  // namespace quorb
