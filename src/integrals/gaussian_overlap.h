#pragma once
// Overlaps from six-Gaussian expansions of the s and p Slater orbitals,
// used with "ANALYT" so that energies and analytic derivatives share them.

#include "common/geometry_table.h"
#include "common/scf_records.h"

namespace quorb {

struct Job;
struct PairOverlapBlock;

// Builds job.setup.gaussians for the first ten distinct elements (below 99) of
// the molecule, in order of first appearance.  Stops the job with
// " NO GAUSSIANS AVAILABLE" for an element of number 54 or above.
void setupGaussians(Job& job);

// The s and p rows and columns of the block (first atom ni at xi, second
// nj at xj, A); elements without an expansion give zeros.
void gaussianOverlaps(const GaussianExpansionTable& table, int ni, int nj, const Cartesian& xi, const Cartesian& xj,
                      PairOverlapBlock& block);

}  // namespace quorb
