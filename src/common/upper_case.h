#pragma once
// Report text is upper case: messages from the system (file problems)
// are upper-cased before they are printed.

#include <string>
#include <string_view>

namespace quorb {

inline std::string upperCaseText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace quorb
