#pragma once
// XYZ files of the reference geometries: atom count, comment, then
// "symbol x y z" (Angstrom) per atom.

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

}  // namespace quorb::testing
