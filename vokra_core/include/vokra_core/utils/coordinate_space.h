#pragma once

#include <cstdint>
#include <cstring>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/nd_array.h"

namespace vokra {

// Where the X, Y and Z axes of a space point, three bits each (X in bits 0-2, Y in 3-5, Z in
// 6-8): 0 right, 1 left, 2 up, 3 down, 4 forward, 5 backward. Code / 2 is the line of a
// direction, and its even code the positive one. Named by the three directions' initials; the
// 48 values are those whose axes lie on three different lines.
enum class CoordinateSpaceAxes : uint16_t {
    RUF = 272, RUB = 336, RDF = 280, RDB = 344, LUF = 273, LUB = 337, LDF = 281, LDB = 345,
    RFU = 160, RFD = 224, RBU = 168, RBD = 232, LFU = 161, LFD = 225, LBU = 169, LBD = 233,
    URF = 258, URB = 322, ULF = 266, ULB = 330, DRF = 259, DRB = 323, DLF = 267, DLB = 331,
    UFR = 34, UFL = 98, UBR = 42, UBL = 106, DFR = 35, DFL = 99, DBR = 43, DBL = 107,
    FRU = 132, FRD = 196, FLU = 140, FLD = 204, BRU = 133, BRD = 197, BLU = 141, BLD = 205,
    FUR = 20, FUL = 84, FDR = 28, FDL = 92, BUR = 21, BUL = 85, BDR = 29, BDL = 93,
};

namespace details {

// Direction code of axis 0 (X), 1 (Y) or 2 (Z).
constexpr int AxisDirectionCode(CoordinateSpaceAxes axes, int axis) {
    return (static_cast<int>(axes) >> (3 * axis)) & 7;
}

}  // namespace details

// A coordinate-space convention: the axes' directions and how many of the space's length units
// make one metre. Plain 16-byte value.
struct CoordinateSpace {
    CoordinateSpaceAxes axes;
    double unitsPerMeter;

    CoordinateSpace() : CoordinateSpace(CoordinateSpaceAxes::FLU, 1.0) {}
    // The six bytes between the fields travel with the raw binary form: they are zeros, never
    // whatever the memory held before.
    CoordinateSpace(CoordinateSpaceAxes spaceAxes, double spaceUnitsPerMeter) {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        axes = spaceAxes;
        unitsPerMeter = spaceUnitsPerMeter;
    }

    // Does nothing when the error already holds a message.
    void Validate(Error& error) const;

    // Unit vectors of the named directions in this space's own coordinates.
    NdArray<float, 3> GetRight() const;
    NdArray<float, 3> GetUp() const;
    NdArray<float, 3> GetForward() const;
};

}  // namespace vokra
