/*
 * Turns a COLLADA document into triangle mesh sections with flat materials, in a Y-up frame.
 * Effects, materials, symbol bindings and node matrices are gathered into one Document first,
 * because reading a primitive looks up its colour there and placing it needs the matrices. Each
 * geometry is then read once in the document's own frame and copied per instance, with the copies
 * charged to a byte budget before they are made. Absent data skips a primitive or falls back to a
 * default, while a refused value fills the Refusal and empties the whole result.
 */
#include "vokra_renderer/collada_reader.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>

#include "collada_reader_details.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/section_budget.h"

namespace {

// An attribute's text less one leading '#'; empty when the attribute is missing.
std::string Stripped(const char* text) {
    if (text == nullptr) return {};
    // References are written "#mesh1" and ids "mesh1"; without the '#' both can serve as the same
    // map key.
    return text[0] == '#' ? std::string(text + 1) : std::string(text);
}

// Exact, case-sensitive match. tinyxml2 does not resolve namespaces, so an element written with a
// prefix, such as "c:node", does not match "node".
bool Named(const tinyxml2::XMLElement* element, const char* name) { return std::strcmp(element->Value(), name) == 0; }

}  // namespace

namespace collada_reader::details {

namespace {

// Scans for numbers rather than splitting at separators: whatever starts no number is stepped
// over, so "1 2,3;x4" gives 1, 2, 3, 4. from_chars ignores the C locale, so a decimal point reads
// the same everywhere. It also accepts "nan" and "inf" for floats, which is why callers that need
// finite values test them separately.
template <typename T>
std::vector<T> ParseNumbers(const char* text, bool& outOfRange) {
    std::vector<T> values;
    outOfRange = false;
    if (text == nullptr) return values;
    const char* p = text;
    const char* const end = text + std::strlen(text);
    while (p < end) {
        T value{};
        const auto [next, ec] = std::from_chars(p, end, value);
        // from_chars hands back its start when nothing matches; without the single step forward
        // the loop would never end.
        if (next == p) {
            ++p;
            continue;
        }
        // Here next is already past the digits but value was left untouched, so a limit with the
        // number's sign stands in: 99999999999 read as int becomes INT_MAX. Keeping an entry
        // rather than dropping it leaves the later numbers at their positions in the list.
        if (ec == std::errc::result_out_of_range) {
            outOfRange = true;
            if constexpr (std::is_integral_v<T>) {
                value = *p == '-' ? INT_MIN : INT_MAX;
            } else {
                value = *p == '-' ? -HUGE_VALF : HUGE_VALF;
            }
        }
        values.push_back(value);
        p = next;
    }
    return values;
}

}  // namespace

std::vector<float> ParseFloats(const char* text, bool& outOfRange) { return ParseNumbers<float>(text, outOfRange); }
std::vector<int> ParseInts(const char* text, bool& outOfRange) { return ParseNumbers<int>(text, outOfRange); }
// For callers that can do without the flag. A matrix entry out of range still shows up as an
// infinity, which ReadGeometries refuses before it places anything with that matrix.
std::vector<float> ParseFloats(const char* text) {
    bool outOfRange = false;
    return ParseFloats(text, outOfRange);
}
// Used for polygon vertex counts, where a count saturated to INT_MAX is harmless to the fan loop:
// Triangulate stops at the end of the index list.
std::vector<int> ParseInts(const char* text) {
    bool outOfRange = false;
    return ParseInts(text, outOfRange);
}

// Matrices are stored row by row, element (r, c) at 4 * r + c, and act on column vectors. The
// product therefore applies b first and a second, and a translation sits in elements 3, 7 and 11.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 m{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + c];
            m[4 * r + c] = sum;
        }
    }
    return m;
}

// Walks the whole subtree depth first, since bindings sit at varying depths below the instancing
// elements. All of them share one map, and a later binding of a symbol replaces an earlier one. A
// binding that lacks its symbol or target is passed over.
void CollectInstanceMaterials(const tinyxml2::XMLElement* element, InstanceMaterials& instanceMaterials) {
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (Named(child, "instance_material")) {
            const char* symbol = child->Attribute("symbol");
            const char* target = child->Attribute("target");
            if (symbol != nullptr && target != nullptr) instanceMaterials[symbol] = Stripped(target);
        }
        CollectInstanceMaterials(child, instanceMaterials);
    }
}

// Goes down the node tree with the matrix accumulated so far and records one matrix per
// instance_geometry under the geometry's id. The list for an id thus has one entry per placement
// and is never created empty, which ReadGeometries relies on when it counts its passes.
void CollectNodeTransforms(const tinyxml2::XMLElement* element, const Matrix4& parent, Instances& instances) {
    for (const tinyxml2::XMLElement* node = element->FirstChildElement("node"); node != nullptr;
         node = node->NextSiblingElement("node")) {
        Matrix4 m = parent;
        for (const tinyxml2::XMLElement* child = node->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            if (Named(child, "matrix") || Named(child, "translate") || Named(child, "rotate") || Named(child, "scale")) {
                // Multiplying on the right makes the transform listed last act on the point first.
                // With translate 10 0 0 followed by scale 2 2 2, a point at x = 1 goes to 2 and
                // then to 12.
                m = Multiply(m, ParseTransformElement(child));
            }
        }
        // A second pass over the children, so that an instance gets the node's complete matrix
        // even when a transform element follows it.
        for (const tinyxml2::XMLElement* instance = node->FirstChildElement("instance_geometry"); instance != nullptr;
             instance = instance->NextSiblingElement("instance_geometry")) {
            instances[Stripped(instance->Attribute("url"))].push_back(m);
        }
        CollectNodeTransforms(node, m, instances);
    }
}

// An element with fewer numbers than its kind needs gives the identity, so it leaves the node's
// matrix unchanged; surplus numbers are ignored.
Matrix4 ParseTransformElement(const tinyxml2::XMLElement* element) {
    const std::vector<float> v = ParseFloats(element->GetText());
    Matrix4 m = kIdentity;
    if (Named(element, "matrix") && v.size() >= 16) {
        // The 16 numbers are taken in written order as rows, matching the layout Multiply expects.
        std::copy(v.begin(), v.begin() + 16, m.begin());
    } else if (Named(element, "translate") && v.size() >= 3) {
        m[3] = v[0];
        m[7] = v[1];
        m[11] = v[2];
    } else if (Named(element, "scale") && v.size() >= 3) {
        m[0] = v[0];
        m[5] = v[1];
        m[10] = v[2];
    } else if (Named(element, "rotate") && v.size() >= 4) {
        float x = v[0], y = v[1], z = v[2];
        // The angle is given in degrees; the factor is pi / 180.
        const float angle = v[3] * 0.017453292f;
        const float squared = x * x + y * y + z * z;
        // The matrix below needs a unit axis, and the test keeps a zero axis from being divided by
        // its own length.
        if (squared > 0) {
            const float length = std::sqrt(squared);
            x /= length;
            y /= length;
            z /= length;
        }
        const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        // Axis-angle rotation matrix, counter-clockwise about the axis. For "0 0 1 90", c is about
        // 0 and s and t about 1, so m[1] is -1 and m[4] is 1, and the point (1, 0, 0) goes to (0,
        // 1, 0).
        m = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, 0,
             t * x * y + s * z, t * y * y + c,     t * y * z - s * x, 0,
             t * x * z - s * y, t * y * z + s * x, t * z * z + c,     0,
             0,                 0,                 0,                 1};
    }
    return m;
}

}  // namespace collada_reader::details

namespace collada_reader {

namespace {

using namespace details;
using vokra_renderer::MeshSection;
using vokra_renderer::SectionBytes;
using vokra_renderer::SectionSpending;

enum class UpAxis { X = 0, Y = 1, Z = 2 };

using Effects = std::unordered_map<std::string, EffectInfo>;
using Materials = std::unordered_map<std::string, std::string>;

// Follows the first child of each name in turn. The null test at the start of each step lets
// callers chain names without checking the levels between; the result is null when any level is
// absent.
const tinyxml2::XMLElement* Path(const tinyxml2::XMLElement* element, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (element == nullptr) return nullptr;
        element = element->FirstChildElement(name);
    }
    return element;
}

// Compares the exact text; a missing element or any other text counts as Y up, for which ToYUp
// changes nothing.
UpAxis ReadUpAxis(const tinyxml2::XMLElement* root) {
    const tinyxml2::XMLElement* up = Path(root, {"asset", "up_axis"});
    const char* text = up != nullptr ? up->GetText() : nullptr;
    if (text != nullptr && std::strcmp(text, "Z_UP") == 0) return UpAxis::Z;
    if (text != nullptr && std::strcmp(text, "X_UP") == 0) return UpAxis::X;
    return UpAxis::Y;
}

// Keyed by effect id, a repeated id keeping the last. An effect without a shading element it
// recognises is still entered, with the values EffectInfo starts with.
Effects ReadEffects(const tinyxml2::XMLElement* root) {
    Effects effects;
    const tinyxml2::XMLElement* library = root->FirstChildElement("library_effects");
    if (library == nullptr) return effects;
    for (const tinyxml2::XMLElement* effect = library->FirstChildElement("effect"); effect != nullptr;
         effect = effect->NextSiblingElement("effect")) {
        const char* id = effect->Attribute("id");
        if (id == nullptr) continue;
        EffectInfo info;
        const tinyxml2::XMLElement* technique = Path(effect, {"profile_COMMON", "technique"});
        const tinyxml2::XMLElement* shading = nullptr;
        // The first name present in this order wins; the null test on shading stops later names
        // from replacing it.
        for (const char* name : {"phong", "lambert", "blinn"}) {
            if (shading == nullptr && technique != nullptr) shading = technique->FirstChildElement(name);
        }
        if (shading != nullptr) {
            const tinyxml2::XMLElement* color = Path(shading, {"diffuse", "color"});
            const std::vector<float> rgba = ParseFloats(color != nullptr ? color->GetText() : nullptr);
            // A colour with fewer than four numbers overwrites just those it has, so three numbers
            // leave the fourth component at its initial value.
            for (size_t k = 0; k < 4 && k < rgba.size(); ++k) info.color[k] = rgba[k];
            const tinyxml2::XMLElement* shininess = Path(shading, {"shininess", "float"});
            const std::vector<float> value = ParseFloats(shininess != nullptr ? shininess->GetText() : nullptr);
            if (!value.empty()) {
                info.shininess = value[0];
                info.hasShininess = true;
            }
        }
        effects[id] = info;
    }
    return effects;
}

// Maps a material's id to the id of its effect, the middle link of the chain that LookUpMaterial
// follows.
Materials ReadMaterials(const tinyxml2::XMLElement* root) {
    Materials materials;
    const tinyxml2::XMLElement* library = root->FirstChildElement("library_materials");
    if (library == nullptr) return materials;
    for (const tinyxml2::XMLElement* material = library->FirstChildElement("material"); material != nullptr;
         material = material->NextSiblingElement("material")) {
        const char* id = material->Attribute("id");
        const tinyxml2::XMLElement* effect = material->FirstChildElement("instance_effect");
        if (id != nullptr && effect != nullptr) materials[id] = Stripped(effect->Attribute("url"));
    }
    return materials;
}

// What the primitives need from outside their own geometry. ReadSections fills it completely
// before ReadGeometries starts, and from then on it is read through const references.
struct Document {
    UpAxis upAxis = UpAxis::Y;
    Effects effects;
    Materials materials;
    InstanceMaterials instanceMaterials;
    Instances instances;

    // Follows symbol to material id to effect id. A link that is not found passes its name on
    // unchanged, so a primitive that names a material or an effect directly still gets its colour:
    // an unbound symbol "red" with no material "red" ends up at the effect "red". If that fails
    // too, or the symbol is null, the result is a default EffectInfo.
    EffectInfo LookUpMaterial(const char* symbol) const {
        if (symbol == nullptr) return {};
        const auto instance = instanceMaterials.find(symbol);
        const std::string name = instance != instanceMaterials.end() ? instance->second : std::string(symbol);
        const auto material = materials.find(name);
        const std::string effectId = material != materials.end() ? material->second : name;
        const auto effect = effects.find(effectId);
        return effect != effects.end() ? effect->second : EffectInfo{};
    }
};

// Both cases are pure rotations, not mirrorings, so triangles keep their winding and the same
// function serves points and directions. With Z up, (1, 2, 3) becomes (1, 3, -2). The components
// are copied first because v is overwritten in place.
void ToYUp(UpAxis up, float (&v)[3]) {
    const float x = v[0], y = v[1], z = v[2];
    if (up == UpAxis::X) {
        v[0] = -y;
        v[1] = x;
        v[2] = z;
    } else if (up == UpAxis::Z) {
        v[0] = x;
        v[1] = z;
        v[2] = -y;
    }
}

// The parts of one mesh element that its primitives share, looked up by id.
struct Geometry {
    std::unordered_map<std::string, Source> sources;
    // From the id of a vertices element to the id of the source behind its POSITION input.
    std::unordered_map<std::string, std::string> vertices;
    // Per source that a primitive reads positions or normals from: why it is refused, or empty.
    std::unordered_map<std::string, std::string> checkedSources;
};

// Serves value lists and matrices alike; a NaN fails the test just as an infinity does.
template <typename Floats>
bool AllFinite(const Floats& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Why a source cannot give positions or normals, or empty when it can.
std::string SourceProblem(const Source& source, const std::string& id) {
    // Fetch divides by the stride and multiplies indices by it, so it must be at least 1. The
    // upper bound also refuses a source without values, whatever its stride.
    if (source.stride < 1 || static_cast<size_t>(source.stride) > source.values.size()) {
        return vokra::Format("source '%s' has an accessor stride of %d for its %zu values", id.c_str(), source.stride,
                             source.values.size());
    }
    // Tested before finiteness because an out-of-range number was stored as an infinity and would
    // otherwise be reported with the wrong reason.
    if (source.outOfRange) return vokra::Format("source '%s' holds a number past the range of a float", id.c_str());
    if (!AllFinite(source.values)) return vokra::Format("source '%s' holds a number that is not finite", id.c_str());
    return {};
}

// Reads one primitive element into a section in the document's own frame: the instances' matrices
// and the up axis are applied afterwards, to a copy per instance (Place). Only whole triangles are
// read; a value out of range refuses the document, with its reason in problem.
class PrimitiveReader {
public:
    // Keeps references, so all three arguments must outlive the reader. A new reader is made for
    // each primitive element: Read does not reset the input offsets, which would otherwise carry
    // over to the next element.
    PrimitiveReader(const Document& document, Geometry& geometry, std::string& problem)
        : _document(document), _geometry(geometry), _problem(problem) {}

    // The section, or nothing when the element gives no triangle or is refused.
    std::optional<MeshSection> Read(const tinyxml2::XMLElement* primitive) {
        // Must come first: it sets the sources, the offsets and the values per vertex that
        // Triangulate depends on.
        if (!ReadInputs(primitive)) return std::nullopt;
        const EffectInfo effect = _document.LookUpMaterial(primitive->Attribute("material"));
        _section = MeshSection{};
        _section.hasNormals = _normals != nullptr;
        std::copy(effect.color, effect.color + 4, _section.baseColor);
        _section.metallic = 0;
        // Shininess s becomes roughness sqrt(2 / (2 + s)): 0 gives 1 and 30 gives sqrt(2 / 32) =
        // 0.25. The fallback, about 0.30, is what a shininess of 20 would give. For s below -2 the
        // root is NaN, and std::max with 0 as its first argument turns that into 0.
        _section.roughness = effect.hasShininess
                                 ? std::min(1.0f, std::max(0.0f, std::sqrt(2.0f / (2.0f + effect.shininess))))
                                 : std::sqrt(0.09090909f);
        _counter = 0;
        // A false result without a problem, such as a missing <p>, drops just this primitive; with
        // a problem set, the caller gives up the document.
        if (!Triangulate(primitive) || !_problem.empty()) return std::nullopt;
        // A list cut short leaves corners without their normal: the section then has none rather
        // than fewer normals than positions.
        if (_section.normals.size() != _section.positions.size()) {
            _section.normals.clear();
            _section.hasNormals = false;
        }
        if (_section.positions.empty() || _section.indices.empty()) return std::nullopt;
        return std::move(_section);
    }

private:
    // The source of the id when it may give positions or normals; null, with the problem set when
    // it is refused, or without when there is none.
    const Source* CheckedSource(const std::string& id) {
        const auto source = _geometry.sources.find(id);
        if (source == _geometry.sources.end()) return nullptr;
        const auto checked = _geometry.checkedSources.try_emplace(id, SourceProblem(source->second, id)).first;
        if (!checked->second.empty()) {
            _problem = checked->second;
            return nullptr;
        }
        // A pointer into the map is enough, since no source is added or removed while primitives
        // are being read.
        return &source->second;
    }

    // Finds where a vertex's values lie in <p>. Each vertex takes largest offset + 1 consecutive
    // integers: with VERTEX at 0, NORMAL at 1 and TEXCOORD at 2 that is 3, and the normal index of
    // vertex 4 is at 3 * 4 + 1 = 13.
    bool ReadInputs(const tinyxml2::XMLElement* primitive) {
        int largestOffset = 0;
        std::string positionsId;
        std::string normalsId;
        bool sawNormal = false;
        for (const tinyxml2::XMLElement* input = primitive->FirstChildElement("input"); input != nullptr;
             input = input->NextSiblingElement("input")) {
            const int offset = input->IntAttribute("offset", 0);
            if (offset < 0) {
                _problem = vokra::Format("an <input> has the offset %d", offset);
                return false;
            }
            // Counted before the semantic is looked at, because inputs that are not used here
            // still take up room in each vertex's group.
            largestOffset = std::max(largestOffset, offset);
            const char* semantic = input->Attribute("semantic");
            if (semantic == nullptr) continue;
            if (std::strcmp(semantic, "VERTEX") == 0) {
                const std::string source = Stripped(input->Attribute("source"));
                const auto vertices = _geometry.vertices.find(source);
                // VERTEX normally names a vertices element, which leads on to the position source;
                // an id not found there is tried as a source itself.
                positionsId = vertices != _geometry.vertices.end() ? vertices->second : source;
                _vertexOffset = offset;
            } else if (std::strcmp(semantic, "NORMAL") == 0) {
                normalsId = Stripped(input->Attribute("source"));
                _normalOffset = offset;
                sawNormal = true;
            }
        }
        // Widened before the addition, since an offset of INT_MAX plus 1 would overflow an int.
        _valuesPerVertex = int64_t{largestOffset} + 1;
        _positions = CheckedSource(positionsId);
        _positionsId = positionsId;
        if (_positions == nullptr) return false;
        // A normal source that does not exist leaves null and no problem, so the primitive is read
        // without normals. One that exists but is refused sets the problem, and the return below
        // then fails.
        _normals = sawNormal ? CheckedSource(normalsId) : nullptr;
        _normalsId = normalsId;
        return _problem.empty();
    }

    // The list of a <p>, or false with the problem set when a value does not fit 32 bits.
    bool Indices(const tinyxml2::XMLElement* p, std::vector<int>& list) {
        bool outOfRange = false;
        list = ParseInts(p->GetText(), outOfRange);
        if (outOfRange) _problem = "a <p> value does not fit 32 bits";
        return !outOfRange;
    }

    // Turns the three kinds of element into calls of Triangle with vertex numbers, not list
    // positions. False means that a needed child is absent or that a value was refused; running
    // out of indices is not a failure and keeps the triangles read so far.
    bool Triangulate(const tinyxml2::XMLElement* primitive) {
        std::vector<int> list;
        if (Named(primitive, "triangles")) {
            const tinyxml2::XMLElement* p = primitive->FirstChildElement("p");
            if (p == nullptr || !Indices(p, list)) return false;
            // Counts whole vertices; the division drops an incomplete last one. With 2 values per
            // vertex, 13 integers give 6 vertices and so two triangles.
            const int64_t n = static_cast<int64_t>(list.size()) / _valuesPerVertex;
            for (int64_t k = 0; k + 3 <= n; k += 3) {
                if (!Triangle({k, k + 1, k + 2}, list)) return false;
            }
        } else if (Named(primitive, "polylist")) {
            const tinyxml2::XMLElement* vcount = primitive->FirstChildElement("vcount");
            const tinyxml2::XMLElement* p = primitive->FirstChildElement("p");
            if (vcount == nullptr || p == nullptr || !Indices(p, list)) return false;
            // Number of the current polygon's first vertex. It is 64 bits wide so that adding a
            // count near INT_MAX does not wrap.
            int64_t f = 0;
            for (int h : ParseInts(vcount->GetText())) {
                // Fans the polygon around its first vertex: with f = 3 and h = 4 the triangles are
                // (3, 4, 5) and (3, 5, 6), and f moves on to 7. A count below 3 gives no triangle
                // but still moves f.
                for (int64_t j = 0; j + 3 <= h; ++j) {
                    // Past the end of the list every later corner is missing too: stop rather than
                    // look once per missing one (a count from the file could ask for billions).
                    if (!InList(f + j + 2, _vertexOffset, list)) return true;
                    if (!Triangle({f, f + j + 1, f + j + 2}, list)) return false;
                }
                f += h;
            }
        } else {
            // Here each <p> is one polygon of its own, fanned around its vertex 0, so its vertex
            // count comes from the length of its list.
            for (const tinyxml2::XMLElement* p = primitive->FirstChildElement("p"); p != nullptr;
                 p = p->NextSiblingElement("p")) {
                if (!Indices(p, list)) return false;
                const int64_t n = static_cast<int64_t>(list.size()) / _valuesPerVertex;
                for (int64_t k = 2; k < n; ++k) {
                    if (!Triangle({0, k - 1, k}, list)) return false;
                }
            }
        }
        return true;
    }

    // Whether the value at this offset of vertex k exists. The lower bound matters because a
    // negative count in a polylist can move the vertex number below zero.
    bool InList(int64_t k, int64_t offset, const std::vector<int>& list) const {
        const int64_t i = _valuesPerVertex * k + offset;
        return i >= 0 && i < static_cast<int64_t>(list.size());
    }

    // The element of the source at the index, or false with the problem set when there is none.
    bool Fetch(const Source& source, const std::string& id, int index, float (&v)[3]) {
        // Computed in 64 bits, as stride times index can exceed an int. With stride 3, index 2
        // reads values 6, 7 and 8, so the source must hold at least 9.
        const int64_t e = int64_t{source.stride} * index;
        if (index < 0 || e + 2 >= static_cast<int64_t>(source.values.size())) {
            _problem = vokra::Format("a <p> index of %d is past the %zu elements of source '%s'", index,
                                     source.values.size() / static_cast<size_t>(source.stride), id.c_str());
            return false;
        }
        for (int k = 0; k < 3; ++k) v[k] = source.values[static_cast<size_t>(e + k)];
        return true;
    }

    // Appends the triangle of the three vertex numbers when all its corners are in the list; false
    // when it refuses the document.
    bool Triangle(const std::array<int64_t, 3>& corners, const std::vector<int>& list) {
        // All three corners are checked before the first is appended, so a triangle cut off by the
        // end of the list adds nothing instead of leaving one or two stray vertices.
        for (const int64_t k : corners) {
            if (!InList(k, _vertexOffset, list)) return true;
        }
        for (const int64_t k : corners) {
            float p[3];
            if (!Fetch(*_positions, _positionsId, list[static_cast<size_t>(_valuesPerVertex * k + _vertexOffset)], p)) {
                return false;
            }
            _section.positions.insert(_section.positions.end(), p, p + 3);
            // A missing normal index is passed over without failing; Read notices the shorter
            // normals array afterwards and drops the normals of the whole section.
            if (_normals != nullptr && InList(k, _normalOffset, list)) {
                float n[3];
                if (!Fetch(*_normals, _normalsId, list[static_cast<size_t>(_valuesPerVertex * k + _normalOffset)], n)) {
                    return false;
                }
                _section.normals.insert(_section.normals.end(), n, n + 3);
            }
            // Corners are not shared, so each one's index is just its running number: the first
            // triangle is 0, 1, 2 and the second 3, 4, 5.
            _section.indices.push_back(_counter++);
        }
        return true;
    }

    const Document& _document;
    // Not const, because CheckedSource records its findings in checkedSources.
    Geometry& _geometry;
    std::string& _problem;
    const Source* _positions = nullptr;
    const Source* _normals = nullptr;
    // Both ids are kept for the messages of Fetch; the data is reached through the pointers above.
    std::string _positionsId;
    std::string _normalsId;
    int _vertexOffset = 0;
    // Read only when _normals is set, which takes a NORMAL input, and that input has then replaced
    // the -1.
    int _normalOffset = -1;
    // How many integers of a <p> belong to one vertex; at least 1, so it can be divided by.
    int64_t _valuesPerVertex = 1;
    MeshSection _section;
    int _counter = 0;
};

// Parses all sources up front but refuses none of them: a bad number in a source that no primitive
// takes positions or normals from does not cost the document.
Geometry ReadGeometry(const tinyxml2::XMLElement* mesh) {
    Geometry geometry;
    for (const tinyxml2::XMLElement* source = mesh->FirstChildElement("source"); source != nullptr;
         source = source->NextSiblingElement("source")) {
        const char* id = source->Attribute("id");
        if (id == nullptr) continue;
        Source s;
        const tinyxml2::XMLElement* floats = source->FirstChildElement("float_array");
        if (floats != nullptr) s.values = ParseFloats(floats->GetText(), s.outOfRange);
        const tinyxml2::XMLElement* accessor = Path(source, {"technique_common", "accessor"});
        // An accessor without a stride attribute counts as 3, one x, y, z triple per element.
        if (accessor != nullptr) s.stride = accessor->IntAttribute("stride", 3);
        geometry.sources[id] = std::move(s);
    }
    for (const tinyxml2::XMLElement* vertices = mesh->FirstChildElement("vertices"); vertices != nullptr;
         vertices = vertices->NextSiblingElement("vertices")) {
        const char* id = vertices->Attribute("id");
        if (id == nullptr) continue;
        for (const tinyxml2::XMLElement* input = vertices->FirstChildElement("input"); input != nullptr;
             input = input->NextSiblingElement("input")) {
            const char* semantic = input->Attribute("semantic");
            if (semantic != nullptr && std::strcmp(semantic, "POSITION") == 0) {
                geometry.vertices[id] = Stripped(input->Attribute("source"));
            }
        }
    }
    return geometry;
}

// Carries a section from the document's frame into the instance's (when it has a matrix) and then
// to Y up.
void Place(MeshSection& s, const Matrix4* matrix, UpAxis up) {
    // The node matrix comes before the up-axis turn because it is expressed in the document's own
    // frame; swapping the two would apply its translation and rotation along the wrong axes.
    for (size_t i = 0; i + 2 < s.positions.size(); i += 3) {
        float p[3] = {s.positions[i], s.positions[i + 1], s.positions[i + 2]};
        if (matrix != nullptr) {
            const Matrix4& m = *matrix;
            const float x = p[0], y = p[1], z = p[2];
            for (int r = 0; r < 3; ++r) p[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
        }
        ToYUp(up, p);
        std::copy(p, p + 3, s.positions.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (size_t i = 0; i + 2 < s.normals.size(); i += 3) {
        float n[3] = {s.normals[i], s.normals[i + 1], s.normals[i + 2]};
        if (matrix != nullptr) {
            const Matrix4& m = *matrix;
            const float x = n[0], y = n[1], z = n[2];
            // The fourth column is left out, as a translation must not change a direction.
            for (int r = 0; r < 3; ++r) n[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z;
            const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            // A matrix with a scale changes the length, so it is brought back to 1; a zero normal
            // stays zero instead of being divided by 0.
            if (squared > 0) {
                const float length = std::sqrt(squared);
                for (float& c : n) c /= length;
            }
        }
        ToYUp(up, n);
        std::copy(n, n + 3, s.normals.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Every geometry's primitives are read once and then placed once per instance; false, with the
// refusal's reason, when the copies would pass the budget or a value read is out of range.
bool ReadGeometries(const tinyxml2::XMLElement* root, const Document& document, SectionSpending& spending,
                    std::vector<MeshSection>& result, Refusal& refusal) {
    const tinyxml2::XMLElement* library = root->FirstChildElement("library_geometries");
    if (library == nullptr) return true;
    // Marks the refusal as one of size, so that ReadColladaFromFile can report the budget rather
    // than a bad value, and returns false for its callers to pass on.
    const auto overBudget = [&refusal] {
        refusal.overBudget = true;
        refusal.reason = "its instances copy more than the budget";
        return false;
    };
    for (const tinyxml2::XMLElement* geometry = library->FirstChildElement("geometry"); geometry != nullptr;
         geometry = geometry->NextSiblingElement("geometry")) {
        const tinyxml2::XMLElement* mesh = geometry->FirstChildElement("mesh");
        if (mesh == nullptr) continue;
        // Stays null for a geometry that no node instances; it is then placed once, without a
        // matrix.
        const std::vector<Matrix4>* instances = nullptr;
        if (const char* id = geometry->Attribute("id"); id != nullptr) {
            const auto found = document.instances.find(id);
            if (found != document.instances.end()) instances = &found->second;
        }
        Geometry parts = ReadGeometry(mesh);
        std::vector<MeshSection> primitives;
        for (const tinyxml2::XMLElement* child = mesh->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            if (!Named(child, "triangles") && !Named(child, "polylist") && !Named(child, "polygons")) continue;
            std::optional<MeshSection> section = PrimitiveReader(document, parts, refusal.reason).Read(child);
            // Tested before the empty section, because both cases return nothing: a refusal ends
            // the whole read, while a primitive without triangles is merely skipped.
            if (!refusal.reason.empty()) return false;
            if (!section) continue;
            if (!spending.Spend(SectionBytes(*section))) return overBudget();
            primitives.push_back(std::move(*section));
        }
        if (primitives.empty()) continue;
        // The last pass takes the sections themselves; the others place copies, all paid for
        // before the first is made.
        const size_t passes = instances != nullptr ? instances->size() : 1;
        size_t geometryBytes = 0;
        for (const MeshSection& section : primitives) geometryBytes += SectionBytes(section);
        size_t copies = 0;
        // The sections were charged once as they were read, so passes - 1 copies remain: 1 MB of
        // geometry with 100 instances costs another 99 MB. An overflowing product counts as over
        // budget.
        if (__builtin_mul_overflow(passes - 1, geometryBytes, &copies) || !spending.Spend(copies)) return overBudget();
        for (size_t pass = 0; pass < passes; ++pass) {
            const Matrix4* matrix = instances != nullptr ? &(*instances)[pass] : nullptr;
            // Matrix entries may have been out of range in the file, and products of finite ones
            // down the node tree can overflow as well.
            if (matrix != nullptr && !AllFinite(*matrix)) {
                refusal.reason = "a node transform is not finite";
                return false;
            }
            const bool last = pass + 1 == passes;
            for (MeshSection& section : primitives) {
                // Place works on the element just added to the result, so the original stays in
                // the document's frame for the next pass. Moving it before the last pass would
                // leave nothing to copy.
                result.push_back(last ? std::move(section) : section);
                Place(result.back(), matrix, document.upAxis);
                // Checked again after placing, since a finite position times a finite matrix can
                // still pass the range of a float.
                if (!AllFinite(result.back().positions)) {
                    refusal.reason = "a node transform carries a position past the range of a float";
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

// Allows the largest budget and discards the refusal, so the caller cannot tell a refused document
// from one without geometry: both give an empty vector.
std::vector<MeshSection> ReadSections(tinyxml2::XMLDocument& xml) {
    Refusal refusal;
    return ReadSections(xml, vokra_renderer::kSectionBytesCeiling, refusal);
}

std::vector<MeshSection> ReadSections(tinyxml2::XMLDocument& xml, size_t budget, Refusal& refusal) {
    std::vector<MeshSection> result;
    // Cleared first so that a reused Refusal does not carry an old reason, which ReadGeometries
    // would take for a new one after its first primitive.
    refusal = Refusal{};
    const tinyxml2::XMLElement* root = xml.FirstChildElement();
    if (root == nullptr) return result;
    Document document;
    document.upAxis = ReadUpAxis(root);
    document.effects = ReadEffects(root);
    document.materials = ReadMaterials(root);
    if (const tinyxml2::XMLElement* scenes = root->FirstChildElement("library_visual_scenes"); scenes != nullptr) {
        CollectInstanceMaterials(scenes, document.instanceMaterials);
        for (const tinyxml2::XMLElement* scene = scenes->FirstChildElement("visual_scene"); scene != nullptr;
             scene = scene->NextSiblingElement("visual_scene")) {
            // The nodes of all visual scenes go into the same instances map, so a geometry used in
            // two scenes is placed once for each use.
            CollectNodeTransforms(scene, kIdentity, document.instances);
        }
    }
    vokra_renderer::SectionSpending spending(budget);
    // Sections placed before a refusal are dropped with the rest; a partial mesh is not returned.
    if (!ReadGeometries(root, document, spending, result, refusal)) return {};
    return result;
}

}  // namespace collada_reader

namespace vokra_renderer {

// Returns an empty vector on failure after one warning. A well-formed document that merely has no
// geometry also gives an empty vector, but without a warning.
std::vector<MeshSection> ReadColladaFromFile(const char* path) {
    if (path == nullptr) return {};
    try {
        // The core's reader refuses what is not a regular file (a FIFO would block tinyxml2's).
        vokra::Error error;
        const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(path, error);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        // The error is tested first, so bytes from a failed read are not parsed.
        if (!error.IsOK() || document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
            VOKRA_LOG_WARNING("ReadColladaFromFile: failed to read '%s'.", path);
            return {};
        }
        // Scales with the file but stays between 64 MiB and 2 GiB: a file of 200 KiB may make 200
        // MiB of sections, while one of 1 KiB is raised to the floor of 64 MiB.
        const size_t budget = SectionBudget(bytes.size());
        collada_reader::Refusal refusal;
        std::vector<MeshSection> sections = collada_reader::ReadSections(document, budget, refusal);
        // Comes before the test of the reason, since a refusal over budget sets both fields and
        // would otherwise get the general message.
        if (refusal.overBudget) {
            VOKRA_LOG_WARNING("ReadColladaFromFile: '%s' asks for more than %zu bytes of sections, more than its "
                              "%zu bytes can describe.",
                              path, budget, bytes.size());
        } else if (!refusal.reason.empty()) {
            VOKRA_LOG_WARNING("ReadColladaFromFile: failed to read '%s': %s.", path, refusal.reason.c_str());
        }
        return sections;
    } catch (const std::exception&) {
        // Only exhausted memory gets here: tinyxml2 raises nothing of its own.
        VOKRA_LOG_WARNING("ReadColladaFromFile: failed to read '%s'.", path);
        return {};
    }
}

}  // namespace vokra_renderer
