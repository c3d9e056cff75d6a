#pragma once
// The input deck (unit 5): its records held in memory, read sequentially.
// Every record is delivered as exactly 80 characters: shorter ones padded
// with blanks, longer ones cut at column 80.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quorb {

struct InputDeck {
    std::vector<std::string> records;  // as read, without line terminators
    std::size_t nextRecord = 0;

    // Next record as 80 characters; false at end of file.
    bool readRecord(std::string& record80);
    void rewind() { nextRecord = 0; }
    bool atEnd() const { return nextRecord >= records.size(); }
};

// Splits text into records at '\n' (a trailing '\r' is dropped).
InputDeck deckFromText(std::string_view text);

// Reads a deck file; throws JobStop(deckUnreadable) naming the file when it
// is missing or cannot be read.
InputDeck readDeckFile(const std::filesystem::path& path);

}  // namespace quorb
