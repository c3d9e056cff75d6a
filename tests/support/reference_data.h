#pragma once
// The reference single points of the independent peer program, as listed in
// tests/data/reference/single_points.tsv.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_job.h"

namespace quorb::testing {

struct SinglePointRow {
    std::string name, method, keywords;
    std::string deck, geometry;  // relative to the reference folder
    double heat = 0.0;           // kcal/mol
};

inline std::vector<SinglePointRow> singlePointRows() {
    std::ifstream in(referenceDirectory() / "single_points.tsv");
    std::string line;
    std::getline(in, line);  // header
    std::vector<SinglePointRow> rows;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SinglePointRow row;
        std::string heat;
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.method, '\t');
        std::getline(fields, row.keywords, '\t');
        std::getline(fields, row.deck, '\t');
        std::getline(fields, row.geometry, '\t');
        std::getline(fields, heat, '\t');
        if (heat.empty()) continue;
        row.heat = std::stod(heat);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace quorb::testing
