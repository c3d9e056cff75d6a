#pragma once
// The input deck (unit 5): its records held in memory, read sequentially.
// Every record is delivered as exactly 80 characters: shorter ones padded
// with blanks, longer ones cut at column 80.  Only those 80 columns are
// kept, and a run of blank records is kept as one entry with its length,
// so that the memory stays proportional to what the deck holds however
// many blank or overlong lines a file has.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorb {

struct InputDeck {
    // Consecutive records that read alike: a non-blank record (count 1) or
    // a run of blank ones.
    struct Stored {
        std::string text;  // at most 80 characters, empty for blank records
        std::size_t count = 1;
    };
    std::vector<Stored> stored;
    std::size_t recordCount = 0;
    std::size_t nextRecord = 0;  // 0-based number of the record read next

    // Next record as 80 characters; false at end of file.
    bool readRecord(std::string& record80);
    void rewind() { nextRecord = 0; }
    bool atEnd() const { return nextRecord >= recordCount; }

    // Appends one record (without its line terminator).
    void append(std::string_view record);

private:
    // Where nextRecord was found last: its entry and that entry's first record.
    std::size_t cursorEntry_ = 0;
    std::size_t cursorFirstRecord_ = 0;
};

// Splits text into records at '\n' (a trailing '\r' is dropped).
InputDeck deckFromText(std::string_view text);

// Reads a deck file; throws JobStop(deckUnreadable) naming the file and the
// reason when it is missing, not a regular file, or cannot be read.
InputDeck readDeckFile(const std::filesystem::path& path);

}  // namespace quorb
