#include "common/output_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <utility>

// Conversion choices, the same for every record of the report:
// - F (and the F form of G) writes a "0" before the decimal point when the
//   field has room: 0.5 in F6.3 is " 0.500", in F4.3 ".500".  E and D do the
//   same with their mantissa: 1234.5 in E12.4 is "  0.1235E+04".
// - A value that rounds to zero in the digits shown has no minus sign.
// - Rounding is to nearest on the exact binary value; an exact tie goes away
//   from zero (0.125 in F5.2 is " 0.13").
// - E/D exponents: letter, sign and two digits up to 99; three-digit
//   exponents drop the letter (0.1234+100); beyond 999 the field is asterisks.
//   Ew.dEe writes e exponent digits after the letter.
// - kP scales the mantissa of E, D and of the E form of G for the rest of the
//   call; F and I are never scaled.  Fields with k outside -d < k < d+2 are
//   asterisks.
// - G uses the F form F(w-4).(d-s) followed by 4 blanks when the value rounded
//   to d digits satisfies 0.1 <= |x| < 10**d (s its count of integer digits);
//   zero is 0 with d-1 decimals; everything else takes the E form.  Gw.0
//   behaves as Fw.0.
// - nX moves the position only: the blanks appear when something is written
//   after them, so a trailing nX adds nothing to its record.
// - An integer on Iw that needs more than w columns is written with all its
//   digits (the record grows) rather than as asterisks, so that atom, orbital
//   and level numbers of large molecules stay readable.
// - Width 0 or no width means as wide as the value needs (A alone: the whole
//   text); numbers in a layout are capped at 1000.
// - Items of another kind: an integer on F/E/D/G prints its value as a real,
//   a real on I prints truncated toward zero, a number on A prints as its
//   shortest text, a text on a numeric or L field prints as Aw, a number on L
//   prints T when non-zero.
// - Malformed layouts never fail: unknown characters are skipped, a missing
//   ')' closes at the end, an unterminated literal runs to the end, and a
//   layout whose repeats would run away is cut off (4 Mi steps or 16 MiB).  When
//   items remain but the part of the layout to be reused has no data
//   descriptor, output ends instead of looping.

namespace quorb {
namespace {

constexpr int maxLayoutNumber = 1000;
// Bounds that stop a runaway layout such as 1000(1000(1000(1000X))): no real
// record comes near them.
constexpr long maxDescriptorSteps = 1L << 22;
constexpr std::size_t maxOutputBytes = std::size_t{1} << 24;

enum class Edit {
    literal,
    skip,
    newRecord,
    scale,
    colon,
    fixed,
    exponentE,
    exponentD,
    general,
    integer,
    text,
    logical,
    group,
};

bool isDataEdit(Edit e) {
    switch (e) {
        case Edit::fixed:
        case Edit::exponentE:
        case Edit::exponentD:
        case Edit::general:
        case Edit::integer:
        case Edit::text:
        case Edit::logical:
            return true;
        default:
            return false;
    }
}

struct Descriptor {
    Edit edit = Edit::literal;
    int repeat = 1;
    int width = 0;           // 0: as wide as the value needs
    int decimals = 0;        // d of Fw.d, Ew.d, Dw.d, Gw.d
    int minDigits = 0;       // m of Iw.m
    bool hasMinDigits = false;
    int exponentDigits = 0;  // e of Ew.dEe; 0: the default exponent form
    int count = 0;           // n of nX, k of kP
    std::string text;        // literal
    std::vector<Descriptor> group;
};

bool containsDataEdit(const std::vector<Descriptor>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i) {
        const Descriptor& d = list[i];
        if (d.repeat <= 0) continue;
        if (isDataEdit(d.edit)) return true;
        if (d.edit == Edit::group && containsDataEdit(d.group, 0)) return true;
    }
    return false;
}

// ---------------------------------------------------------------- parsing

struct Cursor {
    std::string_view s;
    std::size_t pos = 0;
    bool atEnd() const { return pos >= s.size(); }
    char peek() const { return atEnd() ? '\0' : s[pos]; }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads an unsigned decimal count, capped at maxLayoutNumber; false when no digit stands there.
bool readCount(Cursor& c, int& value) {
    if (!isDigit(c.peek())) return false;
    value = 0;
    while (isDigit(c.peek())) {
        value = std::min(maxLayoutNumber, value * 10 + (c.peek() - '0'));
        ++c.pos;
    }
    return true;
}

std::string readQuoted(Cursor& c) {
    const char quote = c.s[c.pos++];
    std::string text;
    while (!c.atEnd()) {
        const char ch = c.s[c.pos++];
        if (ch == quote) {
            if (c.peek() != quote) return text;
            ++c.pos;
        }
        text.push_back(ch);
    }
    return text;
}

// w, .d or .m, and Ee after a data-descriptor letter.
void readFieldSize(Cursor& c, Descriptor& d) {
    readCount(c, d.width);
    if (c.peek() == '.') {
        ++c.pos;
        int n = 0;
        const bool has = readCount(c, n);
        if (d.edit == Edit::integer) {
            d.minDigits = n;
            d.hasMinDigits = has;
        } else {
            d.decimals = n;
        }
    }
    const bool exponentForm =
        d.edit == Edit::exponentE || d.edit == Edit::exponentD || d.edit == Edit::general;
    if (exponentForm && upper(c.peek()) == 'E' && c.pos + 1 < c.s.size() && isDigit(c.s[c.pos + 1])) {
        ++c.pos;
        readCount(c, d.exponentDigits);
    }
}

// Parses descriptors up to the matching ')' (consumed) or the end of the text.
std::vector<Descriptor> parseList(Cursor& c) {
    std::vector<Descriptor> list;
    while (!c.atEnd()) {
        const char ch = c.peek();
        if (ch == ' ' || ch == ',' || ch == '\t') {
            ++c.pos;
            continue;
        }
        if (ch == ')') {
            ++c.pos;
            return list;
        }
        bool negative = false;
        if (ch == '-' || ch == '+') {
            negative = ch == '-';
            ++c.pos;
        }
        int number = 0;
        const bool hasNumber = readCount(c, number);
        if (c.atEnd()) break;
        Descriptor d;
        d.repeat = hasNumber ? number : 1;
        const char letter = upper(c.peek());
        switch (letter) {
            case '(':
                ++c.pos;
                d.edit = Edit::group;
                d.group = parseList(c);
                break;
            case '\'':
            case '"':
                d.edit = Edit::literal;
                d.text = readQuoted(c);
                break;
            case 'H': {  // nH Hollerith text
                ++c.pos;
                d.edit = Edit::literal;
                d.repeat = 1;
                const std::size_t n = std::min<std::size_t>(hasNumber ? number : 0, c.s.size() - c.pos);
                d.text = std::string(c.s.substr(c.pos, n));
                c.pos += n;
                break;
            }
            case 'X':
                ++c.pos;
                d.edit = Edit::skip;
                d.count = hasNumber ? number : 1;
                d.repeat = 1;
                break;
            case '/':
                ++c.pos;
                d.edit = Edit::newRecord;
                break;
            case ':':
                ++c.pos;
                d.edit = Edit::colon;
                d.repeat = 1;
                break;
            case 'P':
                ++c.pos;
                d.edit = Edit::scale;
                d.count = negative ? -number : number;
                d.repeat = 1;
                break;
            case 'F':
            case 'E':
            case 'D':
            case 'G':
            case 'I':
            case 'A':
            case 'L':
                ++c.pos;
                d.edit = letter == 'F'   ? Edit::fixed
                         : letter == 'E' ? Edit::exponentE
                         : letter == 'D' ? Edit::exponentD
                         : letter == 'G' ? Edit::general
                         : letter == 'I' ? Edit::integer
                         : letter == 'A' ? Edit::text
                                         : Edit::logical;
                readFieldSize(c, d);
                break;
            default:  // not a descriptor: skip the character
                if (!hasNumber && !negative) ++c.pos;
                continue;
        }
        list.push_back(std::move(d));
    }
    return list;
}

// The descriptors inside the outer parentheses (or of the whole text when it has none).
std::vector<Descriptor> parseLayout(std::string_view layout) {
    Cursor c{layout};
    while (c.peek() == ' ' || c.peek() == '\t') ++c.pos;
    if (c.peek() == '(') ++c.pos;
    return parseList(c);
}

// ---------------------------------------------------------------- numbers

std::string stars(int width) { return std::string(width > 0 ? width : 1, '*'); }

// Right-justifies in `width` columns; asterisks when it does not fit; width 0 keeps the text.
std::string fitField(std::string s, int width) {
    if (width <= 0) return s;
    if (static_cast<int>(s.size()) > width) return stars(width);
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

std::string nonFiniteField(double x, int width) {
    std::string s;
    if (std::isnan(x)) {
        s = "NaN";
    } else {
        s = x < 0 ? "-Infinity" : "Infinity";
        if (width > 0 && static_cast<int>(s.size()) > width) s = x < 0 ? "-Inf" : "Inf";
    }
    return fitField(s, width);
}

// True when |x| (positive, finite) lies exactly halfway between two
// neighbouring multiples of 10**(-decimals).  With |x| = M * 2**E, M odd:
// for decimals p >= 0 that is E == -(p+1); for p = -s < 0 it is
// E == s-1 with M divisible by 5**s.
bool isDecimalTie(double ax, int decimals) {
    int e2 = 0;
    const double fraction = std::frexp(ax, &e2);
    auto odd = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int exponent = e2 - 53;
    if (odd == 0) return false;
    while ((odd & 1u) == 0) {
        odd >>= 1;
        ++exponent;
    }
    if (decimals >= 0) return exponent == -(decimals + 1);
    const int s = -decimals;
    if (exponent != s - 1 || s > 22) return false;
    std::uint64_t fivePower = 1;
    for (int i = 0; i < s; ++i) fivePower *= 5;
    return odd % fivePower == 0;
}

// Digits of ax (>= 0) rounded to `decimals` decimals from the product
// ax * 10**decimals, written from `to` (27 characters at most); returns
// their end.  The power of ten is exact and the product is the exact value
// rounded to the nearest double; the halves k + 1/2 below 2**52 are doubles,
// so that rounding never carries the product across one, and a fraction
// above or below one half rounds as the exact value does.  Null when the
// product is a half or too large to tell (or not a number).
char* fixedDigitsFromProduct(double ax, int decimals, char* to) {
    static constexpr double powersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    static constexpr std::uint64_t integerPowers[] = {1ull,         10ull,         100ull,         1000ull,
                                                      10000ull,     100000ull,     1000000ull,     10000000ull,
                                                      100000000ull, 1000000000ull, 10000000000ull};
    if (decimals < 0 || decimals > 10) return nullptr;
    const double scaled = ax * powersOfTen[decimals];
    if (!(scaled < 0x1p52)) return nullptr;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (fraction == 0.5) return nullptr;
    const std::uint64_t units = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1u : 0u);
    // The common numbers of decimals divide by a constant (a multiplication).
    const auto split = [units](std::uint64_t power) { return std::pair{units / power, units % power}; };
    std::pair<std::uint64_t, std::uint64_t> parts;
    switch (decimals) {
        case 2: parts = split(100); break;
        case 3: parts = split(1000); break;
        case 4: parts = split(10000); break;
        case 5: parts = split(100000); break;
        case 6: parts = split(1000000); break;
        default: parts = split(integerPowers[decimals]); break;
    }
    char* end = std::to_chars(to, to + 17, parts.first).ptr;
    if (decimals > 0) {
        *end++ = '.';
        char* fractionEnd = end + decimals;
        std::uint64_t rest = parts.second;
        for (char* p = fractionEnd; p != end;) {
            *--p = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        end = fractionEnd;
    }
    return end;
}

// Digits of ax (>= 0) with `decimals` decimals, e.g. "12.340" or "12" for 0,
// by the exact conversion.
std::string fixedDigits(double ax, int decimals) {
    if (ax > 0 && isDecimalTie(ax, decimals)) ax = std::nextafter(ax, std::numeric_limits<double>::infinity());
    char buffer[1400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, ax, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

// ax (> 0) rounded to `significant` digits: the digit string and the decimal
// exponent of its first digit (ax ~ d.ddd * 10**exponent).
struct Significand {
    std::string digits;
    int exponent = 0;
};

Significand roundSignificant(double ax, int significant) {
    char buffer[1400];
    auto convert = [&](double v) {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, significant - 1);
        Significand out;
        for (const char* p = buffer; p != r.ptr; ++p) {
            if (*p == 'e') {
                std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, out.exponent);
                break;
            }
            if (*p != '.') out.digits.push_back(*p);
        }
        return out;
    };
    Significand s = convert(ax);
    if (isDecimalTie(ax, significant - 1 - s.exponent))
        s = convert(std::nextafter(ax, std::numeric_limits<double>::infinity()));
    return s;
}

bool allZeroDigits(std::string_view s) {
    for (char ch : s)
        if (isDigit(ch) && ch != '0') return false;
    return true;
}

// Sign and body; drops the optional "0" before the point when it does not fit.
std::string signedField(bool negative, std::string body, int width) {
    if (negative) body.insert(0, 1, '-');
    const std::size_t zeroAt = negative ? 1 : 0;
    if (width > 0 && static_cast<int>(body.size()) > width && body.size() > zeroAt + 1 && body[zeroAt] == '0' &&
        body[zeroAt + 1] == '.')
        body.erase(zeroAt, 1);
    return fitField(std::move(body), width);
}

// Sign and digits of Fw.d for x where the product decides the digits,
// written into `buffer` (40 characters), the "0" before the point dropped
// when the field has no room for it (as signedField does); empty where the
// exact conversion is needed.
std::string_view quickFixedBody(double x, int width, int decimals, char* buffer) {
    char* begin = buffer + 2;  // room for a sign
    char* end = fixedDigitsFromProduct(std::fabs(x), decimals, begin);
    if (!end) return {};
    if (decimals == 0) *end++ = '.';
    const bool negative = x < 0 && !allZeroDigits(std::string_view(begin, static_cast<std::size_t>(end - begin)));
    if (negative) *--begin = '-';
    const std::size_t zeroAt = negative ? 1 : 0;
    auto length = static_cast<std::size_t>(end - begin);
    if (width > 0 && length > static_cast<std::size_t>(width) && length > zeroAt + 1 && begin[zeroAt] == '0' &&
        begin[zeroAt + 1] == '.') {
        if (negative) begin[1] = '-';
        ++begin;
        --length;
    }
    return {begin, length};
}

std::string formatFixed(double x, int width, int decimals) {
    if (!std::isfinite(x)) return nonFiniteField(x, width);
    char buffer[40];
    if (const std::string_view quick = quickFixedBody(x, width, decimals, buffer); !quick.empty())
        return fitField(std::string(quick), width);
    std::string body = fixedDigits(std::fabs(x), decimals);
    if (decimals == 0) body.push_back('.');
    const bool negative = x < 0 && !allZeroDigits(body);
    return signedField(negative, std::move(body), width);
}

std::string formatExponent(double x, int width, int decimals, int exponentDigits, char letter, int scale) {
    if (!std::isfinite(x)) return nonFiniteField(x, width);
    if (scale <= -decimals || scale >= decimals + 2) return stars(width);
    const int significant = scale > 0 ? decimals + 1 : decimals + scale;
    const double ax = std::fabs(x);
    std::string digits(static_cast<std::size_t>(significant), '0');
    int exponent = 0;
    if (ax > 0) {
        Significand s = roundSignificant(ax, significant);
        digits = std::move(s.digits);
        exponent = s.exponent + 1 - scale;
    }
    std::string body;
    if (scale > 0) {
        body = digits.substr(0, scale) + "." + digits.substr(scale);
    } else {
        body = "0." + std::string(static_cast<std::size_t>(-scale), '0') + digits;
    }
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const char sign = exponent < 0 ? '-' : '+';
    char exponentText[8];
    if (exponentDigits == 0) {
        if (magnitude <= 99) {
            std::snprintf(exponentText, sizeof exponentText, "%c%c%02d", letter, sign, magnitude);
        } else if (magnitude <= 999) {
            std::snprintf(exponentText, sizeof exponentText, "%c%03d", sign, magnitude);
        } else {
            return stars(width);
        }
    } else {
        int limit = 1;
        for (int i = 0; i < exponentDigits && limit <= 1000; ++i) limit *= 10;
        if (magnitude >= limit) return stars(width);
        std::snprintf(exponentText, sizeof exponentText, "%c%c%0*d", letter, sign, std::min(exponentDigits, 4),
                      magnitude);
    }
    body += exponentText;
    const bool negative = x < 0 && ax > 0;
    return signedField(negative, std::move(body), width);
}

std::string formatGeneral(double x, int width, int decimals, int exponentDigits, int scale) {
    if (!std::isfinite(x)) return nonFiniteField(x, width);
    if (decimals == 0) return formatFixed(x, width, 0);
    const int blanks = exponentDigits == 0 ? 4 : exponentDigits + 2;
    auto fixedForm = [&](int fixedDecimals) {
        if (width == 0) return formatFixed(x, 0, fixedDecimals);
        if (width <= blanks) return stars(width);
        return formatFixed(x, width - blanks, fixedDecimals) + std::string(blanks, ' ');
    };
    const double ax = std::fabs(x);
    if (ax == 0) return fixedForm(decimals - 1);
    const int integerDigits = roundSignificant(ax, decimals).exponent + 1;
    if (integerDigits >= 0 && integerDigits <= decimals) return fixedForm(decimals - integerDigits);
    return formatExponent(x, width, decimals, exponentDigits, 'E', scale);
}

std::string formatInteger(std::int64_t v, int width, int minDigits, bool hasMinDigits) {
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string digits;
    if (!(hasMinDigits && minDigits == 0 && v == 0)) {
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
        digits.assign(buffer, r.ptr);
    }
    if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), '0');
    if (v < 0) digits.insert(0, 1, '-');
    // An integer wider than its field (an atom or level number of a large
    // molecule) keeps all its digits and widens the record.
    if (width > 0 && static_cast<int>(digits.size()) > width) return digits;
    return fitField(std::move(digits), width);
}

// Aw output: whole text without w; right-justified when shorter, leftmost w characters when longer.
std::string formatText(std::string_view text, int width) {
    if (width <= 0) return std::string(text);
    if (static_cast<int>(text.size()) >= width) return std::string(text.substr(0, width));
    return std::string(width - text.size(), ' ') + std::string(text);
}

std::string itemText(const FormatItem& item) {
    switch (item.kind) {
        case FormatItem::Kind::text:
            return item.textValue;
        case FormatItem::Kind::integer: {
            char buffer[24];
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, item.integerValue);
            return std::string(buffer, r.ptr);
        }
        case FormatItem::Kind::logical:
            return item.integerValue != 0 ? "T" : "F";
        case FormatItem::Kind::real:
            break;
    }
    const double x = item.realValue;
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
}

double itemReal(const FormatItem& item) {
    return item.kind == FormatItem::Kind::real ? item.realValue : static_cast<double>(item.integerValue);
}

// ---------------------------------------------------------------- records

struct RecordWriter {
    std::span<const FormatItem> items;
    std::size_t nextItem = 0;
    std::string out;
    int pendingBlanks = 0;
    int scale = 0;
    long steps = 0;
    bool stopped = false;

    bool itemsLeft() const { return nextItem < items.size(); }

    void put(std::string_view text) {
        if (text.empty()) return;
        out.append(static_cast<std::size_t>(pendingBlanks), ' ');
        pendingBlanks = 0;
        out += text;
    }

    // Fw.d of a real, written straight into the record with the text of
    // formatFixed (the field of every matrix and table); false, with nothing
    // written, where the digits need the exact conversion.
    bool putFixed(double x, int width, int decimals) {
        char buffer[40];
        const std::string_view body = quickFixedBody(x, width, decimals, buffer);
        if (body.empty()) return false;
        out.append(static_cast<std::size_t>(pendingBlanks), ' ');
        pendingBlanks = 0;
        if (width <= 0) {
            out += body;
        } else if (body.size() > static_cast<std::size_t>(width)) {
            out.append(static_cast<std::size_t>(width), '*');
        } else {
            out.append(static_cast<std::size_t>(width) - body.size(), ' ');
            out += body;
        }
        return true;
    }

    void endRecord() {
        out.push_back('\n');
        pendingBlanks = 0;
    }

    std::string field(const Descriptor& d, const FormatItem& item) const {
        const bool isText = item.kind == FormatItem::Kind::text;
        switch (d.edit) {
            case Edit::fixed:
                return isText ? formatText(item.textValue, d.width) : formatFixed(itemReal(item), d.width, d.decimals);
            case Edit::exponentE:
            case Edit::exponentD:
                if (isText) return formatText(item.textValue, d.width);
                return formatExponent(itemReal(item), d.width, d.decimals, d.exponentDigits,
                                      d.edit == Edit::exponentE ? 'E' : 'D', scale);
            case Edit::general:
                if (isText) return formatText(item.textValue, d.width);
                return formatGeneral(itemReal(item), d.width, d.decimals, d.exponentDigits, scale);
            case Edit::integer: {
                if (isText) return formatText(item.textValue, d.width);
                if (item.kind != FormatItem::Kind::real)
                    return formatInteger(item.integerValue, d.width, d.minDigits, d.hasMinDigits);
                const double truncated = std::trunc(item.realValue);
                if (!std::isfinite(truncated) || std::fabs(truncated) >= 9.2e18) return stars(d.width);
                return formatInteger(static_cast<std::int64_t>(truncated), d.width, d.minDigits, d.hasMinDigits);
            }
            case Edit::logical: {
                if (isText) return formatText(item.textValue, d.width);
                const bool value = item.kind == FormatItem::Kind::real ? item.realValue != 0.0 : item.integerValue != 0;
                return formatText(value ? "T" : "F", d.width > 0 ? d.width : 1);
            }
            case Edit::text:
                return formatText(itemText(item), d.width);
            default:
                return {};
        }
    }

    void apply(const Descriptor& d) {
        switch (d.edit) {
            case Edit::literal:
                put(d.text);
                break;
            case Edit::skip:
                pendingBlanks = std::min(pendingBlanks + d.count, static_cast<int>(maxOutputBytes));
                break;
            case Edit::newRecord:
                endRecord();
                break;
            case Edit::scale:
                scale = d.count;
                break;
            case Edit::colon:
                if (!itemsLeft()) stopped = true;
                break;
            case Edit::group:
                run(d.group, 0);
                break;
            default:  // data descriptor
                if (!itemsLeft()) {
                    stopped = true;
                    break;
                }
                putItem(d, items[nextItem++]);
                break;
        }
    }

    void putItem(const Descriptor& d, const FormatItem& item) {
        const bool realOnF = d.edit == Edit::fixed && item.kind == FormatItem::Kind::real;
        if (realOnF && putFixed(item.realValue, d.width, d.decimals)) return;
        put(field(d, item));
    }

    void run(const std::vector<Descriptor>& list, std::size_t from) {
        for (std::size_t i = from; i < list.size(); ++i) {
            for (int r = 0; r < list[i].repeat; ++r) {
                if (++steps > maxDescriptorSteps || out.size() > maxOutputBytes) stopped = true;
                if (stopped) return;
                apply(list[i]);
                if (stopped) return;
            }
        }
    }
};

// The descriptors of a layout and where items left at its final ')' start
// again: a new record from the last top-level group.
struct ParsedLayout {
    std::vector<Descriptor> top;
    std::size_t reuseFrom = 0;
    bool reusable = false;
};

ParsedLayout parseWithReuse(std::string_view layout) {
    ParsedLayout p{parseLayout(layout), 0, false};
    for (std::size_t i = 0; i < p.top.size(); ++i)
        if (p.top[i].edit == Edit::group) p.reuseFrom = i;
    p.reusable = containsDataEdit(p.top, p.reuseFrom);
    return p;
}

std::string formatParsed(const ParsedLayout& layout, std::span<const FormatItem> items) {
    const std::vector<Descriptor>& top = layout.top;
    const std::size_t reuseFrom = layout.reuseFrom;
    const bool reusable = layout.reusable;

    RecordWriter w;
    w.items = items;
    w.out.reserve(160);  // a report line, without growing
    w.run(top, 0);
    while (!w.stopped && w.itemsLeft() && reusable) {
        const std::size_t before = w.nextItem;
        w.endRecord();
        w.run(top, reuseFrom);
        if (w.nextItem == before) break;
    }
    w.endRecord();
    return std::move(w.out);
}

}  // namespace

std::string formatRecords(std::string_view layout, std::span<const FormatItem> items) {
    return formatParsed(parseWithReuse(layout), items);
}

struct RecordLayout::Parsed {
    ParsedLayout layout;
};

RecordLayout::RecordLayout(std::string_view layout) : parsed(new Parsed{parseWithReuse(layout)}) {}

RecordLayout::~RecordLayout() = default;

std::string RecordLayout::format(std::span<const FormatItem> items) const { return formatParsed(parsed->layout, items); }

void RecordLayout::write(std::ostream& out, std::span<const FormatItem> items) const { out << format(items); }

std::string formatRecords(std::string_view layout, std::initializer_list<FormatItem> items) {
    return formatRecords(layout, std::span<const FormatItem>(items.begin(), items.size()));
}

void writeRecords(std::ostream& out, std::string_view layout, std::span<const FormatItem> items) {
    out << formatRecords(layout, items);
}

void writeRecords(std::ostream& out, std::string_view layout, std::initializer_list<FormatItem> items) {
    out << formatRecords(layout, items);
}

}  // namespace quorb
