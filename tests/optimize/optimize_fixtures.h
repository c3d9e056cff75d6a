#pragma once
// Decks for the optimiser tests: reference start decks with extra keywords,
// and second jobs that resume the first one's files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/job.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"

namespace quorb::testing {

// A start deck (name relative to reference/, e.g. "start/water.MNDO.dat")
// with `extraKeywords` appended to its keyword line.
inline std::string startDeck(const std::string& name, std::string_view extraKeywords = "") {
    std::string text = readText(referenceDirectory() / name);
    const std::size_t end = text.find('\n');
    std::string keywords = text.substr(0, end);
    while (!keywords.empty() && (keywords.back() == ' ' || keywords.back() == '\r')) keywords.pop_back();
    if (keywords.empty()) keywords = " ";
    keywords += " ";
    keywords += extraKeywords;
    return keywords + text.substr(end);
}

// A second job on the unit files of `original`, as a new run of the same
// calculation; its report is its own.
inline void useFilesOf(Job& resumed, const Job& original) {
    resumed.io.files = original.io.files;
    resumed.io.files.report = &resumed.io.capturedReport;
}

}  // namespace quorb::testing
