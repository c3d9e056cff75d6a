#pragma once

namespace quorb {

// Principal quantum number of the valence Slater orbitals of an element
// (1..107); 0 for elements without overlaps (no valence orbitals).
int principalQuantumNumber(int element);

}  // namespace quorb
