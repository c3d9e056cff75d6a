#pragma once
// A basis laid out by hand from (element, orbital count) pairs, for tests
// that start after the molecule set-up.

#include <vector>

#include "common/job.h"

namespace quorb::testing {

struct AtomSpec {
    int element;
    int orbitals;  // 0, 1, 4 or 9
};

// Real atoms in order, each with its orbitals after the previous atom's.
inline void layOutBasis(Job& job, const std::vector<AtomSpec>& atoms) {
    MoleculeBasis& b = job.setup.basis;
    b = MoleculeBasis{};
    int next = 0;
    for (const AtomSpec& a : atoms) {
        b.atomElement.push_back(a.element);
        b.firstOrbital.push_back(next);
        b.lastOrbital.push_back(next + a.orbitals - 1);
        b.lastSpOrbital.push_back(a.orbitals == 9 ? next + 3 : next + a.orbitals - 1);
        next += a.orbitals;
    }
    b.realAtomCount = static_cast<int>(atoms.size());
    b.orbitalTotal = next;
}

}  // namespace quorb::testing
