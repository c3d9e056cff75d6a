/*
 * Prints matrices and orbital vectors to the report in blocks of six columns, with labelled rows
 * and page breaks. Both printers choose a label kind from the given dimension, build the labels
 * once with rowLabels and send items through Fortran-style layouts. A negative dimension asks for
 * plain numbers as labels, and its absolute value is the size. ReportTraceSink passes trace output
 * on to the same two printers.
 */
#include "report/matrix_printing.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_layout.h"
#include "geometry/element_symbols.h"

namespace quorb {

namespace {

// Two characters per orbital type, in the order of an atom's orbitals: the fourth, index 3, starts
// at position 6 and reads PZ.
constexpr std::string_view orbitalTypes = " SPXPYPZX2XZZ2YZXY";
constexpr std::string_view blank2 = "  ";

constexpr std::string_view columnHeadingLayout = "('0',/,13X,10(1X,A2,1X,A2,I3,2X))";
// The same 11-column pitch for label numbers of four digits (1000 atoms and more).
constexpr std::string_view wideColumnHeadingLayout = "('0',/,13X,10(1X,A2,1X,A2,I4,1X))";
constexpr std::string_view dashLayout = "(' ',21A6)";
constexpr std::string_view packedRowLayout = "(' ',A2,1X,A2,I5,10F11.6)";
// A '1' in the first column is the Fortran carriage control for a new page.
constexpr std::string_view pageLayout = "('1')";
constexpr std::string_view rootHeadingLayout = "(/,/,/,/,3X,' ROOT NO.',I5,9I12)";
constexpr std::string_view rootValuesLayout = "(/,8X,10F12.5)";
constexpr std::string_view blankLineLayout = "('  ')";
constexpr std::string_view vectorRowLayout = "(2(1X,A2),I4,F10.5,10F12.5)";

constexpr int columnsPerBlock = 6;
constexpr int linesPerPage = 50;
constexpr int vectorRowsPerPage = 40;
constexpr int vectorRowsForNewPage = 25;

// The texts are views, not copies, so what they point to must outlive the label.
struct RowLabel {
    std::string_view orbital;
    std::string_view element;
    int number;
};

enum class LabelKind { orbital, atom, numeric };

// The size alone decides what the rows stand for. Atoms are tested first, so when there are as
// many orbitals as atoms, as with two hydrogens and order 2, the rows get atom labels. The test
// for no atoms must come before back(), which needs a non-empty list.
LabelKind packedLabelKind(const MoleculeBasis& basis, int order) {
    if (order < 0 || basis.realAtomCount == 0) return LabelKind::numeric;
    if (order == basis.realAtomCount) return LabelKind::atom;
    if (order == basis.lastOrbital.back() + 1) return LabelKind::orbital;
    return LabelKind::numeric;
}

// Has no atom case, unlike packedLabelKind: rows that do not match the orbital count are just
// numbered.
LabelKind vectorLabelKind(const MoleculeBasis& basis, int rows) {
    if (rows < 0 || basis.realAtomCount == 0) return LabelKind::numeric;
    if (rows == basis.lastOrbital.back() + 1) return LabelKind::orbital;
    return LabelKind::numeric;
}

// Labels of rows 1..count (at positions 0..count-1).
std::vector<RowLabel> rowLabels(const MoleculeBasis& basis, LabelKind kind, int count) {
    std::vector<RowLabel> labels;
    labels.reserve(static_cast<std::size_t>(count));
    switch (kind) {
        case LabelKind::numeric:
            for (int i = 1; i <= count; ++i) labels.push_back({blank2, blank2, i});
            break;
        case LabelKind::atom:
            for (int i = 1; i <= count; ++i)
                labels.push_back({blank2, printingSymbol(basis.atomElement[static_cast<std::size_t>(i - 1)]), i});
            break;
        case LabelKind::orbital:
            for (int atom = 0; atom < basis.realAtomCount; ++atom) {
                const auto a = static_cast<std::size_t>(atom);
                for (int k = basis.firstOrbital[a]; k <= basis.lastOrbital[a]; ++k) {
                    // The index is capped at 8, the last entry of the type table, to keep substr
                    // inside it.
                    const auto type = static_cast<std::size_t>(std::min(k - basis.firstOrbital[a], 8));
                    labels.push_back({orbitalTypes.substr(2 * type, 2), printingSymbol(basis.atomElement[a]), atom + 1});
                }
            }
            // Callers index up to count - 1, so the list is brought to exactly that length, with
            // blank labels if orbitals run short.
            labels.resize(static_cast<std::size_t>(count), {blank2, blank2, 0});
            break;
    }
    return labels;
}

// The columns first to last are 1-based and inclusive. The wide layout takes its extra digit from
// the trailing blank, so columns stay aligned with the rows.
void writeColumnHeading(std::ostream& out, const std::vector<RowLabel>& labels, int first, int last) {
    FormatItems items;
    for (int j = first; j <= last; ++j) {
        const RowLabel& label = labels[static_cast<std::size_t>(j - 1)];
        items.emplace_back(label.orbital);
        items.emplace_back(label.element);
        items.emplace_back(label.number);
    }
    const bool wide = std::any_of(labels.begin() + first - 1, labels.begin() + last,
                                  [](const RowLabel& label) { return label.number > 999; });
    writeRecords(out, wide ? wideColumnHeadingLayout : columnHeadingLayout, items);
    // Six columns give 13 groups of six dashes; with the leading blank that is 79 characters, as
    // wide as the heading of 13 + 6 * 11.
    FormatItems dashes(static_cast<std::size_t>(2 * (last - first + 1) + 1), FormatItem("------"));
    writeRecords(out, dashLayout, dashes);
}

}  // namespace

// Prints the lower triangle; an order of zero prints nothing.
void printPackedMatrix(const MoleculeBasis& basis, std::ostream& out, const PackedMatrix& matrix, int order) {
    const int n = std::abs(order);
    if (n == 0) return;
    const std::vector<RowLabel> labels = rowLabels(basis, packedLabelKind(basis, order), n);

    const RecordLayout rowLayout(packedRowLayout);
    int first = 1;
    int lines = 8;
    while (true) {
        // For n = 8 the blocks are columns 1 to 6 and 7 to 8.
        const int last = first + std::min(n - first + 1, columnsPerBlock) - 1;
        writeColumnHeading(out, labels, first, last);
        int rows = 0;
        // Rows above `first` have no lower-triangle entries in this block, so each block starts at
        // its own diagonal.
        for (int i = first; i <= n; ++i) {
            ++rows;
            // A block too long for the page is broken and its heading repeated. In the first block
            // lines is 8, so 42 rows fit before the break.
            if (lines + rows > linesPerPage) {
                writeRecords(out, pageLayout);
                writeColumnHeading(out, labels, first, last);
                lines = 4;
                rows = 0;
            }
            const RowLabel& label = labels[static_cast<std::size_t>(i - 1)];
            FormatItems items{label.orbital, label.element, label.number};
            // Stops at the diagonal, which gives the first rows of a block their staircase shape.
            for (int j = first; j <= std::min(i, last); ++j)
                items.emplace_back(matrix(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - 1)));
            rowLayout.write(out, items);
        }
        if (last == n) return;
        first = last + 1;
        lines += rows + 4;
        // Starts a new page if the next block would not fit as a whole. For n = 30 the first block
        // leaves lines at 8 + 30 + 4 = 42, and 24 more rows would exceed 50.
        if (lines + (n - first + 1) > linesPerPage) {
            writeRecords(out, pageLayout);
            lines = 4;
        }
    }
}

// Prints `columns` vectors of |rows| entries each. `values` may be empty; otherwise it needs an
// entry for each column once its first is not zero.
void printVectors(const MoleculeBasis& basis, std::ostream& out, std::span<const double> vectors,
                  std::span<const double> values, int columns, int rows, int leadingDimension) {
    if (columns <= 0) return;
    const LabelKind kind = vectorLabelKind(basis, rows);
    const int n = std::abs(rows);
    const std::vector<RowLabel> labels = rowLabels(basis, kind, n);
    // Only the first value is looked at: if it is exactly zero, the value line is left out in all
    // blocks.
    const bool showValues = !values.empty() && values[0] != 0.0;

    int first = 1;
    int blockEnd = columnsPerBlock;
    while (true) {
        const int last = std::min(blockEnd, columns);
        FormatItems numbers;
        for (int j = first; j <= last; ++j) numbers.emplace_back(j);
        writeRecords(out, rootHeadingLayout, numbers);
        if (showValues) {
            FormatItems heading;
            for (int j = first; j <= last; ++j) heading.emplace_back(values[static_cast<std::size_t>(j - 1)]);
            writeRecords(out, rootValuesLayout, heading);
        }
        writeRecords(out, blankLineLayout);
        for (int i = 1; i <= n; ++i) {
            const RowLabel& label = labels[static_cast<std::size_t>(i - 1)];
            // A blank line sets each atom's group apart, as an atom's orbitals begin with S.
            if (kind == LabelKind::orbital && label.orbital == " S") writeRecords(out, blankLineLayout);
            FormatItems items{label.orbital, label.element, label.number};
            for (int j = first; j <= last; ++j) {
                // Columns are leadingDimension apart, which may be more than the rows printed:
                // with 10, column 2 and row 3 lie at 10 + 2 = 12.
                const auto at = static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(leadingDimension) +
                                static_cast<std::size_t>(i - 1);
                items.emplace_back(vectors[at]);
            }
            writeRecords(out, vectorRowLayout, items);
            // The test i < n avoids an empty page after the last row.
            if (i % vectorRowsPerPage == 0 && i < n) writeRecords(out, pageLayout);
        }
        if (last == columns) return;
        // blockEnd may pass `columns` in the last block, but `last` is clipped and the loop has
        // then returned.
        first = blockEnd + 1;
        blockEnd += columnsPerBlock;
        if (n > vectorRowsForNewPage) writeRecords(out, pageLayout);
    }
}

namespace {

// Holds references to the set-up and the job's output, so both must outlive the sink. The report
// stream is asked for at each call and not kept.
struct ReportTraceSink final : TraceSink {
    ReportTraceSink(const JobSetup& setup, JobIo& io) : setup(setup), io(io) {}
    void packedMatrix(const PackedMatrix& matrix, int order) override {
        printPackedMatrix(setup.basis, io.report(), matrix, order);
    }
    void vectors(std::span<const double> vectors, std::span<const double> values, int columns, int rows,
                 int leadingDimension) override {
        printVectors(setup.basis, io.report(), vectors, values, columns, rows, leadingDimension);
    }
    const JobSetup& setup;
    JobIo& io;
};

}  // namespace

std::unique_ptr<TraceSink> reportTraceSink(const JobSetup& setup, JobIo& io) {
    return std::make_unique<ReportTraceSink>(setup, io);
}

}  // namespace quorb
