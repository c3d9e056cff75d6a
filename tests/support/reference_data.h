#pragma once
// The reference tables of the independent peer program in
// tests/data/reference/: single_points.tsv and optimisations.tsv.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_job.h"

namespace quorb::testing {

// The rows of a tab-separated table whose first line names the columns;
// a field is looked up by its column name (at() throws for a name the
// table does not have).  Missing trailing fields read as empty.
using TableRow = std::map<std::string, std::string>;

inline std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

inline std::vector<TableRow> readTable(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> columns = tabFields(line);
    std::vector<TableRow> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = tabFields(line);
        TableRow row;
        for (std::size_t c = 0; c < columns.size(); ++c) row[columns[c]] = c < fields.size() ? fields[c] : "";
        rows.push_back(row);
    }
    return rows;
}

// Reference files are named relative to the reference folder.
struct SinglePointRow {
    std::string name, method, keywords;
    std::string deck, geometry;
    double heat = 0.0;  // kcal/mol
};

// Every row of single_points.tsv, with or without a heat of formation.
inline std::vector<TableRow> singlePointTable() { return readTable(referenceDirectory() / "single_points.tsv"); }

// The single points that have a reference heat.
inline std::vector<SinglePointRow> singlePointRows() {
    std::vector<SinglePointRow> rows;
    for (const TableRow& r : singlePointTable()) {
        if (r.at("heat_of_formation").empty()) continue;
        rows.push_back({r.at("name"), r.at("method"), r.at("keywords"), r.at("deck"), r.at("geometry"),
                        std::stod(r.at("heat_of_formation"))});
    }
    return rows;
}

struct OptimisationRow {
    std::string name, method;
    std::string deck;   // the start deck
    double heat = 0.0;  // optimised, kcal/mol
};

inline std::vector<OptimisationRow> optimisationRows() {
    std::vector<OptimisationRow> rows;
    for (const TableRow& r : readTable(referenceDirectory() / "optimisations.tsv"))
        rows.push_back({r.at("name"), r.at("method"), r.at("deck"), std::stod(r.at("optimised_heat_of_formation"))});
    return rows;
}

}  // namespace quorb::testing
