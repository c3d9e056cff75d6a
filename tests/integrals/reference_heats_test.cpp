// The integrals against the reference heats of formation: a plain
// closed-shell SCF over our core Hamiltonian and two-electron store must
// reproduce the independent program's heats at its own geometries.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "integrals_fixture.h"

namespace quorb {
namespace {

using namespace integrals_testing;

struct ReferenceRow {
    std::string name, method, keywords, geometry;
    double heat = 0.0;
};

std::vector<ReferenceRow> closedShellRows() {
    std::ifstream in(referencePath("single_points.tsv"));
    std::string line;
    std::getline(in, line);
    std::vector<ReferenceRow> rows;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReferenceRow row;
        std::string deck, heat;
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.method, '\t');
        std::getline(fields, row.keywords, '\t');
        std::getline(fields, deck, '\t');
        std::getline(fields, row.geometry, '\t');
        std::getline(fields, heat, '\t');
        if (row.keywords.find("UHF") != std::string::npos) continue;
        row.heat = std::stod(heat);
        rows.push_back(row);
    }
    return rows;
}

TEST(IntegralsReference, ClosedShellHeatsMatchTheIndependentProgram) {
    const auto rows = closedShellRows();
    ASSERT_GT(rows.size(), 60u);
    for (const ReferenceRow& row : rows) {
        Job job;
        const int charge = row.keywords.find("CHARGE=1") != std::string::npos ? 1 : 0;
        prepareJob(job, row.keywords, readXyz(referencePath(row.geometry)), charge);
        const double heat = closedShellHeat(job);
        EXPECT_NEAR(heat, row.heat, 0.1) << row.name << " " << row.method;
    }
}

}  // namespace
}  // namespace quorb
