/*
 * Cuts deck text into records, stores them compactly and hands them back one at a time. Both
 * readers feed a RecordSplitter, which joins lines that span pieces and passes each to
 * InputDeck::append. finish() must follow the last feed(), or a final line without a newline is
 * lost. readRecord finds the entry for the running record number with a cursor that normally only
 * moves forward.
 */
#include "common/input_deck.h"

#include <algorithm>

#include "common/job_stop.h"
#include "common/regular_file.h"

namespace quorb {

namespace {

constexpr std::size_t recordWidth = 80;

// Only spaces count as blank, so a record holding a tab is kept as text; an empty one is blank.
bool isBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// Collects records from text that arrives in pieces: only the first 81
// characters of a line are kept (80 columns and a possible '\r').
struct RecordSplitter {
    InputDeck& deck;
    std::string line;
    // Counts all characters of the line, including those not kept, so that endLine can tell
    // whether the line was cut.
    std::size_t lineLength = 0;
    char lastCharacter = 0;

    void feed(std::string_view text) {
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string_view piece = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
            take(piece);
            if (end == std::string_view::npos) return;
            endLine();
            start = end + 1;
        }
    }
    void take(std::string_view piece) {
        if (piece.empty()) return;
        // With 79 characters held, a piece of 10 adds only 2, filling the 81.
        if (line.size() <= recordWidth) line.append(piece.substr(0, recordWidth + 1 - line.size()));
        lineLength += piece.size();
        lastCharacter = piece.back();
    }
    void endLine() {
        // A '\r' is in the kept text only if nothing was cut: 80 columns and a '\r' make 81
        // characters, and the pop leaves 80.
        if (lineLength > 0 && lastCharacter == '\r' && line.size() == lineLength) line.pop_back();
        if (line.size() > recordWidth) line.resize(recordWidth);
        deck.append(line);
        line.clear();
        lineLength = 0;
        lastCharacter = 0;
    }
    // Text after the last '\n' is a record of its own.
    void finish() {
        if (lineLength > 0) endLine();
    }
};

}  // namespace

void InputDeck::append(std::string_view record) {
    record = record.substr(0, std::min(record.size(), recordWidth));
    const bool blank = isBlank(record);
    // Non-blank records never have empty text, so an empty last entry is a blank run to extend. A
    // title and three blank lines give two entries with counts 1 and 3.
    if (blank && !stored.empty() && stored.back().text.empty()) {
        ++stored.back().count;
    } else {
        stored.push_back({blank ? std::string() : std::string(record), 1});
    }
    ++recordCount;
}

bool InputDeck::readRecord(std::string& record80) {
    if (atEnd()) return false;
    // After a rewind the wanted record lies before the cursor, so the search restarts at the first
    // entry.
    if (nextRecord < cursorFirstRecord_) cursorEntry_ = cursorFirstRecord_ = 0;
    // The counts add up to recordCount, so the end test above keeps this loop inside stored. With
    // counts 1, 3, 1, record 4 is reached in entry 2.
    while (nextRecord >= cursorFirstRecord_ + stored[cursorEntry_].count) {
        cursorFirstRecord_ += stored[cursorEntry_].count;
        ++cursorEntry_;
    }
    record80 = stored[cursorEntry_].text;
    record80.resize(recordWidth, ' ');
    ++nextRecord;
    return true;
}

InputDeck deckFromText(std::string_view text) {
    InputDeck deck;
    RecordSplitter splitter{deck, {}, 0, 0};
    splitter.feed(text);
    splitter.finish();
    return deck;
}

InputDeck readDeckFile(const std::filesystem::path& path) {
    const auto stop = [&](const std::string& reason) {
        throw JobStop(ExitStatus::deckUnreadable, "quorb: cannot read input deck '" + path.string() + "': " + reason);
    };
    RegularFileReader reader(path);
    if (!reader.isOpen()) stop(reader.problem());
    InputDeck deck;
    RecordSplitter splitter{deck, {}, 0, 0};
    char buffer[65536];
    while (const std::size_t got = reader.read(buffer, sizeof buffer)) splitter.feed(std::string_view(buffer, got));
    // The loop ends when read returns 0, so the reader's problem text separates a failed read from
    // the end of the file.
    if (!reader.problem().empty()) stop(reader.problem());
    splitter.finish();
    return deck;
}

}  // namespace quorb
