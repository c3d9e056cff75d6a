#include "common/number_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorb {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct NumberCase {
    std::string text;
    std::size_t start;
    double expected;
};

TEST(NumberReaders, ReadNumberFindsTheFirstNumberFromStart) {
    const std::string keyLine = " PM3 CHARGE=-1 SCFCRT=1.D-8 GNORM= CYCLES=5";
    const std::vector<NumberCase> cases = {
        {keyLine, keyLine.find("CHARGE"), -1.0},
        {keyLine, keyLine.find("SCFCRT"), 1.0e-8},
        {keyLine, keyLine.find("GNORM"), 5.0},  // empty value: the next number to the right
        {" GNORM=   ", 1, 0.0},
        {"PM3", 0, 3.0},            // digits inside a word count
        {"X 12.5", 0, 12.5},
        {"-.5E+1", 0, -5.0},
        {"+.25", 0, 0.25},
        {"3d2", 0, 300.0},
        {"2.5e-1", 0, 0.25},
        {"7.", 0, 7.0},
        {"5.E1", 0, 50.0},
        {"1.5E", 0, 1.5},           // trailing exponent letter is not part of it
        {"2E+", 0, 2.0},
        {"2E-X", 0, 2.0},
        {"4ED", 0, 4.0},
        {"1.2.3", 0, 1.2},          // only one decimal point
        {"1E2.5", 0, 100.0},        // the exponent is an integer
        {"1E2E3", 0, 100.0},        // only one exponent letter
        {"--7", 0, -7.0},           // a sign must be followed by a digit or ".digit"
        {"-.X 3", 0, 3.0},
        {". .5", 0, 0.5},
        {"5-3", 0, 5.0},
        {"5-3", 1, -3.0},
        {"ABC", 0, 0.0},
        {"", 0, 0.0},
        {"12", 2, 0.0},             // start at the end
        {"12", 1000, 0.0},          // start past the end
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(readNumber(c.text, c.start), c.expected) << '"' << c.text << "\" from " << c.start;
}

TEST(NumberReaders, ShortDecimalsAreTheNearestDouble) {
    for (const auto& [text, expected] : std::vector<std::pair<std::string, double>>{
             {"0.1", 0.1}, {"0.3", 0.3}, {"123.456", 123.456}, {"-2.675", -2.675}, {"1.D-8", 1.0e-8},
             {"6.02E23", 6.02e23}, {"1.380649E-23", 1.380649e-23}})
        EXPECT_EQ(readNumber(text), expected) << text;
}

TEST(NumberReaders, ReadNumberSaturatesInsteadOfOverflowing) {
    const std::string manyDigits = "1" + std::string(400, '0');
    const std::string tinyFraction = "0." + std::string(400, '0') + "1";
    const std::string longMantissa = "3." + std::string(5000, '3') + "E-1";
    const std::vector<NumberCase> cases = {
        {"1E400", 0, inf},
        {"-1D400", 0, -inf},
        {"1E-400", 0, 0.0},
        {"0E99999", 0, 0.0},                      // zero stays zero, never 0 * inf
        {"9E999999999999999999999999999", 0, inf},
        {"9E-999999999999999999999999999", 0, 0.0},
        {manyDigits, 0, inf},
        {manyDigits + "E-400", 0, 1.0},
        {tinyFraction, 0, 0.0},
        {tinyFraction + "E401", 0, 1.0},
        {"1.7976931348623157E308", 0, std::numeric_limits<double>::max()},
        {"2.2250738585072014E-308", 0, std::numeric_limits<double>::min()},
        {longMantissa, 0, 1.0 / 3.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(readNumber(c.text, c.start), c.expected) << c.text.substr(0, 40);
}

TEST(NumberReaders, ArbitraryBytesNeverGiveNaN) {
    // Every byte value, and pseudo-random byte strings biased towards the
    // characters a number is made of.
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    EXPECT_FALSE(std::isnan(readNumber(allBytes)));
    EXPECT_FALSE(std::isnan(readDigits(allBytes, 0, allBytes.size())));

    const std::string alphabet = "0123456789+-.eEdD ,\t\xff\x80X";
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 2000; ++trial) {
        std::string text;
        const std::size_t length = next() % 60;
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint32_t r = next() >> 8;
            text.push_back(r % 4 == 0 ? static_cast<char>(r >> 8) : alphabet[(r >> 8) % alphabet.size()]);
        }
        for (std::size_t s = 0; s <= text.size(); ++s) ASSERT_FALSE(std::isnan(readNumber(text, s))) << text;
        ASSERT_FALSE(std::isnan(readDigits(text, 0, text.size()))) << text;
        for (double v : splitNumbers(text)) ASSERT_FALSE(std::isnan(v)) << text;
    }
}

struct DigitsCase {
    std::string text;
    std::size_t start;
    std::size_t end;
    double expected;
};

TEST(NumberReaders, ReadDigitsConvertsOneNumberWithoutExponent) {
    const std::vector<DigitsCase> cases = {
        {"12.5", 0, 4, 12.5},
        {" 1 2 ", 0, 5, 12.0},    // blanks are skipped in the integer part
        {"1. 5", 0, 4, 1.5},      // and in the fraction
        {"-3", 0, 2, -3.0},
        {"3-", 0, 2, -3.0},       // any minus sign in the integer part makes it negative
        {"+4", 0, 2, 4.0},
        {"1.2.3", 0, 5, 1.2},     // a second point ends the fraction
        {"1.-5", 0, 4, 1.0},      // so does a sign
        {"1.2x9", 0, 5, 1.2},
        {"12x9", 0, 4, 12.0},
        {"x12", 0, 3, 0.0},
        {"9912399", 2, 5, 123.0}, // only [start, end)
        {"123", 1, 1000, 23.0},   // end past the text
        {"123", 2, 1, 0.0},       // empty range
        {"", 0, 0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(readDigits(c.text, c.start, c.end), c.expected)
            << '"' << c.text << "\" [" << c.start << ", " << c.end << ")";
}

struct SplitCase {
    std::string line;
    std::vector<double> expected;
};

TEST(NumberReaders, SplitNumbersGivesOneValuePerWord) {
    const std::vector<SplitCase> cases = {
        {"1.0,2.0\t3.0", {1.0, 2.0, 3.0}},
        {"-.5E+1", {-5.0}},
        {"ABC DEF", {0.0, 0.0}},
        {"ONLYLETTERS", {0.0}},
        {"A 1 B 2", {1.0, 1.0, 2.0, 2.0}},  // a word without a number takes the next value
        {"  7  X", {7.0, 0.0}},
        {" 1.5  2.5 " + std::string(70, ' '), {1.5, 2.5}},
        {",,,", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto values = splitNumbers(c.line);
        ASSERT_EQ(values.size(), c.expected.size()) << '"' << c.line << '"';
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], c.expected[i]) << c.line;
    }
}

}  // namespace
}  // namespace quorb
