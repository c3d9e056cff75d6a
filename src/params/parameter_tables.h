#pragma once
// The published parameter values the program carries, one row per element
// that has them (parameter_tables.cpp is generated from the published
// tables by tools/generate_parameter_tables.py).

#include <array>
#include <span>
#include <string_view>

namespace quorb {

// One Gaussian core-core term: height (eV), width factor (1/A^2), centre (A).
struct GaussianTerm {
    double height, width, centre;
};

// MNDO, AM1 or PM3 values of one element; absent values are 0.
struct PublishedElement {
    int element;
    double USS, UPP, BETAS, BETAP, ZS, ZP, ALP, GSS, GSP, GPP, GP2, HSP;
    std::array<GaussianTerm, 4> gaussians;
    std::string_view reference;
};

// Valence electrons, heat of atomisation (kcal/mol) and standard atomic
// weight (amu) of the chemical elements.
struct ElementData {
    int element;
    double coreCharge, atomHeat, mass;
};

struct MindoElement {
    int element;
    double USS, UPP, ZS, ZP, EISOL, atomHeat, gamma, ionisationS, ionisationP;
    std::string_view reference;
};

struct MindoPair {
    int elementA, elementB;
    double resonance, exponent;
};

std::span<const PublishedElement> publishedMndo();
std::span<const PublishedElement> publishedAm1();
std::span<const PublishedElement> publishedPm3();
std::span<const ElementData> publishedElementData();
std::span<const MindoElement> publishedMindo3();
std::span<const MindoPair> publishedMindo3Pairs();

}  // namespace quorb
