// The packed-matrix and vector printers: blocks, labels and pages.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "report/matrix_printing.h"
#include "support/basis_layout.h"

namespace quorb {
namespace {

// Splits the captured report at its newlines and drops them, so a blank record stays as its own
// entry. The checks below rely on this when they compare a record with its neighbours by index.
std::vector<std::string> reportLines(const Job& job) {
    std::vector<std::string> lines;
    std::istringstream in(job.io.capturedReport.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string withoutTrailingBlanks(std::string text) {
    // On a string of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // erase empties the string instead of throwing.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

using testing::AtomSpec;
using testing::layOutBasis;

// Element (i, j), 1-based, of the test matrices: 10 i + j for j <= i.
PackedMatrix indexedMatrix(int n) {
    // The matrix is packed, so filling j <= i sets every stored element. Up to order 9 each value
    // names its own place, for example 76 is row 7, column 6; beyond that values repeat, as 121 is
    // both (12, 1) and (11, 11).
    PackedMatrix m(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) m(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - 1)) = 10.0 * i + j;
    return m;
}

// The rows of a packed printout: lines that carry a label and values.
struct PrintedRow {
    std::string label;  // columns 2-11: orbital, element and number
    std::vector<double> values;
};

// Rows are returned in print order across blocks and pages, so a matrix row that continues in a
// later block appears again as another entry.
std::vector<PrintedRow> packedRows(const std::vector<std::string>& lines) {
    std::vector<PrintedRow> rows;
    for (const std::string& line : lines) {
        // A data row needs the carriage-control column, ten label columns and at least one
        // 11-column value, so 22 characters. The decimal point sets it apart from headings and
        // dashes, which have none. The length test also keeps both substr calls below within
        // range.
        if (line.size() < 11 + 11 || line.find('.') == std::string::npos) continue;
        PrintedRow row{line.substr(1, 10), {}};
        std::istringstream values(line.substr(11));
        for (double v; values >> v;) row.values.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// Seven columns split into a block of columns 1 to 6 with rows 1 to 7, and a block of column 7
// alone. The lower triangle leaves just row 7 for the second, hence eight printed rows.
TEST(MatrixPrinting, PackedMatrixOfOrderSevenPrintsTwoBlocks) {
    Job job;
    printPackedMatrix(job.setup.basis, job.io.report(), indexedMatrix(7), 7);
    const std::vector<std::string> lines = reportLines(job);
    const std::vector<PrintedRow> rows = packedRows(lines);
    ASSERT_EQ(rows.size(), 8u);
    for (int i = 1; i <= 7; ++i) {
        const PrintedRow& row = rows[static_cast<std::size_t>(i - 1)];
        // Nine blanks and one digit fill the ten-column label, which holds because i stays below
        // 10. The job has no atoms laid out, so rows are labelled by number.
        EXPECT_EQ(row.label, std::string(9, ' ').append(std::to_string(i)));
        ASSERT_EQ(row.values.size(), static_cast<std::size_t>(std::min(i, 6)));
        for (int j = 1; j <= std::min(i, 6); ++j) EXPECT_EQ(row.values[static_cast<std::size_t>(j - 1)], 10.0 * i + j);
    }
    EXPECT_EQ(rows[7].label, "         7");
    EXPECT_EQ(rows[7].values, std::vector<double>{77.0});

    // Two headings: the "0" carriage-control record, the column labels, the dashes.
    int headings = 0;
    // Writing the bound as k + 2 < size, not k < size - 2, avoids unsigned wrap-around on a short
    // report and keeps both following records readable.
    for (std::size_t k = 0; k + 2 < lines.size(); ++k) {
        if (lines[k] != "0") continue;
        ++headings;
        const bool first = headings == 1;
        EXPECT_EQ(lines[k + 1].substr(0, 13), std::string(13, ' '));
        EXPECT_EQ(lines[k + 1].find("  1"), first ? 19u : std::string::npos);
        // The rule has 6 * (2m + 1) dashes for m columns: 78 under six columns and 18 under one.
        EXPECT_EQ(lines[k + 2], std::string(" ").append(first ? 13 * 6 : 3 * 6, '-'));
    }
    EXPECT_EQ(headings, 2);
    EXPECT_EQ(withoutTrailingBlanks(lines[1]),
              "                     1          2          3          4          5          6");
}

TEST(MatrixPrinting, PackedMatrixLabelsByAtomOrbitalOrNumber) {
    struct Case {
        std::vector<AtomSpec> atoms;
        // The absolute value is the matrix order passed to the printer; a negative sign forces
        // numbers even where atom labels would fit.
        int order;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        // Hydrogen atoms only: as many orbitals as atoms, labelled by atom.
        {{{1, 1}, {1, 1}, {1, 1}}, 3, {"    H    1", "    H    2", "    H    3"}},
        // A forced numeric order in a three-atom molecule.
        {{{1, 1}, {1, 1}, {1, 1}}, -3, {"         1", "         2", "         3"}},
        // Methyl fluoride's orbitals.
        {{{6, 4}, {9, 4}}, 8,
         {" S  C    1", "PX  C    1", "PY  C    1", "PZ  C    1", " S  F    2", "PX  F    2", "PY  F    2",
          "PZ  F    2"}},
        // An order that matches neither.
        {{{6, 4}, {9, 4}}, 5, {"         1", "         2", "         3", "         4", "         5"}},
    };
    for (const Case& c : cases) {
        Job job;
        layOutBasis(job, c.atoms);
        const int n = std::abs(c.order);
        printPackedMatrix(job.setup.basis, job.io.report(), indexedMatrix(n), c.order);
        // Order 8 also prints a second block with rows 7 and 8, giving ten rows for eight labels.
        // The size check is therefore a lower bound, and the loop compares the leading rows.
        const std::vector<PrintedRow> rows = packedRows(reportLines(job));
        // The first column block has every row.
        ASSERT_GE(rows.size(), c.labels.size()) << c.order;
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            EXPECT_EQ(rows[i].label, c.labels[i]) << c.order << " row " << i + 1;
    }
}

TEST(MatrixPrinting, PackedMatrixPagesHoldAtMostFiftyLines) {
    Job job;
    printPackedMatrix(job.setup.basis, job.io.report(), indexedMatrix(70), 70);
    const std::vector<std::string> lines = reportLines(job);
    // Counts the records since the last "1", the page-break record, which itself is not counted.
    // The first page has no break before it, so pages starts at 1.
    int pageLines = 0;
    int pages = 1;
    std::size_t rowsSeen = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k] == "1") {
            EXPECT_LE(pageLines, 50) << "page " << pages;
            ++pages;
            pageLines = 0;
            // A page that continues a block starts with its heading.
            if (k + 1 < lines.size() && lines[k + 1] != "0") ADD_FAILURE() << "page " << pages << " has no heading";
            continue;
        }
        ++pageLines;
    }
    // The loop checks a page when it meets the break that ends it, so the last page needs its own
    // check here.
    EXPECT_LE(pageLines, 50);
    EXPECT_GT(pages, 2);
    rowsSeen = packedRows(lines).size();
    // Blocks of six columns: block b holds rows 6b+1 .. 70.
    std::size_t expectedRows = 0;
    // The blocks start at columns 1, 7, ..., 67 and hold 70, 64, ..., 4 rows, 444 in total.
    // Equality shows that page breaks inside a block neither drop nor repeat a row.
    for (int first = 1; first <= 70; first += 6) expectedRows += static_cast<std::size_t>(70 - first + 1);
    EXPECT_EQ(rowsSeen, expectedRows);
}

TEST(MatrixPrinting, VectorsCarryOrbitalLabelsAndAtomGaps) {
    Job job;
    layOutBasis(job, {{6, 4}, {1, 1}, {1, 1}});
    const int n = 6;
    std::vector<double> vectors(static_cast<std::size_t>(n * n));
    // Vectors are stored one after another, with element i of vector j at j * n + i. The value
    // encodes both: element 2 of vector 1 is 0.02 + 0.10 = 0.12, and of vector 6 it is 0.62.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) vectors[static_cast<std::size_t>(j * n + i)] = 0.01 * (i + 1) + 0.1 * (j + 1);
    const std::vector<double> values = {-20.5, -12.25, -10.0, -9.5, 3.0, 4.125};
    printVectors(job.setup.basis, job.io.report(), vectors, values, n, n, n);
    const std::vector<std::string> lines = reportLines(job);

    std::vector<std::string> rows;
    int gaps = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // A coefficient row has the last digit of its atom number at index 9 and text in its first
        // eight columns. The eigenvalue line is blank in both places, and the root heading is
        // excluded by its word. Testing the size first makes index 9 valid.
        if (lines[k].size() > 10 && lines[k].find("ROOT") == std::string::npos && lines[k][9] != ' ' &&
            lines[k].substr(0, 8) != std::string(8, ' ')) {
            rows.push_back(lines[k]);
            if (k > 0 && lines[k - 1] == "  ") ++gaps;
        }
    }
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].substr(0, 10), "  S  C   1");
    EXPECT_EQ(rows[1].substr(0, 10), " PX  C   1");
    EXPECT_EQ(rows[3].substr(0, 10), " PZ  C   1");
    EXPECT_EQ(rows[4].substr(0, 10), "  S  H   2");
    EXPECT_EQ(rows[5].substr(0, 10), "  S  H   3");
    EXPECT_EQ(gaps, 3);  // one blank line before each atom's s row
    // Row 2 of vector 1 in the F10.5 field, of vector 6 in the last F12.5 field.
    EXPECT_EQ(rows[1].substr(10, 10), "   0.12000");
    EXPECT_EQ(rows[1].substr(rows[1].size() - 12), "     0.62000");

    // Whole records are compared, so a shifted column or a trailing blank would fail the test.
    bool rootLine = false, valueLine = false;
    for (const std::string& line : lines) {
        if (line == "    ROOT NO.    1           2           3           4           5           6") rootLine = true;
        if (line == "           -20.50000   -12.25000   -10.00000    -9.50000     3.00000     4.12500") valueLine = true;
    }
    EXPECT_TRUE(rootLine);
    EXPECT_TRUE(valueLine);
}

// Two orbitals on two atoms is the case where the packed printer labels by atom alone; the vector
// printer still names the s orbital.
TEST(MatrixPrinting, VectorsOfHydrogenAtomsGetOrbitalLabels) {
    Job job;
    layOutBasis(job, {{1, 1}, {1, 1}});
    const std::vector<double> vectors = {0.7071, 0.7071, 0.7071, -0.7071};
    const std::vector<double> values = {-15.0, 4.0};
    printVectors(job.setup.basis, job.io.report(), vectors, values, 2, 2, 2);
    const std::string text = job.io.capturedReport.str();
    // The newlines at both ends pin the complete record, so an extra column or altered label
    // cannot pass.
    EXPECT_NE(text.find("\n  S  H   1   0.70710     0.70710\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  S  H   2   0.70710    -0.70710\n"), std::string::npos) << text;
}

TEST(MatrixPrinting, ZeroFirstValueHidesEveryValueLine) {
    Job job;
    const int n = 8;
    std::vector<double> vectors(static_cast<std::size_t>(n * n), 0.5);
    std::vector<double> values(static_cast<std::size_t>(n), 1.0);
    // Just the first value is zero. The second block, roots 7 and 8, starts with 1.0 and must
    // still print no values, which shows that the choice is made once for the whole printout.
    values[0] = 0.0;
    printVectors(job.setup.basis, job.io.report(), vectors, values, n, -n, n);
    const std::vector<std::string> lines = reportLines(job);
    int roots = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (lines[k].find("ROOT NO.") == std::string::npos) continue;
        ++roots;
        ASSERT_LT(k + 1, lines.size());
        EXPECT_EQ(lines[k + 1], "  ");  // straight to the blank record, no values
    }
    EXPECT_EQ(roots, 2);
    // The coefficients are all 0.5, so this text could come only from a printed eigenvalue.
    EXPECT_EQ(job.io.capturedReport.str().find("1.00000"), std::string::npos);
}

TEST(MatrixPrinting, LongVectorsBreakPagesEveryFortyRows) {
    Job job;
    const int n = 90;
    // Seven vectors of 90 elements make a block of six and a block of one. The shared coefficient
    // 0.25 marks coefficient rows, while the eigenvalue -1.0 cannot be mistaken for one.
    std::vector<double> vectors(static_cast<std::size_t>(n * 7), 0.25);
    std::vector<double> values(7, -1.0);
    printVectors(job.setup.basis, job.io.report(), vectors, values, 7, n, n);
    const std::vector<std::string> lines = reportLines(job);
    std::vector<int> rowsBetweenBreaks;
    int rows = 0;
    for (const std::string& line : lines) {
        if (line == "1") {
            rowsBetweenBreaks.push_back(rows);
            rows = 0;
        } else if (line.find("0.25000") != std::string::npos) {
            ++rows;
        }
    }
    // No break follows the last rows, so their count is added after the loop.
    rowsBetweenBreaks.push_back(rows);
    // Block 1: 40, 40, then 10 before the break between blocks; block 2 the same.
    EXPECT_EQ(rowsBetweenBreaks, (std::vector<int>{40, 40, 10, 40, 40, 10}));
}

}  // namespace
}  // namespace quorb
