#pragma once

namespace quorb {

// Principal quantum number of the valence Slater orbitals in the overlaps of an element
// (1..107); 0 for elements without overlaps (no valence orbitals).
int overlapPrincipalQuantumNumber(int element);

}  // namespace quorb
