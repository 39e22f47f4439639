#include "vokra_renderer/stl_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "obj_stl_bytes.h"
#include "vokra_core/model/stl_decoder.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra_renderer {

namespace {

struct StlData {
    std::vector<float> coordinates;
    std::vector<int> triangles;
    int solidCount = 0;
    std::string error;
};

// Merges corners whose coordinates compare equal (so 0 and -0 are one vertex, and a NaN corner
// is always a vertex of its own).
class VertexMerger {
public:
    explicit VertexMerger(StlData& data) : _data(data) {}

    // How many corners are expected, so the table is sized once.
    void Reserve(size_t corners) { _index.reserve(corners); }

    void Add(const float (&p)[3]) {
        const bool hasNaN = std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]);
        Key key;
        for (int k = 0; k < 3; ++k) {
            const float c = p[k] == 0.0f ? 0.0f : p[k];
            std::memcpy(&key.bits[k], &c, 4);
        }
        const int next = static_cast<int>(_data.coordinates.size() / 3);
        if (!hasNaN) {
            const auto [it, inserted] = _index.emplace(key, next);
            if (!inserted) {
                _data.triangles.push_back(it->second);
                return;
            }
        }
        _data.coordinates.insert(_data.coordinates.end(), {p[0], p[1], p[2]});
        _data.triangles.push_back(next);
    }

private:
    struct Key {
        uint32_t bits[3];
        bool operator==(const Key& o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            uint64_t h = 1469598103934665603ull;
            for (uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
            return static_cast<size_t>(h);
        }
    };

    StlData& _data;
    std::unordered_map<Key, int, KeyHash> _index;
};

bool ParseFloat(std::string_view word, float& value) {
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

const char* ProblemText(vokra::model::StlTextProblem problem) {
    using vokra::model::StlTextProblem;
    switch (problem) {
        case StlTextProblem::ExpectedSolid: return "expected 'solid'";
        case StlTextProblem::FacetInsideFacet: return "'facet' inside a facet";
        case StlTextProblem::VertexOutsideFacet: return "'vertex' outside a facet of three corners";
        case StlTextProblem::VertexNeedsThreeCoordinates: return "'vertex' needs three coordinates";
        case StlTextProblem::FacetWithoutThreeCorners: return "facet without three corners";
        case StlTextProblem::EndsolidInsideFacet: return "'endsolid' inside a facet";
        case StlTextProblem::UnexpectedKeyword: return "unexpected keyword";
        case StlTextProblem::EndsInsideFacet: return "file ends inside a facet";
    }
    return "unexpected keyword";
}

// Takes the decoded file as this reader always has: every corner merged as it comes, the text
// held to the grammar, a NaN kept as a vertex of its own.
struct StlCollector {
    StlData& data;
    VertexMerger merger{data};

    bool BinaryTriangles(uint32_t count) {
        data.solidCount = 1;
        data.coordinates.reserve(size_t{count} * 3);
        data.triangles.reserve(size_t{count} * 3);
        merger.Reserve(size_t{count} * 3);
        return true;
    }
    void Corner(const float (&p)[3]) { merger.Add(p); }
    void Solid() { ++data.solidCount; }
    bool Problem(vokra::model::StlTextProblem problem, int line) {
        data.error = vokra::Format("%s in line %d", ProblemText(problem), line);
        return false;
    }
    bool Vertex(const vokra::model::StlVertexLine& vertex) {
        float p[3];
        for (int k = 0; k < 3; ++k) {
            if (!ParseFloat(vertex.coordinates[k], p[k])) {
                data.error = vokra::Format("bad coordinate in line %d", vertex.line);
                return false;
            }
        }
        merger.Add(p);
        return true;
    }
};

StlData ReadStl(const char* bytes, size_t size) {
    StlData data;
    StlCollector collector{data};
    vokra::model::DecodeStl(bytes, size, collector);
    return data;
}

}  // namespace

std::vector<MeshSection> ReadStlBytes(const char* bytes, size_t size, const char* path) {
    StlData data;
    try {
        data = ReadStl(bytes, size);
    } catch (const std::exception& e) {
        data.error = e.what();
    }
    if (!data.error.empty()) {
        VOKRA_LOG_WARNING("ReadStlFromFile: failed to read '%s': %s", path, data.error.c_str());
        return {};
    }
    if (data.solidCount > 1) {
        VOKRA_LOG_WARNING("ReadStlFromFile: '%s' has multiple solids; unsupported.", path);
        return {};
    }
    if (data.coordinates.empty() || data.triangles.empty()) return {};
    std::vector<MeshSection> sections(1);
    sections[0].positions = std::move(data.coordinates);
    sections[0].indices = std::move(data.triangles);
    return sections;
}

std::vector<MeshSection> ReadStlFromFile(const char* path) {
    if (path == nullptr) return {};
    vokra::Error error;
    vokra::DynamicArray<char> bytes;
    try {
        bytes = vokra::ReadFileBytes(path, error);
    } catch (const std::exception& e) {
        VOKRA_LOG_WARNING("ReadStlFromFile: failed to read '%s': %s", path, e.what());
        return {};
    }
    if (!error.IsOK()) {
        VOKRA_LOG_WARNING("ReadStlFromFile: failed to read '%s': %s", path, error.message);
        return {};
    }
    return ReadStlBytes(bytes.data(), bytes.size(), path);
}

}  // namespace vokra_renderer
