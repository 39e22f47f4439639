/*
 * Turns OBJ, STL, PLY and OFF content into a ModelData that holds one triangle mesh. For each
 * format the file and the bytes entry points end in one shared parser, and both return at once
 * when the error passed in is already set. Parsers gather coordinates and connectivity in local
 * arrays, check them and install the mesh last; OBJ differs in installing the coordinates first
 * and checking the connectivity in place. PLY and OFF faces are cut by FaceCutter, which needs
 * indices that are already range-checked. STL and PLY nodes are then welded by position, while OBJ
 * and OFF keep the node numbering of their source.
 */
#include "vokra_core/model/model_utils_meshio.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "mesh_text.h"
#include "ply_reader.h"
#include "polygon_triangulation.h"
#include "vokra_core/model/obj_import.h"
#include "vokra_core/model/position_weld.h"
#include "vokra_core/model/stl_decoder.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra::model {

namespace {

using detail::NextWord;
using detail::ParseMeshDouble;
using detail::ParseMeshInt;

// The model holding nothing but a triangle mesh over the given arrays.
void ReplaceWithTriangleMesh(ModelData& model, DynamicArray<float>&& coordinates, DynamicArray<int32_t>&& connectivity) {
    // The reset has to come before emplace, or it would wipe the new mesh again.
    model = ModelData();
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 3;
    mesh.coordinates = std::move(coordinates);
    mesh.connectivity = std::move(connectivity);
}

// The qualified name is needed: inside this unnamed namespace a plain AllFinite would find this
// one-argument overload and hide the pointer-and-size one outside.
bool AllFinite(const DynamicArray<float>& values) { return model::AllFinite(values.data(), values.size()); }

// Merges nodes at identical positions (numbered in order of first appearance) and drops the
// triangles that collapse.
void WeldDuplicateVertices(DynamicArray<float>& coordinates, DynamicArray<int32_t>& connectivity) {
    // Two maps link the numberings: newIndex leads from an old node to its welded node, and
    // firstNode from a welded node back to the old node whose position it takes. Both are sized
    // for the worst case, in which no two nodes coincide.
    const size_t nodeCount = coordinates.size() / 3;
    DynamicArray<int32_t> newIndex;
    newIndex.resize(nodeCount);
    DynamicArray<int32_t> firstNode;
    firstNode.resize(nodeCount);
    const size_t vertexCount = WeldPositions(coordinates.data(), nodeCount, newIndex.data(), firstNode.data());
    DynamicArray<float> welded;
    welded.reserve(3 * vertexCount);
    // Only the first vertexCount entries of firstNode are read; the rest carry no welded node.
    for (size_t v = 0; v < vertexCount; ++v) {
        const float* position = coordinates.data() + 3 * static_cast<size_t>(firstNode[v]);
        for (int axis = 0; axis < 3; ++axis) welded.push_back(position[axis]);
    }
    DynamicArray<int32_t> triangles;
    triangles.reserve(connectivity.size() - connectivity.size() % 3);
    // Stops before an incomplete last triple, which matches the reserve above. The lookups below
    // do no range check, so indices must be valid on entry: PLY tests them beforehand, and STL
    // numbers its corners itself.
    for (size_t i = 0; i + 3 <= connectivity.size(); i += 3) {
        const int32_t a = newIndex[static_cast<size_t>(connectivity[i])];
        const int32_t b = newIndex[static_cast<size_t>(connectivity[i + 1])];
        const int32_t c = newIndex[static_cast<size_t>(connectivity[i + 2])];
        // Example: corners 4, 5, 6 that map to 0, 1, 0 give a == c, so the triangle has no area
        // left and is skipped. Its nodes stay in the coordinates even if no other triangle uses
        // them.
        if (a == b || b == c || a == c) continue;
        triangles.push_back(a);
        triangles.push_back(b);
        triangles.push_back(c);
    }
    coordinates = std::move(welded);
    connectivity = std::move(triangles);
}

// Cuts faces into triangles of node indices: a convex face by the fan the formats have always
// been given, any other by ear clipping, so that the triangles tile it.
class FaceCutter {
public:
    // Keeps a reference, so the coordinates must outlive the cutter and must not be moved from
    // while faces are still being appended.
    explicit FaceCutter(const DynamicArray<float>& coordinates) : _coordinates(coordinates) {}

    // False when the face cannot be cut in the time its size allows.
    bool Append(const int32_t* face, size_t cornerCount, DynamicArray<int32_t>& connectivity) {
        // Copies the corner positions side by side, so that triangulation works on corner numbers
        // 0 to cornerCount - 1 and never sees node indices. Each face index must already be in
        // range, as it is used here to read the coordinates unchecked.
        _positions.clear();
        for (size_t k = 0; k < cornerCount; ++k) {
            const float* position = _coordinates.data() + 3 * static_cast<size_t>(face[k]);
            _positions.insert(_positions.end(), position, position + 3);
        }
        _triangles.clear();
        // Returning here leaves connectivity as it was, since nothing of this face has been added
        // yet.
        if (!detail::TriangulateFace(_positions, _points, _triangles)) return false;
        // Translates corner numbers back to nodes: for the face 7, 2, 9, 4 a triangle 0, 2, 3
        // becomes 7, 9, 4.
        for (const uint32_t corner : _triangles) connectivity.push_back(face[corner]);
        return true;
    }

private:
    const DynamicArray<float>& _coordinates;
    // Scratch space, cleared or passed on anew for each face and kept as members so that its
    // storage can be reused.
    std::vector<float> _positions;
    std::vector<detail::PlanePoint> _points;
    std::vector<uint32_t> _triangles;
};

// ---- OBJ ----

void ModelDataFromObj(ModelData& model, const ObjContents& obj, Error& error) {
    const std::vector<tinyobj::real_t>& vertices = obj.attrib.vertices;
    if (vertices.empty()) {
        VOKRA_SET_ERROR(error, "OBJ mesh contains no vertices.");
        return;
    }
    if (vertices.size() % 3 != 0) {
        VOKRA_SET_ERROR(error, "OBJ vertex array size must be a multiple of 3.");
        return;
    }
    DynamicArray<float> coordinates;
    coordinates.reserve(vertices.size());
    for (double value : vertices) coordinates.push_back(static_cast<float>(value));
    // From here on the model's old content is gone, so an error found in the faces leaves the new
    // coordinates in the model. Callers have to go by error, not by the model's state.
    ReplaceWithTriangleMesh(model, std::move(coordinates), DynamicArray<int32_t>());

    DynamicArray<int32_t>& connectivity = model.mesh->connectivity;
    size_t corners = 0;
    // Sums the corners of all shapes first so that the connectivity, which joins the shapes into
    // one mesh, is reserved once.
    for (const tinyobj::shape_t& shape : obj.shapes) corners += shape.mesh.indices.size();
    connectivity.reserve(corners);
    const int64_t nodeCount = static_cast<int64_t>(vertices.size() / 3);
    for (const tinyobj::shape_t& shape : obj.shapes) {
        for (const tinyobj::index_t& corner : shape.mesh.indices) {
            // A bad index does not end the loops; the test of error behind them does. Negative
            // values are tested on their own because the index is signed.
            if (corner.vertex_index < 0 || corner.vertex_index >= nodeCount) {
                VOKRA_SET_ERROR(error, "OBJ face references an out-of-range vertex index.");
            }
            connectivity.push_back(corner.vertex_index);
        }
    }
    if (!error.IsOK()) return;
    // Both tests look at the total over all shapes, so a shape without faces is accepted as long
    // as another one has some.
    if (connectivity.empty()) {
        VOKRA_SET_ERROR(error, "OBJ mesh contains no faces.");
    } else if (connectivity.size() % 3 != 0) {
        VOKRA_SET_ERROR(error, "OBJ mesh faces did not triangulate to triangles.");
    }
}

// No material reader is given, so a material library the file names is never opened: model
// import takes no materials, and a path from the file is not followed.
void LoadObjText(ModelData& model, std::string_view text, const char* failure, Error& error) {
    // The failure text is used for a parse refusal only; the other refusals have fixed messages
    // that are the same for files and bytes.
    ObjContents obj;
    std::string reason;
    switch (ReadObjText(text, nullptr, obj, reason)) {
        case ObjRefusal::None: ModelDataFromObj(model, obj, error); return;
        case ObjRefusal::Parse: error.SetFirstError(failure, __FILE__, __LINE__); return;
        case ObjRefusal::Triangulation:
            VOKRA_SET_ERROR(error, "OBJ face has more corners than can be triangulated in the time its size allows.");
            return;
        case ObjRefusal::NonFinite: VOKRA_SET_ERROR(error, "OBJ mesh contains a non-finite coordinate."); return;
        case ObjRefusal::VertexIndex: VOKRA_SET_ERROR(error, "OBJ face references an out-of-range vertex index."); return;
    }
}

// ---- STL ----

bool IsStlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Takes the decoded file as model import always has: every vertex line of a text file counts
// wherever it stands, and the rest of the grammar is not asked for.
struct StlCorners {
    // Refers to the caller's error, which is how ParseStl learns after decoding that one of these
    // methods refused something.
    Error& error;
    DynamicArray<float> coordinates;
    DynamicArray<int32_t> connectivity;

    bool BinaryTriangles(uint32_t count) {
        if (count == 0) {
            VOKRA_SET_ERROR(error, "STL mesh contains no triangles.");
            return false;
        }
        // A triangle takes nine floats and three indices. Widening before multiplying matters:
        // 500,000,000 triangles need 4,500,000,000 floats, more than 32 bits can count.
        coordinates.reserve(static_cast<size_t>(count) * 9);
        connectivity.reserve(static_cast<size_t>(count) * 3);
        return true;
    }
    void Corner(const float (&position)[3]) {
        for (float value : position) coordinates.push_back(value);
        // The size before the push is the new corner's number, so corners run 0, 1, 2, ... and
        // share no node until WeldDuplicateVertices merges equal positions.
        connectivity.push_back(static_cast<int32_t>(connectivity.size()));
    }
    void Solid() {}
    // Leaves error untouched, so a reported grammar problem alone does not make the import fail.
    bool Problem(StlTextProblem, int) { return true; }
    bool Vertex(const StlVertexLine& vertex) {
        for (const std::string_view word : vertex.coordinates) {
            double value = 0.0;
            // A word that fails to parse may leave one or two floats of this vertex behind without
            // an index. ParseStl returns on the error before it uses the arrays.
            if (!ParseMeshDouble(word, value)) {
                VOKRA_SET_ERROR(error, "Malformed vertex in ASCII STL.");
                return false;
            }
            coordinates.push_back(static_cast<float>(value));
        }
        connectivity.push_back(static_cast<int32_t>(connectivity.size()));
        return true;
    }
};

// Accepts the lower-case word "solid" after optional blanks, and only as a whole word: "solid" and
// "  solid part" pass, "solids" does not. As start never exceeds the size, the subtraction cannot
// wrap.
bool LooksLikeAsciiStl(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && IsStlSpace(text[start])) ++start;
    if (text.size() - start < 5 || text.substr(start, 5) != "solid") return false;
    return start + 5 == text.size() || IsStlSpace(text[start + 5]);
}

void ParseStl(ModelData& model, const char* data, size_t size, Error& error) {
    // The binary test comes first and settles the matter, so binary data is never asked for the
    // opening word, and only other data has to look like text.
    const bool binary = IsBinaryStl(data, size);
    if (!binary && !LooksLikeAsciiStl(std::string_view(data, size))) {
        VOKRA_SET_ERROR(error, "Data does not appear to be a valid STL file.");
        return;
    }
    StlCorners corners{error, {}, {}};
    DecodeStl(data, size, corners);
    if (!error.IsOK()) return;
    // The two count tests apply to text, where corners come line by line and may end inside a
    // triangle. For binary data BinaryTriangles refuses a count of zero.
    if (!binary && corners.connectivity.empty()) {
        VOKRA_SET_ERROR(error, "STL mesh contains no vertices.");
        return;
    }
    if (!binary && corners.connectivity.size() % 3 != 0) {
        VOKRA_SET_ERROR(error, "ASCII STL vertex count is not a multiple of 3 (triangles).");
        return;
    }
    // Has to precede welding, which looks for identical positions: a NaN compares unequal even to
    // itself.
    if (!AllFinite(corners.coordinates)) {
        VOKRA_SET_ERROR(error, "STL mesh contains a non-finite coordinate.");
        return;
    }
    WeldDuplicateVertices(corners.coordinates, corners.connectivity);
    ReplaceWithTriangleMesh(model, std::move(corners.coordinates), std::move(corners.connectivity));
}

// ---- PLY ----

void ModelDataFromPly(ModelData& model, const detail::PlyMesh& ply, Error& error) {
    // Both tests may set the error; the single check after them ends the function for either.
    if (ply.positions.empty()) VOKRA_SET_ERROR(error, "PLY mesh contains no vertices.");
    if (ply.faceSizes.empty()) VOKRA_SET_ERROR(error, "PLY mesh contains no faces.");
    if (!error.IsOK()) return;
    DynamicArray<float> coordinates;
    coordinates.reserve(ply.positions.size());
    for (double value : ply.positions) coordinates.push_back(static_cast<float>(value));
    // Tests the narrowed values, because a double such as 1e39 is finite but lies beyond the float
    // range.
    if (!AllFinite(coordinates)) {
        VOKRA_SET_ERROR(error, "PLY mesh contains a non-finite coordinate.");
        return;
    }
    const int64_t nodeCount = static_cast<int64_t>(ply.positions.size() / 3);
    DynamicArray<int32_t> connectivity;
    FaceCutter cutter(coordinates);
    // Walks one flat array in which the faces follow each other. With face sizes 3 and 4 the
    // second face starts at entry 3 and a third at entry 7.
    const int32_t* face = ply.faceIndices.data();
    for (uint32_t faceSize : ply.faceSizes) {
        if (faceSize < 3) {
            VOKRA_SET_ERROR(error, "PLY face has fewer than 3 vertices.");
            return;
        }
        for (uint32_t i = 0; i < faceSize; ++i) {
            // Must run before the cut, since FaceCutter reads coordinates by these indices without
            // a check.
            if (face[i] < 0 || face[i] >= nodeCount) {
                VOKRA_SET_ERROR(error, "PLY face references an out-of-range vertex index.");
                return;
            }
        }
        if (!cutter.Append(face, faceSize, connectivity)) {
            VOKRA_SET_ERROR(error, "PLY face has more corners than can be triangulated in the time its size allows.");
            return;
        }
        face += faceSize;
    }
    // Welding renumbers the nodes, so it has to wait until the last face is cut: the faces and the
    // cutter use the file's numbering.
    WeldDuplicateVertices(coordinates, connectivity);
    ReplaceWithTriangleMesh(model, std::move(coordinates), std::move(connectivity));
}

void LoadPly(ModelData& model, Span<const char> bytes, const char* logFormat, const char* failure, Error& error) {
    std::string reason;
    // An exception thrown while reading or converting, such as a failed allocation, ends in the
    // same log line and failure text as a refusal by ReadPly. Errors that ModelDataFromPly sets
    // return before that and keep their own message.
    try {
        detail::PlyMesh ply;
        if (detail::ReadPly(bytes, ply, reason)) {
            ModelDataFromPly(model, ply, error);
            return;
        }
    } catch (const std::exception& exception) {
        reason = exception.what();
    }
    // The format must hold exactly one %s, which takes the reason.
    VOKRA_LOG_WARNING(logFormat, reason.c_str());
    error.SetFirstError(failure, __FILE__, __LINE__);
}

// ---- OFF ----

// OFF text as one stream of words: line ends carry no meaning, except that a line whose first
// character other than blank, tab and CR is '#' is a comment, passed over whole, and that what
// follows a word on its own line can be asked for.
class OffWords {
public:
    explicit OffWords(std::string_view text) : _text(text) {}

    // The next word; empty at the end of the text.
    std::string_view Next() {
        // The flag _lineStart is true only until the first character of a line has been looked at;
        // each newline sets it again.
        while (_position < _text.size()) {
            const char c = _text[_position];
            if (c == '\n') {
                ++_position;
                _lineStart = true;
                continue;
            }
            if (_lineStart) {
                // Cleared before looking ahead, so the test for '#' is made once per line. A '#'
                // behind a word is therefore ordinary text and not a comment.
                _lineStart = false;
                size_t first = _position;
                while (first < _text.size() && (_text[first] == ' ' || _text[first] == '\t' || _text[first] == '\r')) ++first;
                if (first < _text.size() && _text[first] == '#') {
                    const size_t end = _text.find('\n', first);
                    // Stops on the newline instead of behind it, so that the next turn sets
                    // _lineStart and a second comment line in a row is recognised too.
                    _position = end == std::string_view::npos ? _text.size() : end;
                    continue;
                }
            }
            if (detail::IsMeshTextSpace(c)) {
                ++_position;
                continue;
            }
            return NextWord(_text, _position);
        }
        return {};
    }

    // Whether the line of the word read last holds nothing after it.
    bool LineEndsHere() const {
        // Looks ahead without moving _position, so the next call of Next is not affected.
        for (size_t p = _position; p < _text.size() && _text[p] != '\n'; ++p) {
            if (!detail::IsMeshTextSpace(_text[p])) return false;
        }
        return true;
    }

private:
    std::string_view _text;
    size_t _position = 0;
    bool _lineStart = true;
};

// The keyword, when there is one, and the three counts.
bool ParseOffHeader(OffWords& words, int64_t& vertexCount, int64_t& faceCount, Error& error) {
    const std::string_view first = words.Next();
    if (first.empty()) {
        VOKRA_SET_ERROR(error, "OFF data is empty.");
        return false;
    }
    int64_t counts[3] = {};
    // Without the keyword the first word is already the first count, so the loop below starts at
    // 1: "OFF 8 6 12" and "8 6 12" give the same counts. A word such as "COFF" is neither the
    // keyword nor a number and is refused.
    const bool keyword = first == "OFF";
    if (!keyword && !ParseMeshInt(first, counts[0])) {
        VOKRA_SET_ERROR(error, "Unsupported OFF variant (only plain OFF is supported).");
        return false;
    }
    for (int i = keyword ? 0 : 1; i < 3; ++i) {
        if (!ParseMeshInt(words.Next(), counts[i])) {
            VOKRA_SET_ERROR(error, "OFF header is malformed.");
            return false;
        }
    }
    // The third count has to parse but is not handed back.
    vertexCount = counts[0];
    faceCount = counts[1];
    if (vertexCount < 1 || faceCount < 1) {
        VOKRA_SET_ERROR(error, "OFF mesh has no vertices or no faces.");
        return false;
    }
    return true;
}

// Counts come from the file: arrays grow with what is actually read, never to a claimed size.
void ParseOff(ModelData& model, const char* data, size_t size, Error& error) {
    OffWords words(std::string_view(data, size));
    int64_t vertexCount = 0;
    int64_t faceCount = 0;
    if (!ParseOffHeader(words, vertexCount, faceCount, error)) return;
    DynamicArray<float> coordinates;
    // Counted per vertex: three times a count near the largest integer would overflow.
    for (int64_t i = 0; i < vertexCount; ++i) {
        // A vertex is read whole before it is stored, so coordinates only ever hold complete
        // triples.
        double position[3] = {};
        for (double& value : position) {
            if (!ParseMeshDouble(words.Next(), value)) {
                VOKRA_SET_ERROR(error, "OFF vertex data is malformed.");
                return;
            }
        }
        for (double value : position) coordinates.push_back(static_cast<float>(value));
    }
    DynamicArray<int32_t> connectivity;
    DynamicArray<int32_t> face;
    // Created once all vertices are in, so the coordinates no longer change while faces are cut.
    FaceCutter cutter(coordinates);
    for (int64_t f = 0; f < faceCount; ++f) {
        int64_t cornerCount = 0;
        if (!ParseMeshInt(words.Next(), cornerCount)) {
            VOKRA_SET_ERROR(error, "OFF face data is malformed.");
            return;
        }
        if (cornerCount < 3) {
            VOKRA_SET_ERROR(error, "OFF face has fewer than 3 vertices.");
            return;
        }
        face.clear();
        for (int64_t k = 0; k < cornerCount; ++k) {
            int64_t index = 0;
            if (!ParseMeshInt(words.Next(), index)) {
                VOKRA_SET_ERROR(error, "OFF face index is malformed.");
                return;
            }
            // All vertexCount vertices have been stored by now, so this range test also covers the
            // reads that FaceCutter makes.
            if (index < 0 || index >= vertexCount) {
                VOKRA_SET_ERROR(error, "OFF face references an out-of-range vertex index.");
                return;
            }
            face.push_back(static_cast<int32_t>(index));
        }
        // Values after a face's indices on its line are colours: read as the next face, they
        // would make faces of the wrong corners.
        if (!words.LineEndsHere()) {
            VOKRA_SET_ERROR(error, "OFF face has more values than its vertex indices (colours are not read).");
            return;
        }
        if (!cutter.Append(face.data(), face.size(), connectivity)) {
            VOKRA_SET_ERROR(error, "OFF face has more corners than can be triangulated in the time its size allows.");
            return;
        }
    }
    // No welding takes place here: nodes keep the order of the text, and repeated positions stay
    // separate nodes.
    ReplaceWithTriangleMesh(model, std::move(coordinates), std::move(connectivity));
}

}  // namespace

void LoadObjFromFile(ModelData& model, std::string_view path, Error& error) {
    if (!error.IsOK()) return;
    // A separate error keeps the reader's own message from the caller, who gets the fixed text
    // below.
    Error readError;
    const std::string text = ReadFileString(std::filesystem::path(path), readError);
    if (!readError.IsOK()) {
        VOKRA_SET_ERROR(error, "Failed to read OBJ file.");
        return;
    }
    LoadObjText(model, text, "Failed to read OBJ file.", error);
}

void LoadObjFromBytes(ModelData& model, Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return;
    LoadObjText(model, std::string_view(bytes.data, bytes.size), "Failed to parse OBJ data.", error);
}

void LoadStlFromFile(ModelData& model, std::string_view path, Error& error) {
    if (!error.IsOK()) return;
    // Unlike OBJ and PLY, the reader gets the caller's error directly, so its message is what the
    // caller sees.
    const DynamicArray<char> bytes = ReadFileBytes(std::filesystem::path(path), error);
    if (error.IsOK()) ParseStl(model, bytes.data(), bytes.size(), error);
}

void LoadStlFromBytes(ModelData& model, Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return;
    ParseStl(model, bytes.data, bytes.size, error);
}

void LoadPlyFromFile(ModelData& model, std::string_view path, Error& error) {
    if (!error.IsOK()) return;
    Error readError;
    const DynamicArray<char> bytes = ReadFileBytes(std::filesystem::path(path), readError);
    if (!readError.IsOK()) {
        // The detailed reason goes to the log only, while the caller's error gets a fixed text.
        VOKRA_LOG_WARNING("Failed to read PLY file: %s\n", readError.message);
        VOKRA_SET_ERROR(error, "Failed to read PLY file.");
        return;
    }
    LoadPly(model, Span<const char>(bytes.data(), bytes.size()), "Failed to read PLY file: %s\n",
            "Failed to read PLY file.", error);
}

void LoadPlyFromBytes(ModelData& model, Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return;
    LoadPly(model, bytes, "Failed to parse PLY data: %s\n", "Failed to parse PLY data.", error);
}

void LoadOffFromFile(ModelData& model, std::string_view path, Error& error) {
    if (!error.IsOK()) return;
    const DynamicArray<char> bytes = ReadFileBytes(std::filesystem::path(path), error);
    // The parser runs only after a successful read, so a failed one is not reported as empty OFF
    // data.
    if (error.IsOK()) ParseOff(model, bytes.data(), bytes.size(), error);
}

void LoadOffFromBytes(ModelData& model, Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return;
    ParseOff(model, bytes.data, bytes.size, error);
}

}  // namespace vokra::model
