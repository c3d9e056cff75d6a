/*
 * Formats the geometry as a table of bond lengths, angles and twists, marking the coordinates that
 * are varied. A Cartesian table is first converted in a local copy, so the caller's geometry is
 * untouched, though the conversion does update the calculation state. Angles are expected in
 * radians and are turned into degrees only for the text.
 */
#include "geometry/geometry_print.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "common/physical_constants.h"
#include "common/output_layout.h"
#include "geometry/coordinates.h"
#include "geometry/element_symbols.h"

namespace quorb {

namespace {

// "*" for an optimised coordinate, "+" for the reaction coordinate.
std::array<char, 3> marksOf(const JobSetup& setup, const CalculationState& state, int atom) {
    std::array<char, 3> marks{' ', ' ', ' '};
    // The count is capped by the number of entries, so a larger count cannot read past the end.
    const std::size_t used = std::min(state.variables.count, state.variables.entries.size());
    for (std::size_t k = 0; k < used; ++k) {
        const OptimizationVariable& v = state.variables.entries[k];
        if (v.atom == atom && v.slot >= 1 && v.slot <= 3) marks[static_cast<std::size_t>(v.slot - 1)] = '*';
    }
    // Set after the loop so that "+" replaces "*" when a coordinate is in both places.
    if (setup.path.pathAtom == atom && setup.path.pathSlot >= 1 && setup.path.pathSlot <= 3) {
        marks[static_cast<std::size_t>(setup.path.pathSlot - 1)] = '+';
    }
    return marks;
}

}  // namespace

std::string formatGeometry(const JobSetup& setup, CalculationState& state, const GeometryTable& geometry) {
    GeometryTable internal;
    const GeometryTable* shown = &geometry;
    if (geometry.cartesian) {
        internal = geometry;
        std::vector<Cartesian> positions;
        positions.reserve(geometry.atoms.size());
        for (const GeometryAtom& a : geometry.atoms) positions.push_back(a.coordinates);
        // Factor 1 yields radians, the unit the rows below expect from either kind of table. The
        // reference atoms are generated anew, so the printed NA, NB and NC can differ from those
        // in the caller's table.
        cartesianToInternal(state, positions, internal, 1.0);
        internal.cartesian = true;
        shown = &internal;
    }
    std::string text = formatRecords(
        "(/,4X,'ATOM',3X,'CHEMICAL',2X,'BOND LENGTH',4X,'BOND ANGLE',4X,' TWIST ANGLE',/,3X,'NUMBER',2X,'SYMBOL',"
        "4X,'(ANGSTROMS)',5X,'(DEGREES)',5X,' (DEGREES)',/,4X,'(I)',18X,'NA:I',10X,'NB:NA:I',5X,' NC:NB:NA:I',5X,"
        "'NA',3X,'NB',3X,'NC',/)");
    for (int i = 1; i <= shown->atomCount(); ++i) {
        const GeometryAtom& a = shown->atom(i);
        // Variables, path atom and row number all count atoms from 1, so i is passed unchanged.
        const auto marks = marksOf(setup, state, i);
        const std::string_view symbol = printingSymbol(a.element);
        const double length = a.coordinates[0];
        // For example, 1.91063 radians is printed as about 109.471 degrees.
        const double angle = a.coordinates[1] * degreesPerRadian;
        const double twist = a.coordinates[2] * degreesPerRadian;
        const auto [na, nb, nc] = a.referenceAtoms;
        // The first three rows are shorter because those atoms lack some internal coordinates:
        // atom 1 has none, atom 2 only a length, and atom 3 a length and an angle.
        if (i == 1) {
            text += formatRecords("('      1',5X,A2)", {symbol});
        } else if (i == 2) {
            text += formatRecords("('      2',5X,A2,F16.5,1X,A1,31X,I5)", {symbol, length, marks[0], na});
        } else if (i == 3) {
            text += formatRecords("('      3',5X,A2,F16.5,1X,A1,F15.5,1X,A1,14X,2I5)",
                                  {symbol, length, marks[0], angle, marks[1], na, nb});
        } else {
            text += formatRecords("(3X,I4,5X,A2,F16.5,1X,A1,F15.5,1X,A1,F12.5,1X,A1,I5,2I5)",
                                  {i, symbol, length, marks[0], angle, marks[1], twist, marks[2], na, nb, nc});
        }
    }
    return text;
}

// The text is complete before anything is written, so whatever the conversion does comes ahead of
// the table.
void printGeometry(const JobSetup& setup, CalculationState& state, std::ostream& report, const GeometryTable& geometry) {
    report << formatGeometry(setup, state, geometry);
}

}  // namespace quorb
