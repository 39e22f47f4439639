/*
 * Turns an STL file into at most one mesh section with shared vertices. ReadStlFromFile loads the
 * bytes and ReadStlBytes has them decoded; the decoder reports to a StlCollector, which appends
 * corners to a StlData. Only after the whole input has decoded without error and proved finite are
 * the corners welded and moved into the section. Failures are logged as warnings and give an empty
 * result.
 */
#include "vokra_renderer/stl_reader.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "obj_stl_bytes.h"
#include "vokra_core/model/position_weld.h"
#include "vokra_core/model/stl_decoder.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra_renderer {

namespace {

// Until WeldCorners runs, coordinates holds three floats per corner and triangles is empty;
// afterwards it holds three per vertex, with one index per corner. A non-empty error means the
// other fields must not be used.
struct StlData {
    std::vector<float> coordinates;
    std::vector<int> triangles;
    int solidCount = 0;
    std::string error;
};

// The whole word must be a number: "1.5x" stops at the 'x' and is refused, as is a value out of
// float range. from_chars accepts "nan" and "inf", which is why ReadStl checks for finite values
// later.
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

// Takes the decoded file as this reader always has, the text held to the grammar; the corners
// are kept in file order and welded once the whole file is read.
struct StlCollector {
    StlData& data;

    bool BinaryTriangles(uint32_t count) {
        // A binary file counts as one solid, so it passes the check for multiple solids.
        data.solidCount = 1;
        // Nine floats per triangle, widened before multiplying: 500,000,000 triangles need
        // 4,500,000,000 floats, more than 32 bits can count.
        data.coordinates.reserve(size_t{count} * 9);
        return true;
    }
    void Corner(const float (&p)[3]) { data.coordinates.insert(data.coordinates.end(), {p[0], p[1], p[2]}); }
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
        // Added only once all three words have parsed, so coordinates always grows by whole
        // corners.
        Corner(p);
        return true;
    }
};

// Corners whose coordinates compare equal become one vertex (so 0 and -0 are one).
void WeldCorners(StlData& data) {
    const size_t corners = data.coordinates.size() / 3;
    data.triangles.resize(corners);
    std::vector<int32_t> firstCorner(corners);
    const size_t vertices =
        vokra::model::WeldPositions(data.coordinates.data(), corners, data.triangles.data(), firstCorner.data());
    // Compacts in place, which needs firstCorner to rise with v, so that no write lands on a
    // corner still to be read. For corners A B A C the first corners are 0, 1 and 3: vertex 2
    // copies floats 9 to 11 down to 6 to 8, and the resize then keeps 9 floats.
    for (size_t v = 0; v < vertices; ++v) {
        const size_t from = 3 * static_cast<size_t>(firstCorner[v]);
        for (size_t k = 0; k < 3; ++k) data.coordinates[3 * v + k] = data.coordinates[from + k];
    }
    data.coordinates.resize(3 * vertices);
}

StlData ReadStl(const char* bytes, size_t size) {
    StlData data;
    StlCollector collector{data};
    vokra::model::DecodeStl(bytes, size, collector);
    if (!data.error.empty()) return data;
    // A NaN or infinite corner has no place to be drawn; model import refuses such files too.
    if (!vokra::model::AllFinite(data.coordinates.data(), data.coordinates.size())) {
        data.error = "a vertex coordinate is not finite";
        return data;
    }
    WeldCorners(data);
    return data;
}

}  // namespace

std::vector<MeshSection> ReadStlBytes(const char* bytes, size_t size, const char* path) {
    StlData data;
    try {
        // An exception, such as a failed allocation while corners are collected, ends up in the
        // same error text as a grammar problem and is logged below.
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
    // A file without triangles gives an empty result with no warning.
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
    // Reading can fail by exception or through the error object; both are logged and return before
    // the bytes are used.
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
