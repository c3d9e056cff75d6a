#include "params/isolated_atom_coefficients.h"

#include <algorithm>

namespace quorb {

namespace {

// Elements sharing a valence configuration, with its coefficients
// (USS, UPP, UDD, GSS, GPP, GSP, GP2, HSP, GSD, GDD).
struct GroupRow {
    std::array<int, 17> elements;  // unused places are 0
    IsolatedAtomCoefficients coefficients;
};

constexpr std::array<GroupRow, 26> groups = {{
    {{1, 3, 11, 19, 37, 55}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},                         // s1
    {{4, 12, 20, 38, 56, 58, 59, 60, 61, 62, 63, 65, 66, 67, 68, 69, 70}, {2, 0, 0, 1, 0, 0, 0, 0, 0, 0}},  // s2
    {{5, 13, 31, 49, 81}, {2, 1, 0, 1, 0, 2, 0, -1, 0, 0}},                           // s2 p1
    {{6, 14, 32, 50, 82}, {2, 2, 0, 1, -0.5, 4, 1.5, -2, 0, 0}},                      // s2 p2
    {{7, 15, 33, 51, 83}, {2, 3, 0, 1, -1.5, 6, 4.5, -3, 0, 0}},                      // s2 p3
    {{8, 16, 34, 52, 84}, {2, 4, 0, 1, -0.5, 8, 6.5, -4, 0, 0}},                      // s2 p4
    {{9, 17, 35, 53, 85}, {2, 5, 0, 1, 0, 10, 10, -5, 0, 0}},                         // s2 p5
    {{10, 18, 36, 54, 86}, {0, 6, 0, 0, 0, 0, 0, 0, 0, 0}},                           // p6
    {{21, 39, 57, 64, 71}, {2, 0, 1, 1, 0, 0, 0, 0, 2, 0}},                           // s2 d1
    {{22, 40, 72}, {2, 0, 2, 1, 0, 0, 0, 0, 4, 1}},                                   // s2 d2
    {{23, 73}, {2, 0, 3, 1, 0, 0, 0, 0, 6, 3}},                                       // s2 d3
    {{24, 42}, {1, 0, 5, 0, 0, 0, 0, 0, 5, 10}},                                      // s1 d5
    {{25, 75}, {2, 0, 5, 1, 0, 0, 0, 0, 10, 10}},                                     // s2 d5
    {{26, 76}, {2, 0, 6, 1, 0, 0, 0, 0, 12, 15}},                                     // s2 d6
    {{27, 77}, {2, 0, 7, 1, 0, 0, 0, 0, 14, 21}},                                     // s2 d7
    {{28}, {2, 0, 8, 1, 0, 0, 0, 0, 16, 28}},                                         // s2 d8
    {{29, 47}, {1, 0, 10, 0, 0, 0, 0, 0, 10, 0}},                                     // s1 d10
    {{30, 48, 80}, {2, 0, 10, 1, 0, 0, 0, 0, 0, 0}},                                  // s2 d10
    {{41}, {1, 0, 4, 0, 0, 0, 0, 0, 4, 6}},                                           // s1 d4
    {{43}, {2, 0, 5, 0, 0, 0, 0, 0, 6, 15}},
    {{44}, {1, 0, 7, 0, 0, 0, 0, 0, 7, 21}},                                          // s1 d7
    {{45}, {1, 0, 8, 0, 0, 0, 0, 0, 8, 28}},                                          // s1 d8
    {{46}, {0, 0, 10, 0, 0, 0, 0, 0, 0, 45}},                                         // d10
    {{74}, {2, 0, 4, 1, 0, 0, 0, 0, 8, 6}},                                           // s2 d4
    {{78}, {1, 0, 9, 1, 0, 0, 0, 0, 9, 36}},                                          // s1 d9
    {{79}, {1, 0, 10, 1, 0, 0, 0, 0, 10, 0}},                                         // s1 d10
}};

}  // namespace

IsolatedAtomCoefficients isolatedAtomCoefficients(int element) {
    for (const GroupRow& group : groups) {
        if (element > 0 && std::find(group.elements.begin(), group.elements.end(), element) != group.elements.end())
            return group.coefficients;
    }
    return {};
}

int principalQuantumNumber(int element) {
    if (element < 1) return 0;
    if (element <= 2) return 1;
    if (element <= 10) return 2;
    if (element <= 18) return 3;
    if (element <= 36) return 4;
    if (element <= 54) return 5;
    if (element <= 86) return 6;
    return 0;
}

}  // namespace quorb
