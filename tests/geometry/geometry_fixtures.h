#pragma once
// Small builders shared by the geometry tests.

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/geometry_table.h"
#include "common/job.h"
#include "geometry/element_symbols.h"
#include "support/deck_job.h"

namespace quorb::testing {

constexpr double radiansPerDegree = 0.017453292519943295;

inline double distance(const Cartesian& p, const Cartesian& q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

struct Molecule {
    std::vector<int> elements;
    std::vector<Cartesian> positions;
};

// An XYZ file: atom count, comment, then "symbol x y z" per atom.
inline Molecule readXyz(const std::string& path) {
    std::ifstream in(path);
    Molecule m;
    int count = 0;
    std::string line;
    std::getline(in, line);
    std::istringstream(line) >> count;
    std::getline(in, line);
    for (int i = 0; i < count && std::getline(in, line); ++i) {
        std::istringstream words(line);
        std::string symbol;
        Cartesian p{};
        words >> symbol >> p[0] >> p[1] >> p[2];
        m.elements.push_back(elementFromSymbol(symbol).value_or(0));
        m.positions.push_back(p);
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
        atom.coordinates = {a.length, a.angleDegrees * radiansPerDegree, a.dihedralDegrees * radiansPerDegree};
        atom.referenceAtoms = {a.na, a.nb, a.nc};
        g.atoms.push_back(atom);
    }
    return g;
}

inline GeometryTable cartesianGeometry(const Molecule& m) {
    GeometryTable g;
    g.cartesian = true;
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        GeometryAtom atom;
        atom.element = m.elements[i];
        atom.coordinates = m.positions[i];
        g.atoms.push_back(atom);
    }
    return g;
}

}  // namespace quorb::testing
