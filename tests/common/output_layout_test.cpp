#include "common/output_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quorb {
namespace {

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

struct FieldCase {
    const char* layout;
    FormatItem item;
    std::string expected;  // the record without its newline
};

void expectFields(const std::vector<FieldCase>& cases) {
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(formatRecords(c.layout, {c.item}), c.expected + "\n");
    }
}

struct RecordCase {
    const char* layout;
    FormatItems items;
    std::string expected;  // all records with their newlines
};

void expectRecords(const std::vector<RecordCase>& cases) {
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(formatRecords(c.layout, c.items), c.expected);
    }
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(OutputLayout, FixedFields) {
    expectFields({
        {"(F6.3)", 0.5, " 0.500"},       // leading zero when there is room
        {"(F4.3)", 0.5, ".500"},         // dropped when there is not
        {"(F5.3)", -0.5, "-.500"},
        {"(F3.3)", 0.5, "***"},
        {"(F8.3)", -11.3964271, " -11.396"},
        {"(F5.2)", 0.125, " 0.13"},      // exact tie: away from zero
        {"(F5.2)", -0.125, "-0.13"},
        {"(F5.0)", 2.5, "   3."},
        {"(F5.2)", 2.675, " 2.67"},      // binary value lies below the tie
        {"(F6.2)", 1.005, "  1.00"},
        {"(F5.1)", 0.05, "  0.1"},       // binary value lies above the tie
        {"(F6.2)", -0.004, "  0.00"},    // rounds to zero: no minus sign
        {"(F6.2)", -0.0, "  0.00"},
        {"(F6.2)", -0.005, " -0.01"},
        {"(F4.1)", 999.96, "****"},      // rounding carries into a fifth column
        {"(F5.1)", -99.96, "*****"},
        {"(F10.4)", 1.0e300, "**********"},
        {"(F8.3)", 42, "  42.000"},      // integer item prints its value
        {"(F3.0)", 0.4, " 0."},
        {"(F6.1)", nan, "   NaN"},
        {"(F9.1)", -inf, "-Infinity"},
        {"(F4.1)", inf, " Inf"},
        {"(F6.2)", "AB", "    AB"},      // text item on a numeric field
    });
}

TEST(OutputLayout, ExponentFields) {
    expectFields({
        {"(E12.4)", 1234.5, "  0.1235E+04"},  // 1234.5 is an exact tie at four digits
        {"(E12.4)", -0.000123456, " -0.1235E-03"},
        {"(E10.4)", 0.5, "0.5000E+00"},
        {"(E9.4)", 0.5, ".5000E+00"},
        {"(E10.4)", -0.5, "-.5000E+00"},
        {"(E9.4)", -0.5, "*********"},
        {"(E12.4)", 0.0, "  0.0000E+00"},
        {"(E12.4)", -0.0, "  0.0000E+00"},
        {"(E10.3)", 9999.6, " 0.100E+05"},    // rounding raises the exponent
        {"(E12.4)", 1.0e100, "  0.1000+101"}, // three-digit exponent drops the letter
        {"(E12.4)", 1.0e-100, "  0.1000E-99"},
        {"(E12.4)", 1.0e-101, "  0.1000-100"},
        {"(D12.4)", 1234.5, "  0.1235D+04"},
        {"(E12.4E3)", 1234.5, " 0.1235E+004"},
        {"(E12.4E1)", 1.0e10, "************"},
        {"(E10.3)", 5, " 0.500E+01"},
        {"(E10.3)", nan, "       NaN"},
    });
}

TEST(OutputLayout, ScaleFactor) {
    expectFields({
        {"(1P,E12.4)", 1234.5, "  1.2345E+03"},
        {"(1PE12.4)", 1234.5, "  1.2345E+03"},
        {"(2P,E12.4)", 1234.5, "  12.345E+02"},
        {"(-1P,E12.4)", 1234.5, "  0.0123E+05"},
        {"(1P,D15.6)", -0.001234567891, "  -1.234568D-03"},
        {"(1P,E12.4)", 0.0, "  0.0000E+00"},
        {"(5P,E10.2)", 1.5, "**********"},  // k must stay below d+2
        {"(1P,G12.4)", 1234.5, "   1235.    "}, // F form of G is not scaled
        {"(1P,G12.4)", 0.01, "  1.0000E-02"},
    });
    expectRecords({
        // The scale stays for later exponent fields, never touches F, and 0P resets it.
        {"(1P,E10.2,F6.2,E10.2,0P,E10.2)", {1.5, 1.5, 1.5, 1.5}, "  1.50E+00  1.50  1.50E+00  0.15E+01\n"},
        // It survives the restart of the layout.
        {"(1P,(E10.2))", {1.5, 2.5}, "  1.50E+00\n  2.50E+00\n"},
    });
}

TEST(OutputLayout, GeneralFields) {
    expectFields({
        {"(G14.7)", 1234.5, "  1234.500    "},
        {"(G14.7)", -1234.5, " -1234.500    "},
        {"(G14.7)", 0.05, " 0.5000000E-01"},
        {"(G14.7)", 1.0e7, " 0.1000000E+08"},
        {"(G14.7)", 9999999.0, "  9999999.    "},
        {"(G11.4)", 9999.6, " 0.1000E+05"},     // 10**d reached after rounding
        {"(G11.4)", 0.099996, " 0.1000    "},   // 0.1 reached after rounding
        {"(G10.3)", 0.0, "  0.00    "},
        {"(G10.3)", 12, "  12.0    "},
        {"(G4.3)", 1.0, "****"},
    });
}

TEST(OutputLayout, IntegerFields) {
    expectFields({
        {"(I5)", 42, "   42"},
        {"(I5)", -42, "  -42"},
        {"(I3.3)", 43, "043"},
        {"(I5.3)", -7, " -007"},
        {"(I2)", 100, "100"},   // integers too wide for their field keep their digits
        {"(I3)", -100, "-100"},
        {"(I3)", 12345, "12345"},
        {"(I4.0)", 0, "    "},
        {"(I1)", 0, "0"},
        {"(I20)", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"(I4)", 3.9, "   3"},   // real item truncated toward zero
        {"(I4)", -3.9, "  -3"},
        {"(I4)", -0.5, "   0"},
        {"(I4)", nan, "****"},
        {"(I4)", 1.0e30, "****"},
        {"(I5)", "AB", "   AB"},
    });
}

TEST(OutputLayout, TextAndLogicalFields) {
    expectFields({
        {"(A)", "HELLO", "HELLO"},
        {"(A8)", "HELLO", "   HELLO"},  // shorter: padded on the left
        {"(A3)", "HELLO", "HEL"},       // longer: leftmost characters
        {"(A2)", " H", " H"},
        {"(A)", -7, "-7"},
        {"(A6)", 1.5, "   1.5"},
        {"(A)", 'C', "C"},
        {"(L1)", true, "T"},
        {"(L3)", false, "  F"},
        {"(L1)", 0, "F"},
    });
}

TEST(OutputLayout, RecordStructure) {
    expectRecords({
        {"", {}, "\n"},
        {"()", {}, "\n"},
        {" ( ) ", {}, "\n"},
        {"('CALC''D.')", {}, "CALC'D.\n"},
        {"(\"IT'S\")", {}, "IT'S\n"},
        {"(5HHELLO,I2)", {7}, "HELLO 7\n"},
        {"(A,3X,A)", {"A", "B"}, "A   B\n"},
        {"(A,5X)", {"A"}, "A\n"},  // a skip writes nothing by itself
        {"(I2,/,I2)", {1, 2}, " 1\n 2\n"},
        {"(I2,2/,I2)", {1, 2}, " 1\n\n 2\n"},
        {"(I2,/)", {1}, " 1\n\n"},
        {"(/)", {}, "\n\n"},
        {"(3I3)", {1, 2, 3}, "  1  2  3\n"},
        {"(3(' *',/))", {}, " *\n *\n *\n\n"},
        {"(2(I2,'|'),I2)", {1, 2, 3}, " 1| 2| 3\n"},
        {"(/,' E4 POLARIZABILITY TENSOR:')", {}, "\n E4 POLARIZABILITY TENSOR:\n"},
    });
}

TEST(OutputLayout, ReuseOfTheLayout) {
    expectRecords({
        // No group: the whole layout again, one record each time.
        {"(2I3)", {1, 2, 3, 4, 5}, "  1  2\n  3  4\n  5\n"},
        {"(A)", {"X", "Y"}, "X\nY\n"},
        // From the last top-level group, with its repeat count, to the end.
        {"('A',I2,2(I2,'B'))", {1, 2, 3, 4, 5, 6, 7}, "A 1 2B 3B\n 4B 5B\n 6B 7B\n"},
        {"('A',I2,2(I2,'B'))", {1, 2, 3, 4, 5, 6}, "A 1 2B 3B\n 4B 5B\n 6B\n"},
        {"(I1,(I1,(I1)),'|')", {1, 2, 3, 4, 5, 6, 7}, "123|\n45|\n67|\n"},
        {"(I1,(I1,(I1)),(I1),'|')", {1, 2, 3, 4, 5}, "1234|\n5|\n"},
        // Nothing to reuse: no endless loop, the extra items are dropped.
        {"(I2,2(' A'))", {1, 2, 3}, " 1 A A\n"},
        {"(' TEXT')", {1, 2}, " TEXT\n"},
    });
}

TEST(OutputLayout, RunningOutOfItems) {
    expectRecords({
        // Output stops at the first data descriptor without an item.
        {"(' A=',I3,' B=',I3,' C')", {1}, " A=  1 B=\n"},
        {"(' A=',I3)", {}, " A=\n"},
        {"(I3,:,' B=',I3)", {1}, "  1\n"},
        // Literals, skips and new records after the last item are written up to the next data descriptor.
        {"(I2,' X',/,' Y',3X,'Z',I2)", {1}, " 1 X\n Y   Z\n"},
    });
}

TEST(OutputLayout, ReportHeaderRecords) {
    EXPECT_EQ(formatRecords("(1X,15('*****'),'****')"), " " + std::string(79, '*') + "\n");
    EXPECT_EQ(formatRecords("(' *',10X,'QUORB:  VERSION ',F5.2,15X,'CALC''D. ',A24)",
                            {5.00, "Mon Jan  1 12:00:00 2024"}),
              " *" + blanks(10) + "QUORB:  VERSION  5.00" + blanks(15) + "CALC'D. Mon Jan  1 12:00:00 2024\n");
    EXPECT_EQ(formatRecords("(1X,14('*****'),'*',I3.3,'BY',I3.3)", {43, 43}),
              " " + std::string(71, '*') + "043BY043\n");
    EXPECT_EQ(formatRecords("(/,29X,A,' CALCULATION RESULTS',28X,/,/,/,1X,15('*****'),'****')", {"    PM3"}),
              "\n" + blanks(29) + "    PM3 CALCULATION RESULTS\n\n\n " + std::string(79, '*') + "\n");
    EXPECT_EQ(formatRecords("(3(' *',/),' *',15X,'  CHARGE ON SYSTEM =',I3,3(/,' *'))", {-1}),
              " *\n *\n *\n *" + blanks(15) + "  CHARGE ON SYSTEM = -1\n *\n *\n *\n");
}

TEST(OutputLayout, FinalHeatRecord) {
    EXPECT_EQ(formatRecords("(/,/,/,/,10X,'FINAL HEAT OF FORMATION =',F17.5,' KCAL')", {-57.785196}),
              "\n\n\n\n" + blanks(10) + "FINAL HEAT OF FORMATION =" + blanks(8) + "-57.78520 KCAL\n");
    EXPECT_EQ(formatRecords("(/,/,10X,'FINAL HEAT OF FORMATION =',F17.5,' KCAL')", {13.0000049}),
              "\n\n" + blanks(10) + "FINAL HEAT OF FORMATION =" + blanks(9) + "13.00000 KCAL\n");
}

TEST(OutputLayout, MoleculeSetupRecords) {
    FormatItems energies;
    for (int i = 0; i < 23; ++i) energies.emplace_back(i + 0.5);
    EXPECT_EQ(formatRecords("('   ONE-ELECTRON DIAGONAL TERMS',/,10(/,10F8.3))", energies),
              "   ONE-ELECTRON DIAGONAL TERMS\n"
              "\n"
              "   0.500   1.500   2.500   3.500   4.500   5.500   6.500   7.500   8.500   9.500\n"
              "  10.500  11.500  12.500  13.500  14.500  15.500  16.500  17.500  18.500  19.500\n"
              "  20.500  21.500  22.500\n");
    EXPECT_EQ(formatRecords("(/,/,10X,'UHF CALCULATION, NO. OF ALPHA ELECTRONS =',I3,/,27X,"
                            "'NO. OF BETA  ELECTRONS =',I3)",
                            {8, 3}),
              "\n\n" + blanks(10) + "UHF CALCULATION, NO. OF ALPHA ELECTRONS =  8\n" + blanks(27) +
                  "NO. OF BETA  ELECTRONS =  3\n");
    EXPECT_EQ(formatRecords("(/,27X,'NO. OF LEVELS WITH OCCUPANCY',F6.3,'  =',I3)", {2.0 / 3.0, 3}),
              "\n" + blanks(27) + "NO. OF LEVELS WITH OCCUPANCY 0.667  =  3\n");
    EXPECT_EQ(formatRecords("(A,I2,2A)", {" THERE ARE ", 1, " PEPTIDE LINKAGES", " IDENTIFIED IN THIS SYSTEM"}),
              " THERE ARE  1 PEPTIDE LINKAGES IDENTIFIED IN THIS SYSTEM\n");
    EXPECT_EQ(formatRecords("(/,/,'   ATOMS',I3,' AND',I3,' ARE SEPARATED BY',F8.4,' ANGSTROMS.',/,"
                            "'   TO CONTINUE CALCULATION SPECIFY \"GEO-OK\"')",
                            {1, 2, 0.5}),
              "\n\n   ATOMS  1 AND  2 ARE SEPARATED BY  0.5000 ANGSTROMS.\n"
              "   TO CONTINUE CALCULATION SPECIFY \"GEO-OK\"\n");
}

TEST(OutputLayout, PolarizabilityRecords) {
    EXPECT_EQ(formatRecords("('1',20('*'),' FINITE-FIELD POLARIZABILITIES ',20('*'),/,/)"),
              "1" + std::string(20, '*') + " FINITE-FIELD POLARIZABILITIES " + std::string(20, '*') + "\n\n\n");
    EXPECT_EQ(formatRecords("(5X,A1,7X,2F15.6)", {"X", 1.2345674, -0.0000001}),
              "     X       " + blanks(7) + "1.234567" + blanks(7) + "0.000000\n");
    EXPECT_EQ(formatRecords("(' ',5X,A4,5X,2F15.6)", {"XYY", -12.5, 3}),
              "       XYY" + blanks(5) + blanks(5) + "-12.500000" + blanks(7) + "3.000000\n");
    EXPECT_EQ(formatRecords("(/,/,' AVERAGE POLARIZABILITY:',8X,'E4',13X,'DIP',/,' ',24X,2F15.6,'  A.U.',/,"
                            "' ',24X,2F15.6,'  ANG.**3',/,' ',24X,2(1P,D15.6),'  ESU')",
                            {10.0, 12.5, 10.0 * 0.14818, 12.5 * 0.14818, 10.0 * 2.96352e-25, 12.5 * 2.96352e-25}),
              "\n\n AVERAGE POLARIZABILITY:" + blanks(8) + "E4" + blanks(13) + "DIP\n" +  //
                  " " + blanks(24) + "      10.000000      12.500000  A.U.\n" +          //
                  " " + blanks(24) + "       1.481800       1.852250  ANG.**3\n" +       //
                  " " + blanks(24) + "   2.963520D-24   3.704400D-24  ESU\n");
    EXPECT_EQ(formatRecords("(/,/,' GAMMA = ',1P,D15.6,1P,D15.6,'  A.U.',/,' ',8X,1P,D15.6,1P,D15.6,"
                            "'  ESU (X10-36)')",
                            {1234.5678, -0.001234567891, 0.5, 250.0}),
              "\n\n GAMMA =    1.234568D+03  -1.234568D-03  A.U.\n" + blanks(9) +
                  "   5.000000D-01   2.500000D+02  ESU (X10-36)\n");
    // The third value is an integer zero; the trailing 3X of each record writes nothing.
    EXPECT_EQ(formatRecords("('   + ',3(F20.10,3X),/,'   - ',3(F20.10,3X))", {-10.5, -10.25, 0, -10.75, -11.0, 0}),
              "   + " + blanks(6) + "-10.5000000000" + blanks(3) + blanks(6) + "-10.2500000000" + blanks(3) +
                  blanks(8) + "0.0000000000\n" +  //
                  "   - " + blanks(6) + "-10.7500000000" + blanks(3) + blanks(6) + "-11.0000000000" + blanks(3) +
                  blanks(8) + "0.0000000000\n");
}

// True when the exact binary value of x has exactly `digits` significant
// digits after the first and the last of them is a 5: an exact rounding tie.
bool isExactTie(double x, int significantDigits) {
    static_assert(sizeof(double) == 8);
    std::vector<char> exact(1200);
    std::snprintf(exact.data(), exact.size(), "%.800e", std::fabs(x));
    const std::string text(exact.data());
    const std::string digits = text.substr(0, 1) + text.substr(2, text.find('e') - 2);
    if (digits[significantDigits] != '5') return false;
    return digits.find_first_not_of('0', significantDigits + 1) == std::string::npos;
}

// Fixed and exponent fields agree with a correctly rounded conversion of the
// same value (the printf family) wherever the value is not an exact tie, and
// read back within half a unit of the last digit shown.
TEST(OutputLayout, NumbersMatchCorrectRounding) {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-12, 12);
    char expected[64];
    for (int i = 0; i < 2000; ++i) {
        const double x = mantissa(random) * std::pow(10.0, exponent(random));
        SCOPED_TRACE(x);
        std::snprintf(expected, sizeof expected, "%25.6f", x);
        std::string fixed = formatRecords("(F25.6)", {x});
        fixed.pop_back();
        const int integerDigits = std::fabs(x) < 1 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
        if (std::string(expected).find_first_of("123456789") == std::string::npos) {
            EXPECT_EQ(fixed.find('-'), std::string::npos);
        } else if (integerDigits == 0 || !isExactTie(x, integerDigits + 6)) {
            EXPECT_EQ(fixed, expected);
        }
        EXPECT_NEAR(std::stod(fixed), x, 0.5000001e-6 + 1.0e-15 * std::fabs(x));

        // 0.ddddddE+xx carries the digits of d.ddddde+xx one exponent higher.
        if (isExactTie(x, 6)) continue;
        std::snprintf(expected, sizeof expected, "%.5e", std::fabs(x));
        const std::string digits = std::string(1, expected[0]) + std::string(expected + 2, 5);
        const int e10 = std::atoi(expected + 8) + 1;
        char exponentText[16];
        std::snprintf(exponentText, sizeof exponentText, "E%c%02d", e10 < 0 ? '-' : '+', std::abs(e10));
        const std::string sci = formatRecords("(E14.6)", {x});
        EXPECT_EQ(sci, (x < 0 ? " -0." : "  0.") + digits + exponentText + "\n");
        const double back = std::stod(sci.substr(0, sci.find('E'))) * std::pow(10.0, e10);
        EXPECT_NEAR(back, x, 0.5000001e-6 * std::pow(10.0, e10));
    }
}

// Values a few units in the last place from a half of the last digit shown,
// where a product with the power of ten cannot decide the rounding, are
// rounded as the exact value is, at every number of decimals.
TEST(OutputLayout, FixedFieldsRoundValuesNextToHalvesExactly) {
    std::mt19937_64 random(271828);
    char expected[64];
    for (int decimals = 0; decimals <= 10; ++decimals) {
        const std::string layout = "(F30." + std::to_string(decimals) + ")";
        for (int i = 0; i < 300; ++i) {
            const double units = static_cast<double>(random() % 100000000) + 0.5;
            double x = units / std::pow(10.0, decimals);
            for (int step = static_cast<int>(random() % 7) - 3; step != 0; step += step > 0 ? -1 : 1)
                x = std::nextafter(x, step > 0 ? 1.0e300 : 0.0);
            SCOPED_TRACE(x);
            if (isExactTie(x, (x < 1 ? 0 : static_cast<int>(std::floor(std::log10(x))) + 1) + decimals)) continue;
            std::snprintf(expected, sizeof expected, "%30.*f", decimals, x);
            std::string fixed = formatRecords(layout, {x});
            fixed.pop_back();
            if (decimals == 0) fixed.pop_back(), fixed.insert(0, " ");  // "F30.0" ends with the point
            EXPECT_EQ(fixed, expected) << decimals;
        }
    }
}

TEST(OutputLayout, MalformedLayoutsNeverFail) {
    const FormatItems items = {1, 2.5, "TEXT", -3, 1.0e308, true};
    for (const char* layout : {"(", ")", "((((", "))))", "(F", "(F10.", "(I3", "('unterminated", "(3(", "(,,,)",
                               "(99999999999999I3)", "(E10.4E)", "(-P)", "(1000X,A)", "(0(I3))", "(F1000.1000)",
                               "(E1000.1000)", "(G1000.999)", "(Q,Z,@,I3)", "(3H)", "(1000(1000(' ')))", "(P)",
                               "(1P,E3.1)", "(-9P,E10.2)", "(T10,A)", "A", "F5.2",
                               "(1000(1000(1000(1000X))),'A')", "(1000(1000(1000(1000('AB')))))"}) {
        SCOPED_TRACE(layout);
        const std::string out = formatRecords(layout, items);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
    }
    // Without the outer parentheses, or without the closing one, the descriptors still apply.
    EXPECT_EQ(formatRecords("(I3", {5}), "  5\n");
    EXPECT_EQ(formatRecords("I3,'|'", {5}), "  5|\n");
    EXPECT_EQ(formatRecords("(Q I3)", {5}), "  5\n");
}

TEST(OutputLayout, WriteRecordsAppendsToTheStream) {
    std::ostringstream out;
    writeRecords(out, "(' A',I2)", {1});
    const FormatItems items = {2, 3};
    writeRecords(out, "(' B',I2)", items);
    EXPECT_EQ(out.str(), " A 1\n B 2\n B 3\n");
}

// A layout read once writes, call after call, what the layout text writes,
// including the reuse from the last group and the stop at a missing item.
TEST(OutputLayout, ALayoutReadOnceWritesTheSameRecordsEveryTime) {
    const struct {
        std::string_view layout;
        FormatItems items;
    } cases[] = {
        {"(' ',A2,1X,A2,I5,10F11.6)", {"S", "C", 12, 1.25, -0.5, 1.0e-7}},
        {"('A',I2,2(I2,'B'))", {1, 2, 3, 4, 5, 6, 7}},
        {"(' A=',I3,' B=',I3,' C')", {1}},
        {"(' TEXT')", {}},
    };
    for (const auto& c : cases) {
        const RecordLayout layout(c.layout);
        const std::string expected = formatRecords(c.layout, c.items);
        for (int call = 0; call < 2; ++call) EXPECT_EQ(layout.format(c.items), expected) << c.layout;
        std::ostringstream out;
        layout.write(out, c.items);
        EXPECT_EQ(out.str(), expected) << c.layout;
    }
}

}  // namespace
}  // namespace quorb
