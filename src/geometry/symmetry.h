#pragma once
#include <utility>

#include "common/job.h"

namespace quorb {

// Reads the symmetry relations that follow the geometry in job.io.deck.
void readSymmetryData(Job& job);
// With a relation of function 18 (the "DEPVAR" multiple of a bond length),
// the record that states the factor.
void announceUnitCellLength(Job& job);
// Sets every dependent coordinate of `geometry` from its reference atom.
void applySymmetry(Job& job, GeometryTable& geometry);
// (value, slot) of symmetry function `number` for `referenceAtom` (1-based).
std::pair<double, int> symmetryFunction(Job& job, int number, int referenceAtom, const GeometryTable& geometry);

}  // namespace quorb
