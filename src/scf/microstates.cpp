/*
 * Builds the list of alpha and beta occupancies that a C.I. runs over, by combination or from the
 * deck. Generation pairs two independent lists of combinations. Reading gathers a bounded number
 * of records, finds the marker, then parses and checks the lines after it in order. A failed check
 * ends the job through stopReading, so a list that is returned has the requested length, the right
 * electron count throughout and no repeats. In both ways n must not exceed the length of the
 * arrays in Microstate.
 */
#include "scf/microstates.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/output_layout.h"
#include "common/stop_job.h"

namespace quorb {

namespace {

constexpr std::size_t headerLines = 3;  // keyword line and two title lines
constexpr std::size_t markerSearchLines = 1000;

// Being noreturn, it lets the code after a check rely on the condition that the check ruled out.
[[noreturn]] void stopReading(std::ostream& report, std::string_view layout, const FormatItems& items = {}) {
    stopWithError(report, formatRecords(layout, items));
}

// Cuts or pads to 80 columns: trailing occupancies left off a line read as blanks, and text past
// column 80 is ignored.
std::string record80(const std::string& line) {
    std::string r = line.substr(0, std::min<std::size_t>(line.size(), 80));
    r.resize(80, ' ');
    return r;
}

// The microstate of one deck line, the line number (1-based) for messages.
Microstate parseMicrostate(const std::string& line, int n, std::size_t lineNumber, std::ostream& report) {
    const std::string r = record80(line);
    // Text before the first digit is skipped. The first alpha orbital, if empty, therefore needs a
    // written "0": a blank there would shift all later occupancies.
    const std::size_t first = r.find_first_of("01");
    if (first == std::string::npos)
        stopReading(report, "(/,/,10X,'LINE',I5,' OF THE DECK HOLDS NO MICROSTATE (NO 0 OR 1)')",
                    {static_cast<int>(lineNumber)});
    const std::size_t width = 2 * static_cast<std::size_t>(n);
    // The padding makes short lines pass, so this fails only when the digits start too far right:
    // n = 10 needs 20 columns and may start at column 61 at the latest.
    if (first + width > r.size())
        stopReading(report, "(/,/,10X,'LINE',I5,' OF THE DECK IS TOO SHORT FOR',I3,' ALPHA AND',I3,' BETA OCCUPANCIES')",
                    {static_cast<int>(lineNumber), n, n});
    const std::string_view occupancies = std::string_view(r).substr(first, width);
    const std::string_view rest = std::string_view(r).substr(first + width);
    if (occupancies.find_first_not_of("01 ") != std::string_view::npos)
        stopReading(report, "(/,/,10X,'LINE',I5,' OF THE DECK: MICROSTATE OCCUPANCIES ARE 0 OR 1, NOT \"',A,'\"')",
                    {static_cast<int>(lineNumber), std::string(occupancies)});
    if (rest.find_first_not_of(' ') != std::string_view::npos)
        stopReading(report,
                    "(/,/,10X,'LINE',I5,' OF THE DECK GIVES MORE OCCUPANCIES THAN THE',I3,' ORBITALS OF THE C.I.')",
                    {static_cast<int>(lineNumber), n});
    Microstate m;
    // With n = 2, "1001" gives alpha 1,0 and beta 0,1.
    for (int i = 0; i < n; ++i) {
        m.alpha[static_cast<std::size_t>(i)] = occupancies[static_cast<std::size_t>(i)] == '1';
        m.beta[static_cast<std::size_t>(i)] = occupancies[static_cast<std::size_t>(n + i)] == '1';
    }
    return m;
}

// Counts over the whole arrays, not just the n orbitals of the window, so the entries past n must
// be zero.
int electronsOf(const Microstate& m) {
    int count = 0;
    for (std::size_t i = 0; i < m.alpha.size(); ++i) count += m.alpha[i] + m.beta[i];
    return count;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> spinCombinations(int k, int n) {
    std::vector<std::vector<std::uint8_t>> rows;
    // k = 0 passes and yields one row of zeros, which keeps a window without beta electrons from
    // losing its alpha combinations.
    if (k < 0 || k > n) return rows;
    std::vector<int> chosen(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) chosen[static_cast<std::size_t>(i)] = i;
    for (;;) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(n), 0);
        for (int c : chosen) row[static_cast<std::size_t>(c)] = 1;
        rows.push_back(std::move(row));
        // Advance the last index that can still move, and reset those after it.
        int i = k - 1;
        while (i >= 0 && chosen[static_cast<std::size_t>(i)] == n - k + i) --i;
        // No index can move once the last k orbitals are chosen; for k = 0 this ends the loop
        // after its single row.
        if (i < 0) break;
        ++chosen[static_cast<std::size_t>(i)];
        // For n = 4, k = 2 the set {0,3} has its second index at the limit 3, so the first moves
        // to 1 and the second restarts at 2, giving {1,2}.
        for (int j = i + 1; j < k; ++j) chosen[static_cast<std::size_t>(j)] = chosen[static_cast<std::size_t>(j - 1)] + 1;
    }
    return rows;
}

// The length is the product of both counts: 2 alpha and 2 beta electrons in 4 orbitals give 6 x 6
// = 36 microstates. An impossible count for either spin empties the list.
std::vector<Microstate> generatedMicrostates(int n, int nAlpha, int nBeta) {
    const auto alphaRows = spinCombinations(nAlpha, n);
    const auto betaRows = spinCombinations(nBeta, n);
    std::vector<Microstate> list;
    list.reserve(alphaRows.size() * betaRows.size());
    for (const auto& a : alphaRows)
        for (const auto& b : betaRows) {
            Microstate m;
            std::copy(a.begin(), a.end(), m.alpha.begin());
            std::copy(b.begin(), b.end(), m.beta.begin());
            list.push_back(m);
        }
    return list;
}

std::vector<Microstate> readMicrostates(const InputDeck& deck, int count, int n, int electrons, std::ostream& report) {
    if (count < 1 || count > maxReadMicrostates)
        stopReading(report, "(/,/,10X,'MICROS= NEEDS 1 TO',I5,' MICROSTATES, NOT',I8)", {maxReadMicrostates, count});
    // The records the list can reach: the marker's search window and the
    // lines after it (a copy of the deck, read from its start).
    std::vector<std::string> lines;
    InputDeck reader = deck;
    reader.rewind();
    // Enough for a marker on the last searched line and its whole list, without reading the rest
    // of a long deck.
    const std::size_t reach = headerLines + markerSearchLines + static_cast<std::size_t>(count) + 1;
    for (std::string record; lines.size() < reach && reader.readRecord(record);) lines.push_back(record);
    std::size_t marker = headerLines;
    const std::size_t searchEnd = std::min(lines.size(), headerLines + markerSearchLines);
    while (marker < searchEnd && record80(lines[marker]).find("MICRO") == std::string::npos) ++marker;
    // Also catches a deck that ends within the headers, where marker is already past the end; the
    // subtraction below could otherwise wrap around.
    if (marker >= searchEnd)
        stopReading(report, "(/,/,10X,'THE LINE \"MICROS\" THAT STARTS THE LIST OF MICROSTATES IS MISSING')");
    if (lines.size() - marker - 1 < static_cast<std::size_t>(count))
        stopReading(report, "(/,/,10X,'MICROS=',I5,' BUT ONLY',I5,' MICROSTATE LINES FOLLOW THE LINE \"MICROS\"')",
                    {count, static_cast<int>(lines.size() - marker - 1)});

    std::vector<Microstate> list;
    for (int k = 0; k < count; ++k) {
        const std::size_t index = marker + 1 + static_cast<std::size_t>(k);
        const Microstate m = parseMicrostate(lines[index], n, index + 1, report);
        if (electronsOf(m) != electrons)
            stopReading(report, "(/,/,10X,'MICROSTATE',I5,' HAS',I3,' ELECTRONS, BUT THE C.I. HOLDS',I3)",
                        {k + 1, electronsOf(m), electrons});
        // Runs after the electron count check, and the message names the earlier of the two equal
        // entries.
        const auto earlier = std::find(list.begin(), list.end(), m);
        if (earlier != list.end())
            stopReading(report, "(/,/,10X,'MICROSTATE',I5,' REPEATS MICROSTATE',I5)",
                        {k + 1, static_cast<int>(earlier - list.begin()) + 1});
        list.push_back(m);
    }
    return list;
}

}  // namespace quorb
