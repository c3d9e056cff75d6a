#pragma once
// The keyword line: 80 upper-case characters beginning with a blank,
// searched by substring.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorb {

struct KeywordLine {
    std::string text = std::string(80, ' ');

    bool contains(std::string_view key) const { return text.find(key) != std::string::npos; }
    // 0-based position of the first occurrence of key.
    std::optional<std::size_t> find(std::string_view key) const {
        const auto at = text.find(key);
        if (at == std::string::npos) return std::nullopt;
        return at;
    }
};

}  // namespace quorb
