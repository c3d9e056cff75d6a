#pragma once
// Overlap integrals between the valence Slater orbitals of two atoms.
//
// Orbital order within an atom: s, px, py, pz, d(x2-y2), d(xz), d(z2),
// d(yz), d(xy).  Orbitals are chi = N r^(n-1) e^(-zeta r) Y(l,m), with
// N = (2 zeta)^(n+1/2) / sqrt((2n)!) and real, normalised spherical
// harmonics whose d functions are sqrt(3) xy, sqrt(3) xz, sqrt(3) yz,
// sqrt(3)/2 (x2-y2) and (3z2-r2)/2 over r2.

#include <array>

#include "common/physical_constants.h"
#include "common/geometry_table.h"

namespace quorb {

struct JobSetup;
struct ParameterSet;
struct GaussianExpansionTable;

constexpr double overlapFarCutoffAngstrom = 10.0;  // pairs at or beyond: no overlap
// Pairs closer than this (0.001 as a single-precision value) have no overlap.
constexpr double overlapNearCutoffAngstrom = static_cast<double>(0.001f);
constexpr double dExponentFloor = 0.3;

// <chi_mu of the first atom | chi_nu of the second>, mu running fastest.
struct PairOverlapBlock {
    std::array<double, 81> values{};
    double& operator()(int mu, int nu) { return values[static_cast<std::size_t>(mu + 9 * nu)]; }
    double operator()(int mu, int nu) const { return values[static_cast<std::size_t>(mu + 9 * nu)]; }
};

// One atom's Slater shells as the overlap routines need them.
struct OverlapAtom {
    int principal = 0;  // 0: no overlaps
    int shells = 0;     // 1 s; 2 s, p; 3 s, p, d
    std::array<double, 3> zeta{};  // s, p, d exponents (inverse bohr)
};

// The shells min(n, 3) of an element with the active exponents; with
// `dFloor` the d exponent is raised to at least 0.3.
OverlapAtom overlapAtom(const ParameterSet& parameters, int element, bool dFloor);

// Overlaps of the two atoms in the molecular frame (positions in A):
// six-Gaussian expansions with "ANALYT", closed forms when both elements
// are below 18, the general Slater expansion otherwise.  Zero at 10 A or
// more, below 0.001 A, and for elements without a principal quantum number.
PairOverlapBlock pairOverlaps(const JobSetup& setup, int ni, int nj, const Cartesian& xi, const Cartesian& xj);

// The same for atoms prepared by overlapAtom (with the d floor; `shells`
// may be lowered to the shells the atoms carry): `analytic` selects the
// Gaussian route.  The block is overwritten.
void pairOverlaps(bool analytic, const GaussianExpansionTable& gaussians, int ni, int nj, const OverlapAtom& a,
                  const OverlapAtom& b, const Cartesian& xi, const Cartesian& xj, PairOverlapBlock& block);

// Slater overlaps of two prepared atoms, molecular frame, without the
// distance cut-offs.  `closedForm` selects the closed forms (s and p,
// n <= 3 only); the block is overwritten.
void slaterOverlaps(const OverlapAtom& a, const OverlapAtom& b, const Cartesian& xa, const Cartesian& xb,
                    bool closedForm, PairOverlapBlock& block);

// Mulliken auxiliary integrals, k = 0..kMax:
// A_k(x) = int_1^inf t^k e^(-x t) dt,  B_k(x) = int_-1^1 t^k e^(-x t) dt.
void auxiliaryIntegralsA(double x, int kMax, double* a);
void auxiliaryIntegralsB(double x, int kMax, double* b);

// Overlap of normalised Slater orbitals (n, l, m) on atom a at the origin
// and (n, l, m) on atom b on the +z axis at distanceBohr; both with the same
// real harmonic of order m >= 0 about the axis.  n <= 6, l <= 2.
double generalOverlap(int na, int nb, int la, int lb, int m, double zetaA, double zetaB, double distanceBohr);

// The same for s and p shells with n <= 3, from the closed forms.
double closedFormOverlap(int na, int nb, int la, int lb, int m, double zetaA, double zetaB, double distanceBohr);

}  // namespace quorb
