#pragma once

// The one reading of Wavefront OBJ text, for model import and the renderer's OBJ reader alike,
// with the guards every reader of the format needs in one place: faces of many corners are cut
// into triangles here, in time near n log n (tinyobjloader's own ear clipping takes time that
// grows with the square of the corners, or worse), and face corners that name no vertex are
// refused, before tinyobjloader parses what was checked; positions that are not finite as floats
// are refused after it. A UTF-8 byte-order mark is passed over. Include only from targets that
// link tinyobjloader built for double precision.

#include <tiny_obj_loader.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<tinyobj::real_t, double>, "tinyobjloader must be the double-precision build");

namespace vokra::model {

struct ObjContents {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
};

enum class ObjRefusal {
    None,
    // tinyobjloader could not parse the text; the reason is its error text.
    Parse,
    // A face that no triangulation here cuts in the time its size allows.
    Triangulation,
    // A vertex position that is not finite once it is a float.
    NonFinite,
    // A face corner that names no vertex of the file.
    VertexIndex,
};

// Parses OBJ text with triangulation on and vertex colours off. `materials` opens the material
// libraries the text names (null: none is opened). On a refusal the contents are unspecified and
// the reason says why in a few words.
ObjRefusal ReadObjText(std::string_view text, tinyobj::MaterialReader* materials, ObjContents& contents,
                       std::string& reason);

}  // namespace vokra::model
