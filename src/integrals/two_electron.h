#pragma once
// Two-centre two-electron and electron-core integrals of an atom pair:
// the multipole (point-charge) model of MNDO, AM1 and PM3, rotated from the
// diatomic frame, and the screened Coulomb integral of MINDO/3.
//
// Charge distributions of an atom, in the order used by the store and the
// electron-core blocks: ss, pxs, pxpx, pys, pypx, pypy, pzs, pzpx, pzpy, pzpz.

#include <array>
#include <cstddef>

#include "common/physical_constants.h"
#include "common/geometry_table.h"
#include "common/parameter_set.h"

namespace quorb {

struct JobSetup;
struct MoleculeBasis;

constexpr double coulombEvAngstrom = 14.399;  // e^2 in eV A (MINDO/3)

// Two atoms closer than this stop the job.  The pair formulas stay finite
// far below it (the multipole terms 1/sqrt(rho^2 + r^2) at r = 0, the
// exponentials of the core-core terms, the Slater overlaps, which approach
// their one-centre values smoothly down to 1e-4 A), but the Gaussian core
// terms and the MINDO/3 core term grow as 1/R, the overlaps are set to zero
// below overlapNearCutoffAngstrom (0.001 A), and the pair derivatives take
// differences over 1e-4 A: 0.01 A keeps those a hundred steps away from the
// pair's own length and ten times above the overlap's cut.
constexpr double minimumPairSeparationAngstrom = 0.01;

template <typename T>
using BasicElectronCoreBlock = std::array<T, 10>;
using ElectronCoreBlock = BasicElectronCoreBlock<double>;  // eV, distribution order

// Local (diatomic-frame) integrals of the last pair: LI[0..21] are the 22
// distinct values (s s|s s), (s ps|s s), ... in the usual order, and the
// local electron-core values (ss, s psigma, psigma psigma, ppi ppi) of each
// atom in the field of the other atom's core (positive, before the sign).
// T is double, or Dual3 for the values with their derivatives.
template <typename T>
struct BasicLocalIntegralSet {
    std::array<T, 22> LI{};
    std::array<T, 4> coreA{}, coreB{};
};
using LocalIntegralSet = BasicLocalIntegralSet<double>;

// Gaussian core-core terms fn1 exp(-fn2 (R - fn3)^2) (R in A) of an atom:
// the first `count` entries.
struct GaussianCoreTerms {
    int count = 0;
    std::array<double, 10> fn1{}, fn2{}, fn3{};
};

// Per-atom constants of the pair integrals and the core-core repulsion,
// prepared once per element.
struct IntegralAtom {
    int element = 0;
    int orbitals = 0;       // valence orbitals
    int distributions = 0;  // charge distributions of the s/p shell: 0, 1 or 10 (3 with two orbitals)
    bool multipoles = false;  // dipole and quadrupole (three or more orbitals)
    double coreCharge = 0.0;
    double DD = 0.0, QQ = 0.0;                 // charge separations, bohr
    double rho0 = 0.0, rho1 = 0.0, rho2 = 0.0;  // additive terms, bohr
    double alpha = 0.0;                        // ALP, 1/A
    GaussianCoreTerms gaussians;                // the non-zero FN1 terms
    double mindoGamma = 0.0;
};

IntegralAtom integralAtom(const ParameterSet& parameters, int element);

// Which integral and core-core forms apply (from the active Hamiltonian).
struct IntegralMethod {
    bool mindo = false;      // MINDO/3 Coulomb form
    bool gaussians = false;  // AM1 or PM3 Gaussian core-core terms
    bool am1 = false;        // AM1 boron sets
};

IntegralMethod integralMethod(Hamiltonian hamiltonian);

// Local integrals of the multipole model for a separation in A.
LocalIntegralSet localIntegrals(const IntegralAtom& A, const IntegralAtom& B, double distanceAngstrom);
LocalIntegralSet localIntegrals(const ParameterSet& parameters, int ni, int nj, double distanceAngstrom);

// The store block length of a pair (A first).
int pairBlockLength(const IntegralMethod& method, const IntegralAtom& A, const IntegralAtom& B);

// Core-core repulsion of a pair (eV), given the pair's (ss|ss) integral
// (MNDO, AM1, PM3) or Coulomb integral (MINDO/3) gamma in eV.
double pairCoreRepulsion(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                         const IntegralAtom& B, double distanceAngstrom, double gamma);

// Integrals of the pair A at xi, B at xj (A): the block goes to
// store[nextIndex...] and nextIndex advances by its length; the
// electron-core blocks of A and B and the core-core repulsion are
// returned.  Distances are capped at cutoffAngstrom.  The atoms must not
// coincide: the pair axis needs a length.  `local`, when given,
// receives the local integrals (multipole model only).
template <typename T>
struct BasicPairIntegralTerms {
    BasicElectronCoreBlock<T> coreA{}, coreB{};
    T coreRepulsion = 0.0;  // eV
};
using PairIntegralTerms = BasicPairIntegralTerms<double>;
PairIntegralTerms pairIntegrals(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                                const IntegralAtom& B, const Cartesian& xi, const Cartesian& xj, double* store,
                                std::size_t& nextIndex, double cutoffAngstrom, LocalIntegralSet* local = nullptr);
// The same for elements ni and nj with the job's parameters and method.
PairIntegralTerms pairIntegrals(const JobSetup& setup, int ni, int nj, const Cartesian& xi, const Cartesian& xj,
                                double* store, std::size_t& nextIndex, double cutoffAngstrom);

// The derivatives of pairIntegrals with respect to the three Cartesian
// components k of xi (A, eV/A): block[k] holds the derivative of the
// block, terms[k] those of the electron-core blocks and the core
// repulsion.  The same formulas as the integrals, differentiated exactly.
struct PairIntegralDerivatives {
    std::array<std::array<double, 100>, 3> block{};
    std::array<PairIntegralTerms, 3> terms{};
};
void pairIntegralDerivatives(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                             const IntegralAtom& B, const Cartesian& xi, const Cartesian& xj, double cutoffAngstrom,
                             PairIntegralDerivatives& derivatives);

// Polymer form: the pair summed over the images of B displaced by
// c1 T1 + c2 T2 + c3 T3 (c = -1, 0, 1 for each translation vector).
// `coulomb` receives the sum over images, `exchange` the block of the
// nearest image (zero for a self pair); the core repulsion of a self pair is
// halved.  Returns the block length.
int periodicPairIntegrals(const IntegralMethod& method, const ParameterSet& parameters, const IntegralAtom& A,
                          const IntegralAtom& B, const Cartesian& xi, const Cartesian& xj,
                          const std::array<std::array<double, 3>, 3>& translations, int translationCount,
                          std::array<double, 100>& coulomb, std::array<double, 100>& exchange,
                          PairIntegralTerms& terms, double cutoffAngstrom);

// Number of stored values for the molecule of `basis`: pairs j < i, or
// j <= i with translation vectors (`polymer`).
std::size_t twoElectronIntegralCount(const MoleculeBasis& basis, bool polymer);

}  // namespace quorb
