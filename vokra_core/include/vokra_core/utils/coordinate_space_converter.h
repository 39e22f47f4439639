#pragma once

#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Change of basis and unit scale from one coordinate space to another. Immutable once built and
// shareable between threads; build it once per pair of spaces.
//
// When flipsHandedness is set the conversion is a reflection: code that bakes it into meshes
// reverses the node order of every element so that faces keep their outward orientation, and
// code that splits it into a rotation and a uniform scale negates the scale and the first column
// of the rotation.
class CoordinateSpaceConverter {
public:
    // Both spaces must be valid (an invalid one is an assertion failure): validate spaces that
    // come from outside the process first.
    CoordinateSpaceConverter(const CoordinateSpace& input, const CoordinateSpace& output);

    // The same transform expressed in output coordinates: toOutputMatrix x transform x toInputMatrix.
    template <typename T>
    NdArray<T, 4, 4> TransformToOutput(const NdArray<T, 4, 4>& transform) const;

    // x, y, z triples converted in place: points are rotated and scaled, vectors only rotated
    // (directions and normals carry no length unit). A count that is not a multiple of 3 is
    // reported and leaves the values unchanged.
    void TransformPointsToOutput(Span<float> values, Error& error) const;
    void RotateVectorsToOutput(Span<float> values, Error& error) const;

    // Row-major; every entry -1, 0 or 1 with one non-zero entry per row and column.
    NdArray<float, 3, 3> rotation{};
    NdArray<float, 4, 4> toOutputMatrix{};
    NdArray<float, 4, 4> toInputMatrix{};
    // Output units per input unit.
    float scale = 1.0f;
    bool flipsHandedness = false;
};

}  // namespace vokra

#include "vokra_core/utils/coordinate_space_converter_inl.h"
