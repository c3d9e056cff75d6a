#pragma once
// Finite-field polarisabilities ("POLAR"): the dipole moment, the
// polarisability and the first and second hyperpolarisabilities from the
// heats and dipoles of the molecule in uniform electric fields of +-F and
// +-2F along each axis and each pair of axes, each quantity from the
// energies ("E4") and from the dipoles ("DIP").

#include <array>

#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// Field step of the finite differences, atomic units.
constexpr double polarizabilityFieldStep = 0.001;

// One result from the energies and from the dipoles.
struct FieldResponse {
    std::array<double, 3> dipole{};  // atomic units
    PackedMatrix alpha{3};           // a.u., x y z
    // beta components XXX, XYY, XZZ, YYY, YXX, YZZ, ZZZ, ZXX, ZYY (a.u.)
    std::array<double, 9> beta{};
    // gamma components XXXX, YYYY, ZZZZ, XXYY, XXZZ, YYZZ (a.u.)
    std::array<double, 6> gamma{};
};

struct Polarizabilities {
    FieldResponse energies;  // "E4"
    FieldResponse dipoles;   // "DIP"
    double fieldFreeHeat = 0.0;  // kcal/mol, the turned molecule without field
};

// The dipole moment (debye, x y z) of the density of state's final orbitals
// at its Cartesian coordinates, as the report computes it from a density.
std::array<double, 3> fieldDipole(const JobSetup& setup, const CalculationState& state);

// Turns the molecule to its principal axes of inertia unless " LET" is
// given, makes its geometry a plain Cartesian list of the real atoms, and
// evaluates and prints the responses.  Stops the job for systems with
// translation vectors (a uniform field has no periodic potential).
Polarizabilities finiteFieldPolarizability(const JobSetup& setup, CalculationState& state, JobIo& io);

}  // namespace quorb
