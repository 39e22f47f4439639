#pragma once

#include <cstdint>
#include <string>

namespace vokra::test {

// The 48 axes conventions in their declared order, six groups of eight; each letter names the
// direction of X, Y and Z in turn (Right, Left, Up, Down, Forward, Backward).
inline const char* const kAxesNamesInOrder[] = {
    "RUF", "RUB", "RDF", "RDB", "LUF", "LUB", "LDF", "LDB", "RFU", "RFD", "RBU", "RBD", "LFU", "LFD", "LBU", "LBD",
    "URF", "URB", "ULF", "ULB", "DRF", "DRB", "DLF", "DLB", "UFR", "UFL", "UBR", "UBL", "DFR", "DFL", "DBR", "DBL",
    "FRU", "FRD", "FLU", "FLD", "BRU", "BRD", "BLU", "BLD", "FUR", "FUL", "FDR", "FDL", "BUR", "BUL", "BDR", "BDL",
};

inline constexpr const char* kDirectionLetters = "RLUDFB";

// Direction code of each letter times 1, 8 and 64.
inline uint16_t AxesValueOfName(const std::string& name) {
    const std::string letters = kDirectionLetters;
    return static_cast<uint16_t>(letters.find(name[0]) + 8 * letters.find(name[1]) + 64 * letters.find(name[2]));
}

}  // namespace vokra::test
