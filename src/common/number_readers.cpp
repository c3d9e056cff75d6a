#include "common/number_readers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quorb {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSign(char c) { return c == '+' || c == '-'; }
bool isExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// A decimal number as significand * 10^exponent10.  The significand keeps
// the first 19 significant digits; later digits are below double precision.
struct Decimal {
    std::uint64_t significand = 0;
    std::int64_t exponent10 = 0;
    bool negative = false;
};

// Keeps the decimal exponent far inside int64 whatever the input length;
// beyond +-1e7 every double is 0 or infinite anyway.
constexpr std::int64_t exponentCap = 10'000'000;

std::int64_t clampExponent(std::int64_t e) { return std::clamp(e, -exponentCap, exponentCap); }

// Integer part: digits accumulate, blanks and signs are skipped, any '-'
// makes the number negative, '.' starts the fraction, anything else ends
// it.  Fraction: digits add, blanks are skipped, anything else ends it.
Decimal parseDigits(std::string_view text, std::size_t start, std::size_t end) {
    constexpr std::uint64_t roomForDigit = (std::numeric_limits<std::uint64_t>::max() - 9) / 10;
    Decimal d;
    end = std::min(end, text.size());
    bool fraction = false;
    for (std::size_t i = start; i < end; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (d.significand <= roomForDigit) {
                d.significand = d.significand * 10 + digit;
                if (fraction) d.exponent10 = clampExponent(d.exponent10 - 1);
            } else if (!fraction) {
                d.exponent10 = clampExponent(d.exponent10 + 1);
            }
        } else if (c == ' ') {
            continue;
        } else if (!fraction && isSign(c)) {
            if (c == '-') d.negative = true;
        } else if (!fraction && c == '.') {
            fraction = true;
        } else {
            break;
        }
    }
    return d;
}

// Powers of ten that doubles hold exactly.
constexpr double exactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double toDouble(const Decimal& d) {
    if (d.significand == 0) return 0.0;
    constexpr std::uint64_t exactSignificand = std::uint64_t{1} << 53;
    double value = static_cast<double>(d.significand);
    std::int64_t e = d.exponent10;
    if (d.significand < exactSignificand && e >= -22 && e <= 22) {
        // One correctly rounded operation on exact operands.
        value = e >= 0 ? value * exactPowers[e] : value / exactPowers[-e];
    } else {
        // Steps of at most 10^300 neither overflow nor underflow early; the
        // loop ends as soon as the value is 0 or infinite.
        while (e != 0 && value != 0.0 && std::isfinite(value)) {
            const std::int64_t step = std::clamp<std::int64_t>(e, -300, 300);
            const double scale = std::pow(10.0, static_cast<double>(std::abs(step)));
            value = step > 0 ? value * scale : value / scale;
            e -= step;
        }
    }
    return d.negative ? -value : value;
}

// Position of the first character that begins a number at or after start.
std::size_t numberStart(std::string_view text, std::size_t start) {
    const std::size_t n = text.size();
    auto digitAt = [&](std::size_t i) { return i < n && isDigit(text[i]); };
    for (std::size_t i = start; i < n; ++i) {
        const char c = text[i];
        if (isDigit(c)) return i;
        if (isSign(c) && (digitAt(i + 1) || (i + 1 < n && text[i + 1] == '.' && digitAt(i + 2))))
            return i;
        if (c == '.' && digitAt(i + 1)) return i;
    }
    return n;
}

// The number that begins at `begin` (as found by numberStart).
double numberAt(std::string_view text, std::size_t begin) {
    const std::size_t n = text.size();
    if (begin >= n) return 0.0;

    // Mantissa: optional sign, digits, at most one decimal point.
    std::size_t i = begin;
    if (isSign(text[i])) ++i;
    bool point = false;
    while (i < n && (isDigit(text[i]) || (!point && text[i] == '.'))) {
        if (text[i] == '.') point = true;
        ++i;
    }
    const std::size_t mantissaEnd = i;

    // Exponent: a letter followed by digits, optionally signed.  A letter
    // without digits after it is not part of the number.
    if (i < n && isExponentLetter(text[i])) {
        std::size_t j = i + 1;
        if (j < n && isSign(text[j])) ++j;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j])) ++j;
            Decimal mantissa = parseDigits(text, begin, mantissaEnd);
            const double exponent = toDouble(parseDigits(text, i + 1, j));
            const double cap = static_cast<double>(exponentCap);
            mantissa.exponent10 =
                clampExponent(mantissa.exponent10 + static_cast<std::int64_t>(std::clamp(exponent, -cap, cap)));
            return toDouble(mantissa);
        }
    }
    return toDouble(parseDigits(text, begin, mantissaEnd));
}

}  // namespace

double readDigits(std::string_view text, std::size_t start, std::size_t end) {
    return toDouble(parseDigits(text, start, end));
}

double readNumber(std::string_view text, std::size_t start) {
    return numberAt(text, numberStart(text, start));
}

std::vector<double> splitNumbers(std::string_view line) {
    std::string cleaned(line);
    std::replace(cleaned.begin(), cleaned.end(), '\t', ' ');
    std::replace(cleaned.begin(), cleaned.end(), ',', ' ');
    // Whether a number begins at a column does not depend on where the
    // search started, so words before the same number share its value and
    // the line is scanned once.
    std::vector<double> values;
    std::size_t begin = 0;
    double value = 0.0;
    bool found = false;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        const bool wordStart = cleaned[i] != ' ' && (i == 0 || cleaned[i - 1] == ' ');
        if (!wordStart) continue;
        if (!found || begin < i) {
            begin = numberStart(cleaned, i);
            value = numberAt(cleaned, begin);
            found = true;
        }
        values.push_back(value);
    }
    return values;
}

}  // namespace quorb
