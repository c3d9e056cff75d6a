#include "integrals/overlap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/job_setup.h"
#include "integrals/closed_form_overlap_table.h"
#include "integrals/gaussian_overlap.h"
#include "integrals/principal_quantum_numbers.h"

namespace quorb {

namespace {

constexpr double pi = std::numbers::pi;
constexpr int maxOrder = 13;  // powers 0..12 of xi and eta (n <= 6 on both atoms)

// Polynomial in the prolate spheroidal coordinates xi, eta.
struct EllipticPolynomial {
    std::array<double, maxOrder * maxOrder> c{};  // c[j * maxOrder + k]: xi^j eta^k
    int degree = 0;                               // highest power of either variable
    double& at(int j, int k) { return c[static_cast<std::size_t>(j * maxOrder + k)]; }
    double at(int j, int k) const { return c[static_cast<std::size_t>(j * maxOrder + k)]; }
};

struct PolynomialTerm {
    int j, k;
    double coefficient;
};

void multiply(EllipticPolynomial& p, std::initializer_list<PolynomialTerm> factor) {
    int grow = 0;
    for (const PolynomialTerm& t : factor) grow = std::max({grow, t.j, t.k});
    EllipticPolynomial product;
    product.degree = p.degree + grow;
    for (int j = 0; j <= p.degree; ++j)
        for (int k = 0; k <= p.degree; ++k) {
            const double v = p.at(j, k);
            if (v == 0.0) continue;
            for (const PolynomialTerm& t : factor) product.at(j + t.j, k + t.k) += v * t.coefficient;
        }
    p = product;
}

// Atom a at the origin, atom b at +z; in units of R/2:
// r_a = xi + eta, r_b = xi - eta, z_a = 1 + xi eta, z_b = xi eta - 1.
void multiplyByShell(EllipticPolynomial& p, int n, int l, int m, bool onB) {
    const double s = onB ? -1.0 : 1.0;
    for (int power = 0; power < n - 1 - l; ++power) multiply(p, {{1, 0, 1.0}, {0, 1, s}});
    const PolynomialTerm zOne{0, 0, s}, zXiEta{1, 1, 1.0};
    if (l == 1 && m == 0) multiply(p, {zOne, zXiEta});
    if (l == 2) {
        const double root3 = std::numbers::sqrt3;
        if (m == 0)  // (3 z^2 - r^2) / 2
            multiply(p, {{0, 0, 1.5}, {1, 1, 2.0 * s}, {2, 2, 1.5}, {2, 0, -0.5}, {0, 2, -0.5}});
        else if (m == 1)
            multiply(p, {{0, 0, root3 * s}, {1, 1, root3}});
        else
            multiply(p, {{0, 0, 0.5 * root3}});
    }
}

double factorial(int n) {
    double f = 1.0;
    for (int k = 2; k <= n; ++k) f *= k;
    return f;
}

// N c_l for chi = N r^(n-1) e^(-zeta r) Y, with Y = c_l (solid harmonic) / r^l.
double normalisation(int n, int l, double zeta) {
    return std::pow(2.0 * zeta, n + 0.5) / std::sqrt(factorial(2 * n)) * std::sqrt((2.0 * l + 1.0) / (4.0 * pi));
}

// (R/2)^(na+nb+1) N_a N_b c_a c_b times the azimuthal integral.
double overlapPrefactor(int na, int nb, int la, int lb, int m, double zetaA, double zetaB, double distanceBohr) {
    const double phi = m == 0 ? 2.0 * pi : pi;
    return std::pow(0.5 * distanceBohr, na + nb + 1) * normalisation(na, la, zetaA) * normalisation(nb, lb, zetaB) * phi;
}

// Axes of the diatomic frame (rows: x', y', z' = from i to j) and the
// coefficients of each molecular orbital on the local sigma, pi (x', y') and
// delta (x2-y2, xy) functions of its shell.
enum LocalType { sigma = 0, piX = 1, piY = 2, deltaC = 3, deltaS = 4 };

struct LocalFrame {
    std::array<Cartesian, 3> axes{};
    std::array<std::array<double, 5>, 9> coefficients{};
};

// Traceless quadratic forms of the d functions: x2-y2, xz, z2, yz, xy.
using Matrix3 = std::array<std::array<double, 3>, 3>;
constexpr double halfRoot3 = 0.5 * std::numbers::sqrt3;
constexpr std::array<Matrix3, 5> dForms = {{
    {{{halfRoot3, 0, 0}, {0, -halfRoot3, 0}, {0, 0, 0}}},
    {{{0, 0, halfRoot3}, {0, 0, 0}, {halfRoot3, 0, 0}}},
    {{{-0.5, 0, 0}, {0, -0.5, 0}, {0, 0, 1.0}}},
    {{{0, 0, 0}, {0, 0, halfRoot3}, {0, halfRoot3, 0}}},
    {{{0, halfRoot3, 0}, {halfRoot3, 0, 0}, {0, 0, 0}}},
}};
constexpr std::array<LocalType, 5> dTypes = {deltaC, piX, sigma, piY, deltaS};

LocalFrame localFrameCoefficients(const Cartesian& u, bool withD) {
    LocalFrame frame;
    // x' from the Cartesian axis least aligned with u; y' = u x x'.
    int least = 0;
    for (int a = 1; a < 3; ++a)
        if (std::abs(u[a]) < std::abs(u[least])) least = a;
    Cartesian t{};
    t[least] = 1.0;
    const double along = u[least];
    for (int a = 0; a < 3; ++a) t[a] -= along * u[a];
    const double tn = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (double& v : t) v /= tn;
    const Cartesian t2{u[1] * t[2] - u[2] * t[1], u[2] * t[0] - u[0] * t[2], u[0] * t[1] - u[1] * t[0]};
    frame.axes = {t, t2, u};

    frame.coefficients[0][sigma] = 1.0;
    for (int a = 0; a < 3; ++a) {
        frame.coefficients[1 + a][sigma] = u[a];
        frame.coefficients[1 + a][piX] = t[a];
        frame.coefficients[1 + a][piY] = t2[a];
    }
    if (!withD) return frame;
    // A molecular d form Q becomes M Q M^T in local coordinates (rows of M
    // the local axes); its coefficient on local form k is <Q_k, M Q M^T> / 1.5.
    const auto& M = frame.axes;
    for (int f = 0; f < 5; ++f) {
        Matrix3 rotated{};
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) {
                double s = 0.0;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) s += M[p][a] * dForms[f][a][b] * M[q][b];
                rotated[p][q] = s;
            }
        for (int k = 0; k < 5; ++k) {
            double s = 0.0;
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) s += dForms[k][p][q] * rotated[p][q];
            frame.coefficients[4 + f][dTypes[k]] = s / 1.5;
        }
    }
    return frame;
}

constexpr int shellOf(int orbital) { return orbital == 0 ? 0 : orbital < 4 ? 1 : 2; }
constexpr int mOf(int type) { return type == sigma ? 0 : type <= piY ? 1 : 2; }

double localOverlap(const OverlapAtom& a, const OverlapAtom& b, int la, int lb, int m, double distanceBohr,
                    bool closedForm) {
    const double za = a.zeta[static_cast<std::size_t>(la)], zb = b.zeta[static_cast<std::size_t>(lb)];
    return closedForm ? closedFormOverlap(a.principal, b.principal, la, lb, m, za, zb, distanceBohr)
                      : generalOverlap(a.principal, b.principal, la, lb, m, za, zb, distanceBohr);
}

}  // namespace

void auxiliaryIntegralsA(double x, int kMax, double* a) {
    const double e = std::exp(-x);
    a[0] = e / x;
    for (int k = 1; k <= kMax; ++k) a[k] = (k * a[k - 1] + e) / x;
}

void auxiliaryIntegralsB(double x, int kMax, double* b) {
    if (std::abs(x) > 3.0) {
        // Upward recurrence from integration by parts; stable for |x| > 3 at these orders.
        const double ep = std::exp(x), em = std::exp(-x);
        b[0] = (ep - em) / x;
        double sign = -1.0;
        for (int k = 1; k <= kMax; ++k, sign = -sign) b[k] = (sign * ep - em + k * b[k - 1]) / x;
        return;
    }
    // Power series of e^(-x t), summed until the terms no longer count
    // rather than cut at a fixed length: the same integral, without the
    // truncation error (up to a few 1e-6) of the short series.
    for (int k = 0; k <= kMax; ++k) {
        double term = 1.0;  // (-x)^m / m!
        double sum = 0.0;
        for (int m = 0; m < 80; ++m) {
            if (m > 0) term *= -x / m;
            if ((k + m) % 2 == 0) {
                const double add = term * 2.0 / (k + m + 1);
                sum += add;
                if (m > 0 && std::abs(add) <= 1.0e-17 * std::abs(sum)) break;
            }
            if (term == 0.0) break;
        }
        b[k] = sum;
    }
}

double generalOverlap(int na, int nb, int la, int lb, int m, double zetaA, double zetaB, double distanceBohr) {
    EllipticPolynomial p;
    p.at(0, 0) = 1.0;
    multiplyByShell(p, na, la, m, false);
    multiplyByShell(p, nb, lb, m, true);
    multiply(p, {{2, 0, 1.0}, {0, 2, -1.0}});  // volume element xi^2 - eta^2
    for (int power = 0; power < m; ++power)    // rho^(2m)
        multiply(p, {{2, 0, 1.0}, {0, 0, -1.0}, {2, 2, -1.0}, {0, 2, 1.0}});

    std::array<double, maxOrder> A{}, B{};
    const double alpha = 0.5 * distanceBohr * (zetaA + zetaB);
    const double beta = 0.5 * distanceBohr * (zetaA - zetaB);
    auxiliaryIntegralsA(alpha, p.degree, A.data());
    auxiliaryIntegralsB(beta, p.degree, B.data());
    double sum = 0.0;
    for (int j = 0; j <= p.degree; ++j)
        for (int k = 0; k <= p.degree; ++k)
            if (p.at(j, k) != 0.0) sum += p.at(j, k) * A[j] * B[k];
    return overlapPrefactor(na, nb, la, lb, m, zetaA, zetaB, distanceBohr) * sum;
}

double closedFormOverlap(int na, int nb, int la, int lb, int m, double zetaA, double zetaB, double distanceBohr) {
    const ClosedFormCase* found = nullptr;
    for (const ClosedFormCase& c : closedFormCases)
        if (c.na == na && c.nb == nb && c.la == la && c.lb == lb && c.m == m) found = &c;
    if (found == nullptr) return 0.0;
    const auto terms = closedFormTerms.subspan(static_cast<std::size_t>(found->first),
                                               static_cast<std::size_t>(found->count));
    int order = 0;
    for (const ClosedFormTerm& t : terms) order = std::max({order, t.j, t.k});
    std::array<double, 8> A{}, B{};
    auxiliaryIntegralsA(0.5 * distanceBohr * (zetaA + zetaB), order, A.data());
    auxiliaryIntegralsB(0.5 * distanceBohr * (zetaA - zetaB), order, B.data());
    double sum = 0.0;
    for (const ClosedFormTerm& t : terms) sum += t.coefficient * A[t.j] * B[t.k];
    return overlapPrefactor(na, nb, la, lb, m, zetaA, zetaB, distanceBohr) * sum;
}

OverlapAtom overlapAtom(const ParameterSet& parameters, int element, bool dFloor) {
    OverlapAtom atom;
    atom.principal = overlapPrincipalQuantumNumber(element);
    atom.shells = std::min(atom.principal, 3);
    const auto z = static_cast<std::size_t>(element);
    atom.zeta = {parameters.ZS[z], parameters.ZP[z], parameters.ZD[z]};
    if (dFloor) atom.zeta[2] = std::max(atom.zeta[2], dExponentFloor);
    return atom;
}

void slaterOverlaps(const OverlapAtom& a, const OverlapAtom& b, const Cartesian& xa, const Cartesian& xb,
                    bool closedForm, PairOverlapBlock& block) {
    block.values.fill(0.0);
    const Cartesian d{xb[0] - xa[0], xb[1] - xa[1], xb[2] - xa[2]};
    const double R = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double r = R / bohrAngstrom;
    const Cartesian u{d[0] / R, d[1] / R, d[2] / R};
    const int shellsA = closedForm ? std::min(a.shells, 2) : a.shells;
    const int shellsB = closedForm ? std::min(b.shells, 2) : b.shells;

    // Local overlaps S[la][lb][m].
    std::array<std::array<std::array<double, 3>, 3>, 3> S{};
    for (int la = 0; la < shellsA; ++la)
        for (int lb = 0; lb < shellsB; ++lb)
            for (int m = 0; m <= std::min(la, lb); ++m) S[la][lb][m] = localOverlap(a, b, la, lb, m, r, closedForm);

    if (shellsA <= 2 && shellsB <= 2) {
        // s and p only: sigma along u, pi in the projector perpendicular to it.
        block(0, 0) = S[0][0][0];
        for (int p = 0; p < 3; ++p) {
            if (shellsB > 1) block(0, 1 + p) = u[p] * S[0][1][0];
            if (shellsA > 1) block(1 + p, 0) = u[p] * S[1][0][0];
            if (shellsA > 1 && shellsB > 1)
                for (int q = 0; q < 3; ++q)
                    block(1 + p, 1 + q) = u[p] * u[q] * S[1][1][0] + ((p == q) - u[p] * u[q]) * S[1][1][1];
        }
        return;
    }
    const LocalFrame frame = localFrameCoefficients(u, true);
    const int lastA = shellsA == 1 ? 1 : shellsA == 2 ? 4 : 9;
    const int lastB = shellsB == 1 ? 1 : shellsB == 2 ? 4 : 9;
    for (int mu = 0; mu < lastA; ++mu)
        for (int nu = 0; nu < lastB; ++nu) {
            const int la = shellOf(mu), lb = shellOf(nu);
            double s = 0.0;
            for (int type = 0; type < 5; ++type) {
                const int m = mOf(type);
                if (m > std::min(la, lb)) continue;
                s += frame.coefficients[mu][type] * frame.coefficients[nu][type] * S[la][lb][m];
            }
            block(mu, nu) = s;
        }
}

void pairOverlaps(bool analytic, const GaussianExpansionTable& gaussians, int ni, int nj, const OverlapAtom& a,
                  const OverlapAtom& b, const Cartesian& xi, const Cartesian& xj, PairOverlapBlock& block) {
    const double dx = xj[0] - xi[0], dy = xj[1] - xi[1], dz = xj[2] - xi[2];
    const double R = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (R >= overlapFarCutoffAngstrom || R < overlapNearCutoffAngstrom || a.principal == 0 || b.principal == 0) {
        block.values.fill(0.0);
        return;
    }
    if (analytic) {
        block.values.fill(0.0);
        gaussianOverlaps(gaussians, ni, nj, xi, xj, block);
        return;
    }
    slaterOverlaps(a, b, xi, xj, ni < 18 && nj < 18, block);
}

PairOverlapBlock pairOverlaps(const JobSetup& setup, int ni, int nj, const Cartesian& xi, const Cartesian& xj) {
    PairOverlapBlock block;
    pairOverlaps(setup.settings.analyticDerivatives, setup.gaussians, ni, nj, overlapAtom(setup.parameters, ni, true),
                 overlapAtom(setup.parameters, nj, true), xi, xj, block);
    return block;
}

}  // namespace quorb
