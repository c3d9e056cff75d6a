#pragma once
// XYZ files of the reference geometries: atom count, comment, then
// "symbol x y z" (Angstrom) per atom.

#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/geometry_table.h"

namespace quorb::testing {

struct XyzAtom {
    std::string symbol;  // as written
    Cartesian position;  // A
};

inline std::vector<XyzAtom> readXyzFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    int count = 0;
    std::string line;
    std::getline(in, line);
    std::istringstream(line) >> count;
    std::getline(in, line);
    std::vector<XyzAtom> atoms;
    for (int i = 0; i < count && std::getline(in, line); ++i) {
        std::istringstream words(line);
        XyzAtom atom{};
        words >> atom.symbol >> atom.position[0] >> atom.position[1] >> atom.position[2];
        atoms.push_back(atom);
    }
    return atoms;
}

// The atoms turned about an oblique axis by 1.1 rad (Rodrigues) and then
// shifted: a rigid motion, under which every property must stay the same.
inline std::vector<XyzAtom> movedAndTurned(std::vector<XyzAtom> atoms) {
    const std::array<double, 3> axis = {0.48, -0.6, 0.64};
    const double angle = 1.1, c = std::cos(angle), s = std::sin(angle);
    for (XyzAtom& atom : atoms) {
        const Cartesian& v = atom.position;
        const double dot = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
        const std::array<double, 3> cross = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                                             axis[0] * v[1] - axis[1] * v[0]};
        Cartesian turned{};
        for (std::size_t k = 0; k < 3; ++k) turned[k] = v[k] * c + cross[k] * s + axis[k] * dot * (1.0 - c);
        atom.position = {turned[0] + 3.7, turned[1] - 12.25, turned[2] + 0.8};
    }
    return atoms;
}

// A deck of Cartesian records "symbol x 1 y 1 z 1", every value flagged for
// optimisation, twelve significant digits.
inline std::string cartesianRecordsDeck(const std::string& keywords, const std::vector<XyzAtom>& atoms) {
    std::ostringstream deck;
    deck.precision(12);
    deck << " " << keywords << "\n title\n\n";
    for (const XyzAtom& a : atoms)
        deck << a.symbol << " " << a.position[0] << " 1 " << a.position[1] << " 1 " << a.position[2] << " 1\n";
    deck << "\n";
    return deck.str();
}

// Formaldehyde bent out of plane and stretched, far from the origin, so
// that no component of its gradient, dipole or orbitals vanishes by symmetry.
inline const std::vector<XyzAtom> distortedFormaldehyde = {
    {"C", {5.10, -3.20, 2.00}},
    {"O", {6.28, -3.05, 2.21}},
    {"H", {4.55, -2.30, 1.68}},
    {"H", {4.62, -4.12, 2.45}},
};

}  // namespace quorb::testing
