#include "common/input_deck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/job_stop.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

std::vector<std::string> allRecords(InputDeck& deck) {
    std::vector<std::string> records;
    std::string record;
    while (deck.readRecord(record)) records.push_back(record);
    return records;
}

std::string padded(const std::string& text) {
    std::string record = text;
    record.resize(80, ' ');
    return record;
}

// Records come back as 80 columns: short ones padded, long ones cut, a
// '\r' before the line end dropped, the last line without '\n' kept.
// Blank lines, however many, are kept as runs; rewinding and jumping
// to a record read the same records again.
TEST(InputDeck, RecordsAreEightyColumnsAndBlankRunsAreCounted) {
    constexpr std::size_t firstRun = 20000, secondRun = 5000;
    const std::string longLine(100000, 'x');
    std::string text = " PM3\r\n title\n" + longLine + "\r\n" + std::string(firstRun, '\n') + "   \n H  1.0\n";
    text += std::string(secondRun, '\n') + "last";
    InputDeck deck = deckFromText(text);
    // Three lines, empty ones, a blank one, the atom, empty ones, the last.
    const std::size_t atom = 3 + firstRun + 1;
    EXPECT_EQ(deck.recordCount, atom + 1 + secondRun + 1);
    EXPECT_LE(deck.stored.size(), 8u);  // no entry per blank line
    for (const InputDeck::Stored& s : deck.stored) EXPECT_LE(s.text.size(), 80u);

    const std::vector<std::string> records = allRecords(deck);
    ASSERT_EQ(records.size(), deck.recordCount);
    EXPECT_EQ(records[0], padded(" PM3"));
    EXPECT_EQ(records[1], padded(" title"));
    EXPECT_EQ(records[2], std::string(80, 'x'));
    for (std::size_t i = 3; i < atom; ++i) ASSERT_EQ(records[i], std::string(80, ' ')) << i;
    EXPECT_EQ(records[atom], padded(" H  1.0"));
    EXPECT_EQ(records.back(), padded("last"));
    EXPECT_TRUE(deck.atEnd());

    deck.rewind();
    EXPECT_EQ(allRecords(deck), records);
    deck.nextRecord = atom;
    std::string record;
    ASSERT_TRUE(deck.readRecord(record));
    EXPECT_EQ(record, records[atom]);
    deck.nextRecord = 1;
    ASSERT_TRUE(deck.readRecord(record));
    EXPECT_EQ(record, records[1]);

    // A line of exactly 80 columns keeps them all; its '\r' goes.
    InputDeck exact = deckFromText(std::string(80, 'y') + "\r\n");
    ASSERT_EQ(exact.recordCount, 1u);
    EXPECT_EQ(allRecords(exact)[0], std::string(80, 'y'));
    EXPECT_EQ(deckFromText("").recordCount, 0u);
    EXPECT_EQ(deckFromText("\n").recordCount, 1u);
}

// A deck file read in pieces gives what the same text gives in one piece,
// also when its lines straddle the pieces; several megabytes of blank lines
// after the deck keep a handful of entries.
TEST(InputDeck, FileReadInPiecesKeepsOnlyWhatTheDeckHolds) {
    const std::filesystem::path file = testing::scratchPath(".dat");
    std::string text = " AM1 1SCF\n title\n\n";
    for (int i = 0; i < 3000; ++i) text += " C   1.5  1   " + std::to_string(i) + std::string(i % 120, 'z') + "\r\n";
    text += std::string(300000, '\n');
    std::ofstream(file, std::ios::binary) << text;
    InputDeck fromFile = readDeckFile(file);
    InputDeck fromText = deckFromText(text);
    ASSERT_EQ(fromFile.recordCount, fromText.recordCount);
    std::string a, b;
    while (fromText.readRecord(b)) {
        ASSERT_TRUE(fromFile.readRecord(a));
        ASSERT_EQ(a, b) << fromText.nextRecord;
    }
    EXPECT_LE(fromFile.stored.size(), 3000u + 5u);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace quorb
