#pragma once
// The catalogue of accepted keywords: one explanation record per keyword
// found in the keyword line, the checks for contradictory combinations,
// and the stop on anything left unrecognised.

#include <iosfwd>
#include <string>
#include <string_view>

#include "common/job_settings.h"
#include "common/keyword_line.h"

namespace quorb {

// The three authorship records printed for "AUTHOR".
inline constexpr std::string_view authorshipLayout =
    "(' *  AUTHOR   - QUORB, SEMI-EMPIRICAL MOLECULAR-ORBITAL PROGRAM',/,"
    "' *             WRITTEN BY THE QUORB DEVELOPERS FROM THE PUBLISHED',/,"
    "' *             MNDO, AM1, PM3 AND MINDO/3 METHODS')";

// Blanks out, in the working copy of the keyword line, every word that
// contains `key` from the first matched character on (a leading blank of
// the key is kept), together with an attached "=" and the word after it.
// True when the key occurred at least once.
bool removeKeyword(std::string& workingCopy, std::string_view key);

// Writes the explanation of every recognised keyword of `keywords` to
// `report`, then checks the combination.  May rewrite "LOCMIN" and
// "SEARCH" to "LINMIN" in the keyword line.  Stops the job (JobStop,
// status 1) on a contradiction (two spin states among them), on "THERMO"
// without " ROT", on more than one geometry option, on unrecognised words
// (leaving the compressed leftover text in `keywords`), and, after those, on
// a keyword whose value is not a number in the word after an "=" directly
// following its name (a charge must also be a whole number).
void explainKeywords(KeywordLine& keywords, std::ostream& report);

// The typed settings of a keyword line: every value the program consults,
// each read by its key's own matching rule.
// typedRecord: the keyword record as read, from which the file name of
// "EXTERNAL=" is taken with its case (the upper-case line when empty).
JobSettings readJobSettings(const KeywordLine& keywords, std::string_view typedRecord = {});

// "ECHO": the deck is echoed before anything else is read.
bool echoRequested(const KeywordLine& keywords);

// Seconds given by key (" T=" or " DUMP=") in the keyword line, with an
// optional unit letter M, H or D after the number; defaultSeconds when the
// key is absent.
double readTimeKeyword(const KeywordLine& keywords, std::string_view key, double defaultSeconds = 3600.0);

}  // namespace quorb
