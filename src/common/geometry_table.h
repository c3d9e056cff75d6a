#pragma once
// Atoms, coordinates, reference atoms and optimisation flags, and the list of
// coordinates being optimised.

#include <array>
#include <cstddef>
#include <vector>

namespace quorb {

constexpr int dummyElement = 99;
constexpr int cappedBondElement = 102;
constexpr int translationVectorElement = 107;

// Optimisation flag of one coordinate.
enum class CoordinateFlag : int { fixed = 0, optimise = 1, reactionCoordinate = -1 };

struct GeometryAtom {
    int element = 0;                      // 1..107
    std::array<double, 3> coordinates{};  // internal: length (A), angle, dihedral; Cartesian: x, y, z (A)
    std::array<CoordinateFlag, 3> flags{CoordinateFlag::fixed, CoordinateFlag::fixed, CoordinateFlag::fixed};
    // NA, NB, NC as 1-based atom numbers; 0 where unused.
    std::array<int, 3> referenceAtoms{};
};

struct GeometryTable {
    std::vector<GeometryAtom> atoms;  // input order, dummies and translation vectors included
    // Held as Cartesian x, y, z rather than internal coordinates.
    bool cartesian = false;
    bool inputWasInternal = true;
    // Angles are in degrees while the deck is being read, radians afterwards.
    std::vector<double> atomicMass;  // one per non-dummy atom, in input order

    int atomCount() const { return static_cast<int>(atoms.size()); }
    GeometryAtom& atom(int number) { return atoms[static_cast<std::size_t>(number - 1)]; }
    const GeometryAtom& atom(int number) const { return atoms[static_cast<std::size_t>(number - 1)]; }
};

// One optimisable coordinate: atom number (1-based), slot 1..3, current value.
struct OptimizationVariable {
    int atom = 0;
    int slot = 0;
    double value = 0.0;  // XPARAM
};

struct OptimizationVariables {
    std::vector<OptimizationVariable> entries;
    // Number of entries in use; "1SCF" sets it to 0 but leaves the entries for the report.
    std::size_t count = 0;

    void clear() { entries.clear(); count = 0; }
    void append(int atom, int slot, double value) {
        entries.resize(count);
        entries.push_back({atom, slot, value});
        count = entries.size();
    }
};

struct SymmetryRelation {
    int referenceAtom = 0;
    int functionNumber = 0;
    int dependentAtom = 0;
};

struct SymmetryRelations {
    std::vector<SymmetryRelation> relations;
    int count() const { return static_cast<int>(relations.size()); }
};

struct ReactionPath {
    int pathAtom = 0;  // 0 when no path is defined
    int pathSlot = 0;
    // First the coordinate's value in the geometry, then the points read
    // (angles in radians).  Also carries the starting velocities of dynamics.
    std::vector<double> pathPoints;
    bool defined() const { return pathAtom != 0; }
};

struct GridCoordinates {
    bool defined = false;
    std::array<int, 2> atom{};
    std::array<int, 2> slot{};
};

struct TranslationVectors {
    int count = 0;  // 0 molecule, 1 polymer, 2 layer, 3 solid
    std::array<std::array<double, 3>, 3> vectors{};
    bool announced = false;  // the unit-cell printout is written once per job
};

using Cartesian = std::array<double, 3>;

}  // namespace quorb
