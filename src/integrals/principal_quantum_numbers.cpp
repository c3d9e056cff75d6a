#include "integrals/principal_quantum_numbers.h"

#include <array>

namespace quorb {

namespace {

// Row of the periodic table for 1..86; Fr..Md and the point charges have
// no orbitals; the capped-bond atom (102) is hydrogen-like.
constexpr std::array<int, 108> principalNumbers = [] {
    std::array<int, 108> n{};
    for (int z = 1; z <= 107; ++z) {
        if (z <= 2) n[z] = 1;
        else if (z <= 10) n[z] = 2;
        else if (z <= 18) n[z] = 3;
        else if (z <= 36) n[z] = 4;
        else if (z <= 54) n[z] = 5;
        else if (z <= 86) n[z] = 6;
    }
    n[102] = 1;
    return n;
}();

}  // namespace

int overlapPrincipalQuantumNumber(int element) {
    if (element < 1 || element > 107) return 0;
    return principalNumbers[static_cast<std::size_t>(element)];
}

}  // namespace quorb
