/*
 * Builds geometry tables from short literal lists or xyz files and measures distances between
 * points. Internal coordinates are typed in degrees and stored in radians, while Cartesian ones
 * are stored as given with the table's flag set.
 */
#pragma once
// Small builders shared by the geometry tests.

#include <cmath>
#include <string>
#include <vector>

#include "common/geometry_table.h"
#include "common/job.h"
#include "geometry/element_symbols.h"
#include "support/deck_job.h"
#include "support/xyz_file.h"

namespace quorb::testing {

constexpr double radiansPerDegree = 0.017453292519943295;

inline double distance(const Cartesian& p, const Cartesian& q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// The two vectors run in parallel: entry i of both describes the same atom.
struct Molecule {
    std::vector<int> elements;
    std::vector<Cartesian> positions;
};

inline Molecule readXyz(const std::string& path) {
    Molecule m;
    for (const XyzAtom& a : readXyzFile(path)) {
        // A symbol that is not recognised becomes element 0 and the atom is still kept, so the
        // positions stay in step with the elements.
        m.elements.push_back(elementFromSymbol(a.symbol).value_or(0));
        m.positions.push_back(a.position);
    }
    return m;
}

// One internal-coordinate atom, angles in degrees.
struct InternalAtom {
    int element;
    double length, angleDegrees, dihedralDegrees;
    int na, nb, nc;
};

inline GeometryTable internalGeometry(const std::vector<InternalAtom>& atoms) {
    GeometryTable g;
    for (const InternalAtom& a : atoms) {
        GeometryAtom atom;
        atom.element = a.element;
        // The length is stored unchanged and both angles are converted, so 120 degrees becomes
        // about 2.0944.
        atom.coordinates = {a.length, a.angleDegrees * radiansPerDegree, a.dihedralDegrees * radiansPerDegree};
        atom.referenceAtoms = {a.na, a.nb, a.nc};
        g.atoms.push_back(atom);
    }
    return g;
}

inline GeometryTable cartesianGeometry(const Molecule& m) {
    GeometryTable g;
    g.cartesian = true;
    // The loop runs over the positions, so elements must hold at least as many entries.
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        GeometryAtom atom;
        atom.element = m.elements[i];
        atom.coordinates = m.positions[i];
        g.atoms.push_back(atom);
    }
    return g;
}

}  // namespace quorb::testing
