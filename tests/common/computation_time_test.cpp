/*
 * Checks the printed computation time against whole expected lines, from days down to seconds
 * alone.
 */
#include "common/computation_time.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorb {
namespace {

TEST(PrintComputationTime, ChoosesTheLargestUnit) {
    struct Case {
        double seconds;
        std::string line;
    };
    const std::string lead = "          COMPUTATION TIME = ";
    const std::vector<Case> cases = {
        {90061.5, lead + " 1 DAY   1 HOURS  1 MINUTES AND   1.500 SECONDS"},
        {2 * 86400.0 + 3 * 3600.0 + 4 * 60.0 + 5.25, lead + " 2 DAYS   3 HOURS  4 MINUTES AND   5.250 SECONDS"},
        {3725.5, lead + " 1 HOURS  2 MINUTES AND   5.500 SECONDS"},
        {125.0, lead + " 2 MINUTES AND   5.000 SECONDS"},
        {12.345, lead + " 12.345 SECONDS"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        printComputationTime(out, c.seconds);
        EXPECT_EQ(out.str(), c.line + "\n") << c.seconds;
    }
}

}  // namespace
}  // namespace quorb
