/*
 * Translates between element numbers and two-character symbols through two parallel tables, one
 * laid out for printing and one for matching input. Both are indexed by element number minus one,
 * so an entry added or moved in one must be added or moved in the other. Numbers outside the
 * tables print as blanks, while unknown symbols come back as an empty optional for the caller to
 * handle.
 */
#include "geometry/element_symbols.h"

#include <array>
#include <cctype>
#include <string>

namespace quorb {

namespace {

// Printing forms, element numbers 1..107 at positions 0..106.  The chemical
// elements 1..98, then the special centres: 99 dummy atom, 102 capped bond,
// 103..106 point charges, 107 translation vector.
constexpr std::array<std::string_view, 107> printingForms = {
    " H", "He", "Li", "Be", " B", " C", " N", " O", " F", "Ne",  //   1- 10
    "Na", "Mg", "Al", "Si", " P", " S", "Cl", "Ar", " K", "Ca",  //  11- 20
    "Sc", "Ti", " V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",  //  21- 30
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", " Y", "Zr",  //  31- 40
    "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",  //  41- 50
    "Sb", "Te", " I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",  //  51- 60
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb",  //  61- 70
    "Lu", "Hf", "Ta", " W", "Re", "Os", "Ir", "Pt", "Au", "Hg",  //  71- 80
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",  //  81- 90
    "Pa", " U", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "XX", "Fm",  //  91-100
    "Md", "Cb", "++", " +", "--", " -", "Tv",                    // 101-107
};

// Reading forms: upper case, left-justified.
constexpr std::array<std::string_view, 107> readingForms = {
    "H ", "HE", "LI", "BE", "B ", "C ", "N ", "O ", "F ", "NE",  //   1- 10
    "NA", "MG", "AL", "SI", "P ", "S ", "CL", "AR", "K ", "CA",  //  11- 20
    "SC", "TI", "V ", "CR", "MN", "FE", "CO", "NI", "CU", "ZN",  //  21- 30
    "GA", "GE", "AS", "SE", "BR", "KR", "RB", "SR", "Y ", "ZR",  //  31- 40
    "NB", "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN", "SN",  //  41- 50
    "SB", "TE", "I ", "XE", "CS", "BA", "LA", "CE", "PR", "ND",  //  51- 60
    "PM", "SM", "EU", "GD", "TB", "DY", "HO", "ER", "TM", "YB",  //  61- 70
    "LU", "HF", "TA", "W ", "RE", "OS", "IR", "PT", "AU", "HG",  //  71- 80
    "TL", "PB", "BI", "PO", "AT", "RN", "FR", "RA", "AC", "TH",  //  81- 90
    "PA", "U ", "NP", "PU", "AM", "CM", "BK", "CF", "XX", "FM",  //  91-100
    "MD", "CB", "++", "+ ", "--", "- ", "TV",                    // 101-107
};

// Guards the table lookups below: 0 and 108 are both refused, so element - 1 stays within 0..106.
bool validElement(int element) { return element >= 1 && element <= 107; }

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run; two blanks keep the
// column width when the number is out of range.
std::string_view readingSymbol(int element) {
    return validElement(element) ? readingForms[static_cast<std::size_t>(element - 1)] : std::string_view("  ");
}

std::string_view printingSymbol(int element) {
    return validElement(element) ? printingForms[static_cast<std::size_t>(element - 1)] : std::string_view("  ");
}

// The symbol must be left-justified: "c" is padded and raised to "C ", found at position 5 and
// returned as 6, but the printing form " C" matches nothing.
std::optional<int> elementFromSymbol(std::string_view twoCharacters) {
    std::string key(twoCharacters.substr(0, 2));
    key.resize(2, ' ');
    // The cast to unsigned char is needed because toupper is undefined for negative character
    // values.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t k = 0; k < readingForms.size(); ++k) {
        if (readingForms[k] == key) return static_cast<int>(k) + 1;
    }
    return std::nullopt;
}

}  // namespace quorb
