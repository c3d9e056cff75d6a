/*
 * Converts one stream line word by word into the caller's vector, which may keep a partial list
 * after a false return.
 */
#include "paths/restart_text.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace quorb {

bool readNumberLine(std::istream& in, std::size_t count, std::vector<double>& values) {
    std::string line;
    if (!std::getline(in, line)) return false;
    std::istringstream words(line);
    values.clear();
    std::string word;
    while (words >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // A word must convert whole, so 1.5x fails, and nan converts but is refused.
        if (end == word.c_str() || *end != '\0' || !std::isfinite(v)) return false;
        values.push_back(v);
    }
    return values.size() == count;
}

}  // namespace quorb
