/*
 * Turns fixed SCF densities into Cartesian derivatives. DCART goes through the pairs of real
 * atoms, copies each pair's density block once, and adds the two-atom derivative to one position
 * while subtracting it from the other. That derivative comes either from derivatives of the
 * integrals or from differences of pairEnergy; both routes end in pairEnergyOfIntegrals, so they
 * share one energy expression. In the packed pair triangles the orbitals of A come first and those
 * of B follow. For polymers the partner runs over its periodic images. The peptide term is added
 * after the pairs, and printing comes last so that it shows the total.
 */
#include "energy/cartesian_derivatives.h"

#include <algorithm>
#include <cmath>

#include "common/calculation_state.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "energy/heat_of_formation.h"
#include "geometry/coordinates.h"
#include "scf/d_shell_terms.h"

namespace quorb {

namespace {

constexpr double pairDerivativeFactor = 46.122;  // 2 x 23.061: D holds -2 dE/dx in kcal/mol
// Must stay half of fullStepAngstrom: points at -5.0e-5 and +5.0e-5 lie 1.0e-4 apart, and that
// distance is the divisor of both difference schemes.
constexpr double halfStepAngstrom = 5.0e-5;
constexpr double fullStepAngstrom = 1.0e-4;
constexpr double peptideStepAngstrom = 1.0e-5;
using Triangle = std::array<double, pairTriangleSize>;

// Packed lower-triangle index that accepts either order of its arguments: tri(2, 1) and tri(1, 2)
// both give 4. The exchange terms rely on this.
constexpr int tri(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Sum of the diagonal of P over the orbitals first..last.
double diagonalSum(const Triangle& P, int first, int last) {
    // An empty range (first above last) sums to zero, which is what an atom without d orbitals
    // yields for its d part.
    double sum = 0.0;
    for (int i = first; i <= last; ++i) sum += P[static_cast<std::size_t>(tri(i, i))];
    return sum;
}

// Two-centre Coulomb and exchange terms of the pair, by the rules of the
// molecular Fock matrix, from the pair's integral block.
void addTwoCentreTerms(const PairModel& m, const double* block, int nA, int nB, const Triangle& P,
                       const Triangle& Pspin, bool withExchange, Triangle& f) {
    // Without orbitals on one side there is no electron-electron term between the atoms; the
    // caller still counts the one-electron block and the core repulsion.
    if (nA == 0 || nB == 0) return;
    const auto at = [](int i, int j) { return static_cast<std::size_t>(tri(i, j)); };
    const double gamma = block[0];
    if (m.method.mindo) {
        // MINDO/3 has a single Coulomb integral per atom pair, so each diagonal element sees the
        // partner's diagonal densities, and exchange touches only the elements between the two
        // atoms.
        for (int i = 0; i < nA; ++i)
            for (int k = nA; k < nA + nB; ++k) {
                f[at(i, i)] += gamma * P[at(k, k)];
                f[at(k, k)] += gamma * P[at(i, i)];
                if (withExchange) f[at(i, k)] -= gamma * Pspin[at(i, k)];
            }
        return;
    }
    const int spA = spOrbitals(nA), spB = spOrbitals(nB);
    // The block is read strictly in sequence: for each pair i >= j on A, all pairs k >= l on B.
    // These four loops must keep that nesting, because index is the only link between an integral
    // and its orbitals.
    std::size_t index = 0;
    for (int i = 0; i < spA; ++i)
        for (int j = 0; j <= i; ++j) {
            const std::size_t ij = at(i, j);
            // The loops visit each off-diagonal pair once although it stands for two equal density
            // elements, hence the weight 2 for i != j here and for k != l below.
            const double a = i == j ? 1.0 : 2.0;
            // B's orbitals start after all of A's, d orbitals included, so k begins at nA and not
            // at spA.
            for (int k = nA; k < nA + spB; ++k)
                for (int l = nA; l <= k; ++l) {
                    const double g = block[index++];
                    const std::size_t kl = at(k, l);
                    const double b = k == l ? 1.0 : 2.0;
                    f[ij] += b * g * P[kl];
                    f[kl] += a * g * P[ij];
                    if (!withExchange) continue;
                    // The quarter compensates for coinciding targets. With i == j and k == l, X is
                    // g/4 and all four lines hit the same element, giving g in total; with both
                    // pairs off-diagonal, X is g and each line normally serves a different
                    // element.
                    const double X = 0.25 * a * b * g;
                    f[at(i, k)] -= X * Pspin[at(j, l)];
                    f[at(i, l)] -= X * Pspin[at(j, k)];
                    f[at(j, k)] -= X * Pspin[at(i, l)];
                    f[at(j, l)] -= X * Pspin[at(i, k)];
                }
        }
    if (nA == 9 || nB == 9) {
        // The integral block covers only s and p orbitals. Terms involving d orbitals are added
        // from gamma and the separate diagonal sums of the sp and d parts of each atom, with
        // indices inside the pair triangle.
        const AtomOrbitals A{0, spA - 1, nA - 1}, B{nA, nA + spB - 1, nA + nB - 1};
        addDShellTerms(f.data(), Pspin.data(), A, B, gamma, diagonalSum(P, A.first, A.middle),
                       diagonalSum(P, A.middle + 1, A.last), diagonalSum(P, B.first, B.middle),
                       diagonalSum(P, B.middle + 1, B.last));
    }
}

// One spin's share of the energy: off-diagonal elements once, the diagonal at half weight.
double spinEnergy(int n, const Triangle& Pspin, const Triangle& h, const Triangle& f) {
    // Equals half the trace of Pspin times (h + f) over the full symmetric matrices: each
    // off-diagonal element occurs twice there and so counts once here. The counter k follows the
    // packed order row by row.
    double offDiagonal = 0.0, diagonal = 0.0;
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j, ++k) offDiagonal += Pspin[k] * (h[k] + f[k]);
        diagonal += Pspin[k] * (h[k] + f[k]);
        ++k;
    }
    return offDiagonal + 0.5 * diagonal;
}

// The pair energy (eV) from its one-electron block h, its two-electron
// integrals and its core repulsion: for fixed densities a linear function
// of them, which is also what turns their derivatives into the energy's.
double pairEnergyOfIntegrals(const PairModel& m, const PairDensity& density, int nA, int nB, const double* block,
                             const Triangle& h, double coreRepulsion, bool withExchange) {
    const int n = nA + nB;
    double energy = 0.0;
    // f starts as h and collects the two-electron part G, so h + f is 2h + G. This has no constant
    // term, which is why feeding in derivatives of h and of the block gives the derivative of the
    // energy.
    Triangle f = h;
    addTwoCentreTerms(m, block, nA, nB, density.P, density.PA, withExchange, f);
    if (m.unrestricted) {
        energy = spinEnergy(n, density.PA, h, f);
        // The two-centre terms are added onto f, so it must be reset before the beta pass;
        // otherwise the alpha exchange and a second Coulomb share would stay in it. The Coulomb
        // part uses the total density P in both passes.
        f = h;
        addTwoCentreTerms(m, block, nA, nB, density.P, density.PB, withExchange, f);
        energy += spinEnergy(n, density.PB, h, f);
    } else {
        // Both spins have the same density in the restricted case, so the alpha share is doubled
        // and PB is not read.
        energy = 2.0 * spinEnergy(n, density.PA, h, f);
    }
    return energy + coreRepulsion;
}

// -2 x 23.061 x dE/dx_A of the pair by differences of pairEnergy: central
// differences along each axis, or (cheaper) one shared point with B moved
// by +h along all three axes and A moved by 2h along each axis in turn.
Cartesian pairDerivativeByDifferences(const PairModel& m, const PairDensity& density, const PairAtom& A,
                                      const PairAtom& B, const Cartesian& xA, const Cartesian& xB, bool withExchange,
                                      bool central) {
    Cartesian d{};
    Cartesian a = xA;
    if (central) {
        // Six energies per pair. Each coordinate of A is put back to its exact starting value
        // before the next axis is displaced.
        for (std::size_t k = 0; k < 3; ++k) {
            a[k] = xA[k] - halfStepAngstrom;
            const double eMinus = pairEnergy(m, density, A, B, a, xB, withExchange);
            a[k] = xA[k] + halfStepAngstrom;
            const double ePlus = pairEnergy(m, density, A, B, a, xB, withExchange);
            a[k] = xA[k];
            d[k] = (eMinus - ePlus) * pairDerivativeFactor / fullStepAngstrom;
        }
        return d;
    }
    // Four energies instead of six. Relative to B, A sits at -h on all axes for the shared point
    // and at +h along axis k for the other, so the difference is centred along k while the other
    // two axes stay displaced by -h.
    const Cartesian b{xB[0] + halfStepAngstrom, xB[1] + halfStepAngstrom, xB[2] + halfStepAngstrom};
    const double eMinus = pairEnergy(m, density, A, B, xA, b, withExchange);
    for (std::size_t k = 0; k < 3; ++k) {
        a[k] = xA[k] + fullStepAngstrom;
        const double ePlus = pairEnergy(m, density, A, B, a, b, withExchange);
        a[k] = xA[k];
        d[k] = (eMinus - ePlus) * pairDerivativeFactor / fullStepAngstrom;
    }
    return d;
}

// Derivative of the peptide-twist correction, added to D at the atoms' own
// (middle-image) positions.
void addPeptideDerivatives(const JobSetup& setup, const std::vector<Cartesian>& positions, int images,
                           std::vector<Cartesian>& D) {
    const int atoms = setup.basis.realAtomCount;
    std::vector<Cartesian> x(static_cast<std::size_t>(atoms));
    // Picks the middle image of each atom, which is the atom itself: with three images per atom,
    // atom 1 (0-based) is at position 1 * 3 + 1 = 4.
    for (int a = 0; a < atoms; ++a)
        x[static_cast<std::size_t>(a)] = positions[static_cast<std::size_t>(a * images + images / 2)];
    const double barrier = peptideBarrierKcal(setup.basis.hamiltonian);
    for (const std::array<int, 4>& link : setup.peptides.entries) {
        // Reads x by reference, so each call sees the displacement made just before it. The link
        // holds 1-based atom numbers, hence the subtractions.
        const auto twist = [&] {
            const double s = std::sin(dihedralAngle(x, link[0] - 1, link[1] - 1, link[2] - 1, link[3] - 1));
            return barrier * s * s;
        };
        for (int atom : link) {
            const std::size_t m = static_cast<std::size_t>(atom - 1);
            for (std::size_t c = 0; c < 3; ++c) {
                const double saved = x[m][c];
                x[m][c] = saved - peptideStepAngstrom;
                const double eMinus = twist();
                x[m][c] = saved + peptideStepAngstrom;
                const double ePlus = twist();
                x[m][c] = saved;
                // The two points are two steps apart, so dividing by one step gives -2 dE/dx, the
                // convention of D. The barrier is already in kcal, so the factor 23.061 of the
                // pair terms does not appear.
                D[m * static_cast<std::size_t>(images) + static_cast<std::size_t>(images / 2)][c] +=
                    (eMinus - ePlus) / peptideStepAngstrom;
            }
        }
    }
}

// The position among positions[first..last] nearest to x (the first of equals).
std::size_t nearestImage(const std::vector<Cartesian>& positions, const Cartesian& x, std::size_t first,
                         std::size_t last) {
    std::size_t nearest = first;
    double nearestSquared = 0.0;
    for (std::size_t p = first; p <= last; ++p) {
        double r2 = 0.0;
        for (std::size_t c = 0; c < 3; ++c) r2 += (x[c] - positions[p][c]) * (x[c] - positions[p][c]);
        // The strict comparison keeps the earlier image on a tie, so exactly one image is chosen
        // for the exchange.
        if (p == first || r2 < nearestSquared) {
            nearest = p;
            nearestSquared = r2;
        }
    }
    return nearest;
}

void printDerivatives(const MoleculeBasis& basis, std::ostream& out, int images, const std::vector<Cartesian>& D) {
    writeRecords(out, "(/,/,10X,'CARTESIAN COORDINATE DERIVATIVES',/,/,3X,'ATOM  AT. NO.',5X,'X',12X,'Y',12X,'Z',/)");
    // Every position is printed, images included; integer division of p by the images per atom
    // finds the element. With three images, positions 3 to 5 belong to atom 1 (0-based).
    for (std::size_t p = 0; p < D.size(); ++p)
        writeRecords(out, "(2I6,F13.6,2F13.6)",
                     {static_cast<int>(p) + 1, basis.atomElement[p / static_cast<std::size_t>(images)], D[p][0],
                      D[p][1], D[p][2]});
}

}  // namespace

void takePairDensity(const DensityMatrices& density, int firstA, int orbitalsA, int firstB, int orbitalsB,
                     PairDensity& pair) {
    pair.orbitalsA = orbitalsA;
    pair.orbitalsB = orbitalsB;
    // A restricted calculation may carry no beta matrix; the pair's PB is then filled with zeros
    // so that no values of an earlier pair remain.
    const bool withBeta = !density.PB.values.empty();
    const int n = orbitalsA + orbitalsB;
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
        // Maps a pair index to the molecule's orbital. With firstA = 8, four orbitals on A and
        // firstB = 0, pair index 3 is orbital 11 and pair index 4 is orbital 0. The row can thus
        // be smaller than the column, and for an atom with its own image both halves map to the
        // same orbitals.
        const std::size_t gi = static_cast<std::size_t>(i < orbitalsA ? firstA + i : firstB + i - orbitalsA);
        for (int j = 0; j <= i; ++j, ++k) {
            const std::size_t gj = static_cast<std::size_t>(j < orbitalsA ? firstA + j : firstB + j - orbitalsA);
            const std::size_t g = packedIndex(gi, gj);
            pair.P[k] = density.P.values[g];
            pair.PA[k] = density.PA.values[g];
            pair.PB[k] = withBeta ? density.PB.values[g] : 0.0;
        }
    }
}

PairModel pairModel(const JobSetup& setup, const TranslationVectors& translations) {
    PairModel m;
    m.method = integralMethod(setup.basis.hamiltonian);
    // The model keeps pointers into setup, so setup must outlive it.
    m.parameters = &setup.parameters;
    m.gaussians = &setup.gaussians;
    // Tied to the same setting that makes DCART choose the analytic route, whose overlap
    // derivatives need Gaussian overlaps.
    m.gaussianOverlaps = setup.settings.analyticDerivatives;
    m.unrestricted = setup.settings.uhf;  // as the SCF decides
    m.cutoffAngstrom = translations.count > 0 ? polymerCutoffAngstrom : moleculeCutoffAngstrom;
    return m;
}

double pairEnergy(const PairModel& m, const PairDensity& density, const PairAtom& A, const PairAtom& B,
                  const Cartesian& xA, const Cartesian& xB, bool withExchange) {
    const int nA = A.orbitals, nB = B.orbitals;
    // Room for the largest sp block: ten orbital pairs on each atom, 10 x 10 = 100 integrals.
    std::array<double, 100> block{};
    std::size_t next = 0;
    const PairIntegralTerms terms =
        pairIntegrals(m.method, *m.parameters, A.integrals, B.integrals, xA, xB, block.data(), next, m.cutoffAngstrom);
    Triangle h{};
    // The offsets 0 and nA place A's orbitals before B's, matching the order in which
    // takePairDensity stores the densities.
    addOneElectronPairBlock(m, A, B, xA, xB, terms, 1.0, 0, nA, h.data());
    return pairEnergyOfIntegrals(m, density, nA, nB, block.data(), h, terms.coreRepulsion, withExchange);
}

Cartesian analyticPairDerivative(const PairModel& m, const PairDensity& density, const PairAtom& A, const PairAtom& B,
                                 const Cartesian& xA, const Cartesian& xB, bool withExchange) {
    const int nA = A.orbitals, nB = B.orbitals;
    PairIntegralDerivatives dI;
    pairIntegralDerivatives(m.method, *m.parameters, A.integrals, B.integrals, xA, xB, m.cutoffAngstrom, dI);
    // One triangle per axis, each holding the derivative of the whole one-electron block along x,
    // y or z.
    std::array<Triangle, 3> dh{};
    addOneElectronPairBlockDerivatives(m, A, B, xA, xB, dI.terms, 1.0, 0, nA,
                                       {dh[0].data(), dh[1].data(), dh[2].data()});
    // For fixed densities the pair energy is linear in its integrals, so
    // the same expression of their derivatives is its derivative.
    Cartesian d{};
    for (std::size_t k = 0; k < 3; ++k)
        d[k] = -pairDerivativeFactor * pairEnergyOfIntegrals(m, density, nA, nB, dI.block[k].data(), dh[k],
                                                             dI.terms[k].coreRepulsion, withExchange);
    return d;
}

int imagesPerAtom(const TranslationVectors& translations) {
    // Gives 1, 3, 9 or 27 for zero to three vectors. The count is odd, so images / 2 is the middle
    // one: 1 of 3, 4 of 9, 13 of 27.
    int images = 1;
    for (int t = 0; t < translations.count; ++t) images *= 3;
    return images;
}

std::vector<Cartesian> positionsWithImages(const TranslationVectors& translations, const std::vector<Cartesian>& atoms) {
    const int count = translations.count;
    if (count == 0) return atoms;
    const auto& T = translations.vectors;
    // A missing vector gets range 0, so its loop runs once with coefficient 0. That keeps the
    // all-zero combination, the atom itself, exactly in the middle of its group.
    const int r1 = count >= 1, r2 = count >= 2, r3 = count >= 3;
    std::vector<Cartesian> positions;
    positions.reserve(atoms.size() * static_cast<std::size_t>(imagesPerAtom(translations)));
    for (const Cartesian& x : atoms)
        for (int c1 = -r1; c1 <= r1; ++c1)
            for (int c2 = -r2; c2 <= r2; ++c2)
                for (int c3 = -r3; c3 <= r3; ++c3) {
                    Cartesian image = x;
                    for (std::size_t a = 0; a < 3; ++a) image[a] += c1 * T[0][a] + c2 * T[1][a] + c3 * T[2][a];
                    positions.push_back(image);
                }
    return positions;
}

void DCART(const JobSetup& setup, const CalculationState& state, std::ostream& report,
           const std::vector<Cartesian>& givenPositions, std::vector<Cartesian>& D) {
    const JobSettings& k = setup.settings;
    // The last setting, central differences, costs two more energies per pair and is taken for
    // force or precise-derivative jobs; it has no effect when the analytic route is on.
    const CartesianDerivativeSettings settings{k.analyticDerivatives, k.printCartesianDerivatives,
                                               k.force || k.preciseDerivatives};
    const MoleculeBasis& basis = setup.basis;
    const int atoms = basis.realAtomCount;
    const int images = imagesPerAtom(state.translations);
    const std::size_t middle = static_cast<std::size_t>(images / 2);
    // A polymer's atoms alone get their images here.
    const bool withoutImages = images > 1 && givenPositions.size() == static_cast<std::size_t>(atoms);
    const std::vector<Cartesian> expanded =
        withoutImages ? positionsWithImages(state.translations, givenPositions) : std::vector<Cartesian>{};
    const std::vector<Cartesian>& positions = withoutImages ? expanded : givenPositions;
    // D is sized and cleared here and only added to afterwards. It must not be the vector passed
    // as givenPositions, which may still be read below.
    D.assign(positions.size(), Cartesian{});

    const PairModel model = pairModel(setup, state.translations);
    // The per-atom integral data depend only on element and orbital count, so they are prepared
    // once and reused for every partner and image.
    std::vector<PairAtom> prepared;
    prepared.reserve(static_cast<std::size_t>(atoms));
    for (int a = 0; a < atoms; ++a)
        prepared.push_back(pairAtom(setup.parameters, model.method, basis.atomElement[static_cast<std::size_t>(a)],
                                    basis.orbitalCountOf(a)));

    PairDensity density;
    for (int a = 0; a < atoms; ++a) {
        const PairAtom& A = prepared[static_cast<std::size_t>(a)];
        const std::size_t pa = static_cast<std::size_t>(a * images) + middle;
        const Cartesian& xA = positions[pa];
        // Polymers: an atom also meets its own images (b = a).
        const int lastPartner = images > 1 ? a : a - 1;
        for (int b = 0; b <= lastPartner; ++b) {
            const PairAtom& B = prepared[static_cast<std::size_t>(b)];
            // Loaded once per atom pair: all images of B share the densities of the reference
            // cell. A goes first although its number is not the smaller one.
            takePairDensity(state.density, basis.firstOrbital[static_cast<std::size_t>(a)], A.orbitals,
                            basis.firstOrbital[static_cast<std::size_t>(b)], B.orbitals, density);
            // Polymers: the Coulomb, resonance and core terms add up over the
            // images of B, the exchange comes from the nearest image only.
            // An atom with its own images has no exchange, and each such
            // pair enters the energy at half weight, as in the core
            // Hamiltonian and the polymer Fock matrix: the pair with the
            // image at +T is the pair of the image at -T with the atom.
            const bool selfPair = b == a;
            const double weight = selfPair ? 0.5 : 1.0;
            const std::size_t firstImage = static_cast<std::size_t>(b * images);
            const std::size_t lastImage = firstImage + static_cast<std::size_t>(images) - 1;
            // For a molecule the range holds one position, so that one is the nearest and every
            // pair has exchange.
            const std::size_t nearest = nearestImage(positions, xA, firstImage, lastImage);
            for (std::size_t p = firstImage; p <= lastImage; ++p) {
                if (selfPair && p == pa) continue;  // the atom itself
                const bool withExchange = !selfPair && p == nearest;
                const Cartesian d =
                    settings.analytic
                        ? analyticPairDerivative(model, density, A, B, xA, positions[p], withExchange)
                        : pairDerivativeByDifferences(model, density, A, B, xA, positions[p], withExchange,
                                                      settings.central);
                for (std::size_t c = 0; c < 3; ++c) {
                    // Moving both atoms together leaves the pair energy unchanged, so the partner
                    // receives the opposite derivative and only the one for A has to be computed.
                    D[pa][c] += weight * d[c];
                    D[p][c] -= weight * d[c];
                }
            }
        }
    }
    if (!setup.peptides.entries.empty()) addPeptideDerivatives(setup, positions, images, D);
    if (settings.print) printDerivatives(basis, report, images, D);
}

}  // namespace quorb
