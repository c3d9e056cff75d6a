#pragma once
// Overlaps from six-Gaussian expansions of the s and p Slater orbitals,
// used with "ANALYT" so that energies and analytic derivatives share them.

#include <array>
#include <iosfwd>

#include "integrals/overlap.h"

#include "common/geometry_table.h"
#include "common/scf_records.h"

namespace quorb {

struct JobSetup;

// Builds setup.gaussians for the first ten distinct elements (below 99) of
// setup.basis, in order of first appearance, from the active exponents.
// Called once when the molecule is set up ("ANALYT").  Stops the job with
// " NO GAUSSIANS AVAILABLE" for an element of number 54 or above.
void setupGaussians(JobSetup& setup, std::ostream& report);

// The s and p rows and columns of the block (first atom ni at xi, second
// nj at xj, A); elements without an expansion give zeros.
void gaussianOverlaps(const GaussianExpansionTable& table, int ni, int nj, const Cartesian& xi, const Cartesian& xj,
                      PairOverlapBlock& block);

// Their exact derivatives with respect to the components k of xi (per A):
// derivatives[k] receives the s and p rows and columns.
void gaussianOverlapDerivatives(const GaussianExpansionTable& table, int ni, int nj, const Cartesian& xi,
                                const Cartesian& xj, std::array<PairOverlapBlock, 3>& derivatives);

}  // namespace quorb
