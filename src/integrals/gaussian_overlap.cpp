/*
 * Computes s and p overlaps between two atoms as double sums over six Gaussian primitives per
 * orbital. setupGaussians has to run first: it fills setup.gaussians with coefficients and
 * exponents by element type, which the overlap routines look up. One template, gaussianOverlapsAt,
 * does the sums for plain doubles and for dual numbers, so gaussianOverlaps and
 * gaussianOverlapDerivatives follow the same formulas and cut-off. Separations are first atom
 * minus second, in angstroms.
 */
#include "integrals/gaussian_overlap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <type_traits>

#include "common/dual_number.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/stop_job.h"
#include "integrals/gaussian_expansions.h"
#include "integrals/overlap.h"

namespace quorb {

namespace {

constexpr double inverseBohr = 1.88976;             // A^-1, coordinate differences
constexpr double inverseBohrSquared = 3.5711928576;  // products of two differences
// At an argument of 90 the exponential is about 1e-39, so a primitive pair beyond it adds nothing
// noticeable.
constexpr double exponentCutoff = 90.0;

// Selects the Slater fits, which exist for 1 to 5. Element 6, for example, gives 2 and element 17
// gives 3.
int gaussianPrincipal(int element) {
    if (element < 2) return 1;
    if (element < 10) return 2;
    if (element < 18) return 3;
    if (element < 36) return 4;
    return 5;
}

std::optional<std::size_t> typeOf(const GaussianExpansionTable& table, int element) {
    const auto at = std::find(table.elements.begin(), table.elements.end(), element);
    if (at == table.elements.end()) return std::nullopt;
    return static_cast<std::size_t>(at - table.elements.begin());
}

}  // namespace

void setupGaussians(JobSetup& setup, std::ostream& report) {
    GaussianExpansionTable& table = setup.gaussians;
    table = GaussianExpansionTable{};
    for (int element : setup.basis.atomElement) {
        if (element >= 99 || std::find(table.elements.begin(), table.elements.end(), element) != table.elements.end())
            continue;
        // Once the table is full, further elements go without an expansion; typeOf finds nothing
        // for them and their overlaps are not stored.
        if (static_cast<int>(table.elements.size()) == maxGaussianTypes) break;
        table.elements.push_back(element);
    }
    for (std::size_t type = 0; type < table.elements.size(); ++type) {
        const int element = table.elements[type];
        if (element >= 54) stopWithError(report, formatRecords("(A)", {" NO GAUSSIANS AVAILABLE"}));
        const int n = gaussianPrincipal(element);
        const double zs = setup.parameters.ZS[static_cast<std::size_t>(element)];
        const double zp = setup.parameters.ZP[static_cast<std::size_t>(element)];
        const GaussianFit& s = slaterSFit(n);
        const GaussianFit& p = slaterPFit(n);
        for (int k = 0; k < 6; ++k) {
            table.coefficients[type][0][k] = s.coefficients[k];
            // The fits are for unit Slater exponent, and a Slater exponent zs multiplies the
            // Gaussian exponents by zs squared. With zs = 2 a fit exponent of 0.1 becomes 0.4. The
            // coefficients stay, being those of normalised primitives.
            table.exponents[type][0][k] = s.exponents[k] * zs * zs;
            for (int slot = 1; slot < 4; ++slot) {
                table.coefficients[type][slot][k] = p.coefficients[k];
                // A zero zp makes these exponents zero, which gaussianOverlapsAt reads as an atom
                // without p orbitals.
                table.exponents[type][slot][k] = p.exponents[k] * zp * zp;
            }
        }
    }
    table.built = true;
}

namespace {

// The s and p overlaps of the pair whose separation (first minus second
// atom, A) is deltaAngstrom, each handed to store(mu, nu, value).
template <typename T, typename Store>
void gaussianOverlapsAt(const GaussianExpansionTable& table, int ni, int nj, const std::array<T, 3>& deltaAngstrom,
                        Store store) {
    using std::exp;
    using std::sqrt;
    const auto ti = typeOf(table, ni), tj = typeOf(table, nj);
    // Returns without calling store, so the caller's block keeps what it held; a caller that sums
    // blocks must clear them first.
    if (!ti || !tj) return;
    const auto& ci = table.coefficients[*ti];
    const auto& ai = table.exponents[*ti];
    const auto& cj = table.coefficients[*tj];
    const auto& aj = table.exponents[*tj];
    std::array<T, 3> delta{};
    // The conversion to bohr is part of the differentiated formula, so with dual numbers the
    // derivatives come out per angstrom.
    for (int c = 0; c < 3; ++c) delta[c] = deltaAngstrom[c] * inverseBohr;
    const T R2 = deltaAngstrom[0] * deltaAngstrom[0] + deltaAngstrom[1] * deltaAngstrom[1] +
                 deltaAngstrom[2] * deltaAngstrom[2];
    const T r2 = R2 / (bohrAngstrom * bohrAngstrom);
    const int lastI = ai[1][0] == 0.0 ? 1 : 4;  // hydrogen-like: s only
    const int lastJ = aj[1][0] == 0.0 ? 1 : 4;

    // Primitive pairs by shell (s or p on each atom): the p orbitals of an
    // atom share their exponents, so each shell pair's exponentials serve all
    // its orbital pairs.  Every sum still runs over the primitives in order.
    std::array<std::array<T, 4>, 4> sums{};
    const int shellsI = lastI == 1 ? 1 : 2, shellsJ = lastJ == 1 ? 1 : 2;
    for (int shellI = 0; shellI < shellsI; ++shellI)
        for (int shellJ = 0; shellJ < shellsJ; ++shellJ) {
            const int firstMu = shellI == 0 ? 0 : 1, endMu = shellI == 0 ? 1 : 4;
            const int firstNu = shellJ == 0 ? 0 : 1, endNu = shellJ == 0 ? 1 : 4;
            for (int k = 0; k < 6; ++k)
                for (int l = 0; l < 6; ++l) {
                    const double a = ai[firstMu][k], b = aj[firstNu][l];
                    const double p = a + b, q = a * b / p;
                    const T x = q * r2;
                    if (x >= exponentCutoff) continue;
                    // Equal exponents give z = 1, and z falls as they differ. z^1.5 is the overlap
                    // of two normalised s primitives on one centre.
                    const double z = 2.0 * std::sqrt(a * b) / p;
                    // z^1.5; the derivative pass takes the cheaper form of the same number.
                    double normalisation;
                    if constexpr (std::is_same_v<T, double>) normalisation = std::pow(z, 1.5);
                    else normalisation = z * std::sqrt(z);
                    const T e = exp(-x);
                    for (int mu = firstMu; mu < endMu; ++mu)
                        for (int nu = firstNu; nu < endNu; ++nu) {
                            // F turns the s-s primitive overlap into one with p functions. The s-p
                            // and p-s forms have opposite signs because delta points from the
                            // second atom to the first. For parallel p functions with a = b at
                            // zero separation F is 4a * 0.5 / 2a = 1, as normalisation demands.
                            T F = 1.0;
                            if (mu == 0 && nu > 0) F = 2.0 * a * std::sqrt(b) * delta[nu - 1] / p;
                            else if (mu > 0 && nu == 0) F = -2.0 * b * std::sqrt(a) * delta[mu - 1] / p;
                            else if (mu > 0 && nu > 0)
                                F = 4.0 * std::sqrt(a * b) *
                                    (0.5 * (mu == nu) -
                                     q * deltaAngstrom[mu - 1] * deltaAngstrom[nu - 1] * inverseBohrSquared) / p;
                            sums[mu][nu] += ci[mu][k] * cj[nu][l] * normalisation * e * F;
                        }
                }
        }
    // For an atom without p orbitals only its s row or column is stored; the rest of the block is
    // not written.
    for (int mu = 0; mu < lastI; ++mu)
        for (int nu = 0; nu < lastJ; ++nu) store(mu, nu, sums[mu][nu]);
}

}  // namespace

void gaussianOverlaps(const GaussianExpansionTable& table, int ni, int nj, const Cartesian& xi, const Cartesian& xj,
                      PairOverlapBlock& block) {
    const Cartesian deltaAngstrom{xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
    gaussianOverlapsAt(table, ni, nj, deltaAngstrom, [&](int mu, int nu, double value) { block(mu, nu) = value; });
}

void gaussianOverlapDerivatives(const GaussianExpansionTable& table, int ni, int nj, const Cartesian& xi,
                                const Cartesian& xj, std::array<PairOverlapBlock, 3>& derivatives) {
    std::array<Dual3, 3> deltaAngstrom;
    // Coordinate k is seeded as the k-th independent variable, so value.d[k] is the derivative
    // with respect to xi[k]. Moving the second atom instead would reverse the sign.
    for (int k = 0; k < 3; ++k) deltaAngstrom[k] = Dual3::variable(xi[k] - xj[k], k);
    gaussianOverlapsAt(table, ni, nj, deltaAngstrom, [&](int mu, int nu, const Dual3& value) {
        for (std::size_t k = 0; k < 3; ++k) derivatives[k](mu, nu) = value.d[k];
    });
}

}  // namespace quorb
