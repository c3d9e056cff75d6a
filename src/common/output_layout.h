#pragma once
// The Fortran-style record writer.  Every record of the report and of the
// text files is written from its layout string, e.g.
//   writeRecords(report, "(/,/,10X,'FINAL HEAT OF FORMATION =',F17.5,' KCAL')", {heat});
//
// Supported edit descriptors: nX, Fw.d, Ew.d, Dw.d (and Ew.dEe), Gw.d, Iw,
// Iw.m, Aw, A, Lw, quoted literals (with '' for a quote), nH text, /, :,
// repeat counts on descriptors and on parenthesised groups, kP, and the
// reuse rule when items remain after the last descriptor.  Output stops at
// the first data descriptor that finds no item left.  A value that does not
// fit its field prints as w asterisks, except an integer, which keeps all its
// digits.  Each record ends with a newline.
// The conversion choices are listed in output_layout.cpp.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorb {

// One output item: an integer, a real, a text or a logical (for Lw).
struct FormatItem {
    enum class Kind { integer, real, text, logical };
    Kind kind;
    std::int64_t integerValue = 0;
    double realValue = 0.0;
    std::string textValue;

    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    FormatItem(T v) : kind(Kind::integer), integerValue(static_cast<std::int64_t>(v)) {}
    template <std::floating_point T>
    FormatItem(T v) : kind(Kind::real), realValue(static_cast<double>(v)) {}
    FormatItem(std::string_view v) : kind(Kind::text), textValue(v) {}
    FormatItem(const char* v) : kind(Kind::text), textValue(v) {}
    FormatItem(const std::string& v) : kind(Kind::text), textValue(v) {}
    FormatItem(char c) : kind(Kind::text), textValue(1, c) {}
    FormatItem(bool v) : kind(Kind::logical), integerValue(v ? 1 : 0) {}
};

using FormatItems = std::vector<FormatItem>;

// Appends every element of a numeric sequence as one item each.
template <typename Range>
void appendItems(FormatItems& items, const Range& values) {
    for (const auto& v : values) items.emplace_back(v);
}

// The records, each ended by '\n'.
std::string formatRecords(std::string_view layout, std::span<const FormatItem> items);
std::string formatRecords(std::string_view layout, std::initializer_list<FormatItem> items = {});

void writeRecords(std::ostream& out, std::string_view layout, std::span<const FormatItem> items);
void writeRecords(std::ostream& out, std::string_view layout, std::initializer_list<FormatItem> items = {});

// A layout read once, for records written many times (matrix rows); its
// records are those of formatRecords with the same layout text.
class RecordLayout {
public:
    explicit RecordLayout(std::string_view layout);
    ~RecordLayout();
    RecordLayout(const RecordLayout&) = delete;
    RecordLayout& operator=(const RecordLayout&) = delete;
    std::string format(std::span<const FormatItem> items) const;
    void write(std::ostream& out, std::span<const FormatItem> items) const;

private:
    struct Parsed;
    std::unique_ptr<const Parsed> parsed;
};

}  // namespace quorb
