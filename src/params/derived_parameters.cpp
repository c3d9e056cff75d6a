/*
 * Computes an element's isolated-atom energy as a weighted sum of its one-centre terms, then fits
 * a multipole model to its two-electron integrals. The charge separations come first, from closed
 * formulas, because the models solved for the dipole and quadrupole additive terms depend on them.
 * Hydrogen bypasses the fit.
 */
#include "params/derived_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "params/isolated_atom_coefficients.h"

namespace quorb {

namespace {

// The published derivation fixes these constants in single precision.
constexpr double evPerHartree = static_cast<double>(27.21f);
constexpr double secondGuessStep = static_cast<double>(0.04f);
constexpr double oneThird = static_cast<double>(1.0f / 3.0f);
constexpr double oneFifth = static_cast<double>(0.2f);
constexpr double dipoleGuessScale = static_cast<double>(108.84f);
constexpr double quadrupoleGuessScale = static_cast<double>(1306.08f);
constexpr int secantSteps = 5;

constexpr double smallestZP = 0.3;
constexpr double smallestHSP = 1.0e-7;
constexpr double smallestHPP = 0.1;

// Five secant steps towards model(x) = target from x0 and x0 + 0.04.  A
// step that would divide by a vanishing difference keeps the value reached.
template <typename Model>
double secantSolve(const Model& model, double target, double x0) {
    double previous = x0;
    double current = x0 + secondGuessStep;
    for (int step = 0; step < secantSteps; ++step) {
        const double fPrevious = model(previous);
        const double slopeDenominator = model(current) - fPrevious;
        // Also reached when the steps have settled and both points coincide, so this is a normal
        // way out as well as a guard.
        if (slopeDenominator == 0.0) break;
        const double next = previous + (target - fPrevious) * (current - previous) / slopeDenominator;
        previous = current;
        current = next;
    }
    return current;
}

void deriveHydrogen(ParameterSet& set) {
    set.EISOL[1] = set.USS[1];
    // The divisor is the double 27.21, not evPerHartree, whose single-precision rounding would
    // change the last digits of AM.
    set.AM[1] = set.GSS[1] / 27.21;
    set.AD[1] = set.AM[1];
    set.AQ[1] = set.AM[1];
}

}  // namespace

void deriveParameters(ParameterSet& set, int element) {
    if (element == 1) {
        deriveHydrogen(set);
        return;
    }
    const auto e = static_cast<std::size_t>(element);
    if (element < 2 || element > 98) return;
    if (set.ZS[e] < 1.0e-4 && set.ZP[e] < 1.0e-4) return;

    // ZP is a divisor in qq, so an element with only an s exponent needs this floor. HSP is raised
    // before EISOL is summed, so the energy sees the raised value, while the floor on hpp stays
    // local and leaves GPP and GP2 as they were.
    if (set.ZP[e] < smallestZP) set.ZP[e] = smallestZP;
    const double hpp = std::max(0.5 * (set.GPP[e] - set.GP2[e]), smallestHPP);
    if (set.HSP[e] < smallestHSP) set.HSP[e] = smallestHSP;

    const IsolatedAtomCoefficients c = isolatedAtomCoefficients(element);
    set.EISOL[e] = c.USS * set.USS[e] + c.UPP * set.UPP[e] + c.UDD * set.UDD[e] + c.GSS * set.GSS[e] +
                   c.GPP * set.GPP[e] + c.GSP * set.GSP[e] + c.GP2 * set.GP2[e] + c.HSP * set.HSP[e] +
                   c.GSD * set.GSD[e] + c.GDD * set.GDD[e];

    // Charge separations of the s-p dipole and the p-p quadrupole (bohr).
    const double n = principalQuantumNumber(element);
    const double zs = set.ZS[e];
    const double zp = set.ZP[e];
    const double dd = (2.0 * n + 1.0) * std::pow(4.0 * zs * zp, n + 0.5) / std::pow(zs + zp, 2.0 * n + 2.0) /
                      1.7320508075688772;
    // For n = 2 the root is sqrt(30 / 20), about 1.2247, so a ZP of 2 gives a qq of about 0.612.
    const double qq = std::sqrt((4.0 * n * n + 6.0 * n + 2.0) / 20.0) / zp;

    // Additive terms: the point-charge model at zero separation gives back
    // GSS, HSP and (GPP - GP2)/2.
    const double am = set.GSS[e] / evPerHartree;
    const auto dipoleModel = [dd](double x) { return 0.25 * (2.0 * x - 2.0 / std::sqrt(1.0 / (x * x) + 4.0 * dd * dd)); };
    const double hsp = set.HSP[e];
    // For small x the model tends to dd^2 * x^3. Solving that for the target gives this cube root
    // as the start, since 108.84 is 4 times 27.21.
    const double ad = secantSolve(dipoleModel, hsp / evPerHartree,
                                  std::pow(4.0 * hsp / (dipoleGuessScale * dd * dd), oneThird));
    const auto quadrupoleModel = [qq](double x) {
        return 0.0625 * (4.0 / std::sqrt(8.0 * qq * qq + 1.0 / (x * x)) + 4.0 * x -
                         8.0 / std::sqrt(4.0 * qq * qq + 1.0 / (x * x)));
    };
    // The small-x limit here is 3 * qq^4 * x^5, and 1306.08 is 48 times 27.21, hence the fifth
    // root.
    const double aq = secantSolve(quadrupoleModel, hpp / evPerHartree,
                                  std::pow(16.0 * hpp / (quadrupoleGuessScale * std::pow(qq, 4)), oneFifth));

    set.DD[e] = dd;
    set.QQ[e] = qq;
    set.AM[e] = am;
    set.AD[e] = ad;
    set.AQ[e] = aq;
}

void deriveParameters(ParameterSet& set) {
    for (int element = 1; element <= 98; ++element) deriveParameters(set, element);
}

}  // namespace quorb
