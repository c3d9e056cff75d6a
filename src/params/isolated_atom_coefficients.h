#pragma once
// Ground-state occupation coefficients of the isolated-atom energy.

#include <array>

namespace quorb {

// Coefficients of USS, UPP, UDD, GSS, GPP, GSP, GP2, HSP, GSD, GDD in the
// electronic energy of the isolated atom in its ground state.
struct IsolatedAtomCoefficients {
    double USS, UPP, UDD, GSS, GPP, GSP, GP2, HSP, GSD, GDD;
};

// All zero for helium and for elements above 86.
IsolatedAtomCoefficients isolatedAtomCoefficients(int element);

// Principal quantum number of the valence shell; 0 above 86.
int principalQuantumNumber(int element);

}  // namespace quorb
