#pragma once
// Conversion factors used throughout the program.  The values are the
// program's own (they fix the heats of formation it reports); the few places
// that print with a shorter factor keep theirs locally.

namespace quorb {

constexpr double kcalPerEv = 23.061;                   // heats of formation from energies in eV
constexpr double degreesPerRadian = 57.29577951308232;  // angles are read and printed in degrees
constexpr double hartreeEv = 27.21;                     // eV per hartree in the integrals
constexpr double bohrAngstrom = 0.529167;               // A per bohr in the integrals

}  // namespace quorb
