#pragma once
// The parameters that follow from the one-centre terms and the exponents:
// the isolated-atom energy and the multipole model of the two-electron
// integrals.

#include "common/parameter_set.h"

namespace quorb {

// Recomputes EISOL, DD, QQ, AM, AD and AQ of one element (raising a ZP
// below 0.3 and an HSP below 1e-7, which stay in the tables).  Hydrogen
// gets EISOL = USS and AM = AD = AQ = GSS/27.21; other elements are left
// alone when they have neither an s nor a p exponent, or lie above 98.
void deriveParameters(ParameterSet& set, int element);

// The same for every element of the set.
void deriveParameters(ParameterSet& set);

}  // namespace quorb
