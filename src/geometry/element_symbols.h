#pragma once
#include <optional>
#include <string_view>

namespace quorb {

// Upper-case, left-justified reading form ("H ", "HE", ..., "XX", "TV").
std::string_view readingSymbol(int element);
// Mixed-case, right-justified printing form (" H", "He", ..., "Tv").
std::string_view printingSymbol(int element);
// Element number of a two-character reading symbol.
std::optional<int> elementFromSymbol(std::string_view twoCharacters);

}  // namespace quorb
