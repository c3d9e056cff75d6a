#include "common/output_layout.h"

#include <ostream>

namespace quorb {

std::string formatRecords(std::string_view, std::span<const FormatItem>) { return {}; }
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
