#pragma once

// The parts of the COLLADA document walk, for collada_reader.cpp and its tests.

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace collada_reader {

// Why a document is refused: its instances would copy its geometry into more than the budget's
// bytes of sections, or a value it reads is out of range or not finite.
struct Refusal {
    bool overBudget = false;
    std::string reason;  // empty: not refused
};

// The sections of a parsed document, or none with the refusal's reason set.
std::vector<vokra_renderer::MeshSection> ReadSections(tinyxml2::XMLDocument& document, size_t budget, Refusal& refusal);

}  // namespace collada_reader

namespace collada_reader::details {

// Row-major, applied to column vectors: the translation is the last column.
using Matrix4 = std::array<float, 16>;

inline constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct EffectInfo {
    float color[4] = {0.6f, 0.6f, 0.6f, 1.0f};
    float shininess = 0.0f;
    bool hasShininess = false;
};

struct Source {
    std::vector<float> values;
    int stride = 3;
    // A number of the float array past the range of a float (read as an infinity).
    bool outOfRange = false;
};

using InstanceMaterials = std::unordered_map<std::string, std::string>;
using Instances = std::unordered_map<std::string, std::vector<Matrix4>>;

// Numbers in the text, read locale-independently; a character that starts no number is skipped.
// A number past the type's range is read as its largest value (an infinity for floats), and
// outOfRange tells that one was.
std::vector<float> ParseFloats(const char* text, bool& outOfRange);
std::vector<int> ParseInts(const char* text, bool& outOfRange);
std::vector<float> ParseFloats(const char* text);
std::vector<int> ParseInts(const char* text);

Matrix4 Multiply(const Matrix4& a, const Matrix4& b);

// Every instance_material below the element, symbol to its target without a leading '#'.
void CollectInstanceMaterials(const tinyxml2::XMLElement* element, InstanceMaterials& instanceMaterials);
// The world matrix of every instance_geometry under the element's nodes, by geometry id.
void CollectNodeTransforms(const tinyxml2::XMLElement* element, const Matrix4& parent, Instances& instances);
// A matrix, translate, scale or rotate element as a matrix; anything else is the identity.
Matrix4 ParseTransformElement(const tinyxml2::XMLElement* element);

}  // namespace collada_reader::details
