#include "common/input_deck.h"

#include <fstream>
#include <sstream>

#include "common/job_stop.h"

namespace quorb {

bool InputDeck::readRecord(std::string& record80) {
    if (atEnd()) return false;
    record80 = records[nextRecord++];
    record80.resize(80, ' ');
    return true;
}

InputDeck deckFromText(std::string_view text) {
    InputDeck deck;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        deck.records.emplace_back(line);
        start = end + 1;
    }
    return deck;
}

InputDeck readDeckFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw JobStop(ExitStatus::deckUnreadable,
                      "quorb: cannot read input deck '" + path.string() + "': it is a directory");
    }
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw JobStop(ExitStatus::deckUnreadable,
                      "quorb: cannot read input deck '" + path.string() + "': no such file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw JobStop(ExitStatus::deckUnreadable,
                      "quorb: cannot read input deck '" + path.string() + "': permission denied or unreadable");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw JobStop(ExitStatus::deckUnreadable, "quorb: cannot read input deck '" + path.string() + "': read error");
    }
    return deckFromText(text.str());
}

}  // namespace quorb
