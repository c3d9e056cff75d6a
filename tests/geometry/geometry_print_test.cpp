/*
 * Compares the printed geometry table with its exact expected text, then checks that a Cartesian
 * table prints the same way as the internal coordinates it was built from. The marks beside the
 * numbers come from the job's variable list and path settings, while the numbers come from the
 * table itself.
 */
#include "geometry/geometry_print.h"

#include <gtest/gtest.h>

#include <string>

#include "geometry/coordinates.h"
#include "geometry_fixtures.h"

namespace quorb {
namespace {

using testing::internalGeometry;

// Formaldehyde, with reference atoms as the generator would choose them.
GeometryTable formaldehyde() {
    // Atom 1 has no coordinates, atom 2 a length and atom 3 a length and an angle, so the zeros in
    // those rows are placeholders that are left blank in print.
    return internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                             {8, 1.2, 0, 0, 1, 0, 0},
                             {1, 1.1, 120, 0, 1, 2, 0},
                             {1, 1.1, 120, 180, 1, 2, 3}});
}

TEST(GeometryPrint, RecordsCarryDegreesMarksAndReferenceAtoms) {
    Job job;
    job.state.geometry = formaldehyde();
    job.state.variables.append(2, 1, 1.2);
    job.state.variables.append(3, 1, 1.1);
    // The listed value 2.0 radians differs from the table's 120 degrees, about 2.094. The expected
    // text shows 120.00000, so the list supplies the star and not the number.
    job.state.variables.append(3, 2, 2.0);
    job.state.variables.append(4, 3, 3.1);
    // The path coordinate is the length of atom 4, which is marked with a plus instead of a star.
    job.setup.path.pathAtom = 4;
    job.setup.path.pathSlot = 1;
    printGeometry(job.setup, job.state, job.io.report(), job.state.geometry);
    const auto blanks = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
    const std::string expected =
        "\n    ATOM   CHEMICAL  BOND LENGTH    BOND ANGLE     TWIST ANGLE\n"
        "   NUMBER  SYMBOL    (ANGSTROMS)     (DEGREES)      (DEGREES)\n"
        "    (I)" + blanks(18) + "NA:I" + blanks(10) + "NB:NA:I" + blanks(6) + "NC:NB:NA:I     NA   NB   NC\n"
        "\n"
        "      1      C\n"
        "      2      O         1.20000 *" + blanks(35) + "1\n"
        "      3      H         1.10000 *      120.00000 *" + blanks(18) + "1    2\n"
        "      4      H         1.10000 +      120.00000  " + blanks(3) + "180.00000 *    1    2    3\n";
    EXPECT_EQ(job.io.capturedReport.str(), expected);
}

TEST(GeometryPrint, CartesianTableIsShownAsItsInternalCoordinates) {
    Job job;
    GeometryTable internal = formaldehyde();
    const std::vector<Cartesian> p = buildCartesian(job.setup, job.state, job.io.report(), internal);
    // The atom order is kept, so the reference atoms chosen for the Cartesian table can agree with
    // those typed in formaldehyde.
    GeometryTable cartesian = testing::cartesianGeometry({{6, 8, 1, 1}, p});
    EXPECT_EQ(formatGeometry(job.setup, job.state, cartesian), formatGeometry(job.setup, job.state, internal));
    // Formatting must leave the caller's table as it was, still Cartesian and with its positions
    // unchanged.
    EXPECT_TRUE(cartesian.cartesian);
    EXPECT_EQ(cartesian.atom(4).coordinates, p[3]);
}

}  // namespace
}  // namespace quorb
