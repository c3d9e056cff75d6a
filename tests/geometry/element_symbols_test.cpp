/*
 * Checks the lookup between atomic numbers and two-character symbols in both directions, over the
 * numbers 1 to 107 and with input that names no element.
 */
#include "geometry/element_symbols.h"

#include <gtest/gtest.h>

#include <string>

namespace quorb {
namespace {

TEST(ElementSymbols, ReadingFormsIdentifyEveryElement) {
    for (int z = 1; z <= 107; ++z) EXPECT_EQ(elementFromSymbol(readingSymbol(z)), z) << z;
    EXPECT_EQ(elementFromSymbol("cl"), 17);
    // Text that matches no element gives an empty optional rather than a number, and so do two
    // blanks.
    EXPECT_EQ(elementFromSymbol("Q "), std::nullopt);
    EXPECT_EQ(elementFromSymbol("  "), std::nullopt);
}

TEST(ElementSymbols, PrintingAndReadingForms) {
    struct Case {
        int element;
        std::string reading, printing;
    };
    // One-letter symbols are padded on the right for reading and on the left for printing: element
    // 53 is "I " in one form and " I" in the other.
    const Case cases[] = {{1, "H ", " H"},    {2, "HE", "He"},  {17, "CL", "Cl"},  {26, "FE", "Fe"},
                          {53, "I ", " I"},   {98, "CF", "Cf"}, {99, "XX", "XX"},  {102, "CB", "Cb"},
                          {103, "++", "++"},  {104, "+ ", " +"}, {105, "--", "--"}, {106, "- ", " -"},
                          {107, "TV", "Tv"}};
    for (const Case& c : cases) {
        EXPECT_EQ(readingSymbol(c.element), c.reading) << c.element;
        EXPECT_EQ(printingSymbol(c.element), c.printing) << c.element;
    }
}

}  // namespace
}  // namespace quorb
