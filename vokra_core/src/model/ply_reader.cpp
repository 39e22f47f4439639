/*
 * Reads a PLY mesh, in text or in binary of either byte order, into vertex positions, face sizes
 * and one flat list of face indices. The header is parsed first into elements and their
 * properties, and the few properties the mesh needs are then marked with a target. The body has no
 * table of offsets, so elements, entries and properties must be read strictly in header order,
 * including those whose values are dropped. One reader carries the position through the whole
 * body, and the first failure stops the work with a message in `error`.
 */
#include "ply_reader.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "mesh_text.h"

namespace vokra::model::detail {

namespace {

enum class PlyFormat { Ascii, BinaryLittleEndian, BinaryBigEndian };

enum class ScalarType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// One spelling of a scalar type; `size` is its byte count in binary data and plays no part in
// text.
struct ScalarName {
    const char* name;
    ScalarType type;
    uint32_t size;
};

// Properties keep pointers into this table, which is static and so outlives each header.
constexpr ScalarName kScalarNames[] = {
    {"char", ScalarType::Int8, 1},     {"int8", ScalarType::Int8, 1},      {"uchar", ScalarType::UInt8, 1},
    {"uint8", ScalarType::UInt8, 1},   {"short", ScalarType::Int16, 2},    {"int16", ScalarType::Int16, 2},
    {"ushort", ScalarType::UInt16, 2}, {"uint16", ScalarType::UInt16, 2},  {"int", ScalarType::Int32, 4},
    {"int32", ScalarType::Int32, 4},   {"uint", ScalarType::UInt32, 4},    {"uint32", ScalarType::UInt32, 4},
    {"float", ScalarType::Float32, 4}, {"float32", ScalarType::Float32, 4}, {"double", ScalarType::Float64, 8},
    {"float64", ScalarType::Float64, 8},
};

const ScalarName* FindScalar(std::string_view name) {
    for (const ScalarName& scalar : kScalarNames) {
        if (name == scalar.name) return &scalar;
    }
    return nullptr;
}

// Where a property's values go.
enum class Target { Skip, X, Y, Z, FaceIndices };

// For a list, `listCount` is the type of the length in front of the items and `value` the type of
// each item; for a single value `listCount` stays null.
struct Property {
    std::string name;
    const ScalarName* value = nullptr;
    const ScalarName* listCount = nullptr;  // set for list properties
    Target target = Target::Skip;
};

// `properties` keeps the order of the header lines, which is also the order of the values within
// each of the `count` entries.
struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
};

struct Header {
    PlyFormat format = PlyFormat::Ascii;
    std::vector<Element> elements;
};

// One header line at a time; line ends may be LF or CR LF.
bool NextLine(std::string_view data, size_t& position, std::string_view& line) {
    if (position >= data.size()) return false;
    const size_t end = data.find('\n', position);
    const size_t stop = end == std::string_view::npos ? data.size() : end;
    line = data.substr(position, stop - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Stops just past the LF, so after the end_header line the position is the first byte of the
    // body, which may be binary.
    position = end == std::string_view::npos ? data.size() : end + 1;
    return true;
}

// Parses what follows the word "property". "list uchar int vertex_indices" gives a UInt8 count,
// Int32 items and the name vertex_indices; "float x" gives a single Float32 value.
bool ParseProperty(std::string_view line, size_t position, Element& element, std::string& error) {
    Property property;
    std::string_view type = NextWord(line, position);
    if (type == "list") {
        property.listCount = FindScalar(NextWord(line, position));
        type = NextWord(line, position);
        // A list length must be a whole number, so floating-point count types are refused along
        // with unknown ones.
        if (property.listCount == nullptr || property.listCount->type == ScalarType::Float32 ||
            property.listCount->type == ScalarType::Float64) {
            error = "PLY list property has no integer count type";
            return false;
        }
    }
    property.value = FindScalar(type);
    property.name = std::string(NextWord(line, position));
    // An unknown type leaves `value` null, so this one test covers both a bad type and a missing
    // name.
    if (property.value == nullptr || property.name.empty()) {
        error = "PLY property line is malformed: " + std::string(line);
        return false;
    }
    element.properties.push_back(std::move(property));
    return true;
}

// Succeeds only at an end_header line with a format line somewhere before it; on success
// `position` is where the body starts.
bool ParseHeader(std::string_view data, size_t& position, Header& header, std::string& error) {
    std::string_view line;
    if (!NextLine(data, position, line) || line != "ply") {
        error = "Data does not begin with the PLY magic line";
        return false;
    }
    bool haveFormat = false;
    while (NextLine(data, position, line)) {
        size_t at = 0;
        const std::string_view keyword = NextWord(line, at);
        if (keyword == "end_header") {
            if (!haveFormat) error = "PLY header has no format line";
            return haveFormat;
        }
        if (keyword == "comment" || keyword == "obj_info" || keyword.empty()) continue;
        if (keyword == "format") {
            const std::string_view format = NextWord(line, at);
            if (format == "ascii") {
                header.format = PlyFormat::Ascii;
            } else if (format == "binary_little_endian") {
                header.format = PlyFormat::BinaryLittleEndian;
            } else if (format == "binary_big_endian") {
                header.format = PlyFormat::BinaryBigEndian;
            } else {
                error = "Unknown PLY format: " + std::string(format);
                return false;
            }
            haveFormat = true;
        } else if (keyword == "element") {
            Element element;
            element.name = std::string(NextWord(line, at));
            int64_t count = 0;
            // A count of zero is accepted. Negative counts are refused before the cast to
            // unsigned, which would turn -1 into a huge number.
            if (element.name.empty() || !ParseMeshInt(NextWord(line, at), count) || count < 0) {
                error = "PLY element line is malformed: " + std::string(line);
                return false;
            }
            element.count = static_cast<uint64_t>(count);
            header.elements.push_back(std::move(element));
        } else if (keyword == "property") {
            if (header.elements.empty()) {
                error = "PLY property before any element";
                return false;
            }
            // A property line belongs to the element line most recently read.
            if (!ParseProperty(line, at, header.elements.back(), error)) return false;
        } else {
            error = "Unknown PLY header line: " + std::string(line);
            return false;
        }
    }
    error = "PLY header has no end_header line";
    return false;
}

// Marks the properties the mesh needs; false when the vertex positions or the face list are
// missing.
bool ChooseTargets(Header& header, std::string& error) {
    // Only the first element of each name is used; a second "vertex" or "face" keeps its Skip
    // targets and is merely read past.
    bool haveVertex = false;
    bool haveFace = false;
    for (Element& element : header.elements) {
        if (element.name == "vertex" && !haveVertex) {
            haveVertex = true;
            // One bit per axis: 1 for x, 2 for y, 4 for z. All three give 7, while x and z alone
            // give 5 and are refused; a repeated x cannot stand in for a missing y.
            int found = 0;
            for (Property& property : element.properties) {
                if (property.listCount != nullptr) continue;
                if (property.name == "x") property.target = Target::X, found |= 1;
                if (property.name == "y") property.target = Target::Y, found |= 2;
                if (property.name == "z") property.target = Target::Z, found |= 4;
            }
            if (found != 7) {
                error = "PLY vertex element lacks one of the properties x, y, z";
                return false;
            }
        } else if (element.name == "face" && !haveFace) {
            haveFace = true;
            Property* list = nullptr;
            for (Property& property : element.properties) {
                // Takes the first list with a fitting name; a single value called vertex_index is
                // passed over.
                if (property.listCount == nullptr || list != nullptr) continue;
                if (property.name == "vertex_indices" || property.name == "vertex_index") list = &property;
            }
            if (list == nullptr) {
                error = "PLY face element has no vertex_indices list";
                return false;
            }
            list->target = Target::FaceIndices;
        }
    }
    if (!haveVertex) error = "PLY data has no vertex element";
    else if (!haveFace) error = "PLY data has no face element";
    return haveVertex && haveFace;
}

// Turns a value outside the int32_t range into -1, because casting it would be undefined; an
// unsigned 3000000000 becomes -1. The test is negated so that NaN, which fails both comparisons,
// ends up there too. Fractions are cut toward zero.
int32_t ToIndex(double value) {
    if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())) return -1;
    return static_cast<int32_t>(value);
}

// Reads values in the file's encoding; each read fails at the end of the data.
class BodyReader {
public:
    BodyReader(std::string_view data, size_t position, PlyFormat format)
        : _data(data), _position(position), _format(format) {}

    size_t Remaining() const { return _data.size() - _position; }

    // Reads one value and moves past it. Text is parsed as a floating-point number or an integer
    // according to the declared type, without regard to its width; binary takes exactly
    // `scalar.size` bytes.
    bool Read(const ScalarName& scalar, double& value) {
        if (_format == PlyFormat::Ascii) {
            const std::string_view word = NextWord(_data, _position);
            if (scalar.type == ScalarType::Float32 || scalar.type == ScalarType::Float64) {
                return ParseMeshDouble(word, value);
            }
            int64_t integer = 0;
            if (!ParseMeshInt(word, integer)) return false;
            value = static_cast<double>(integer);
            return true;
        }
        // Checked before the copy, so cut-off data fails here instead of being read past its end.
        if (Remaining() < scalar.size) return false;
        unsigned char bytes[8];
        std::memcpy(bytes, _data.data() + _position, scalar.size);
        _position += scalar.size;
        // True when file and machine disagree: a big-endian file on a little-endian machine, or
        // the reverse. The bytes 00 00 01 02 then become 02 01 00 00, which a little-endian
        // machine reads as 258. One-byte values make no swaps.
        if ((_format == PlyFormat::BinaryBigEndian) == (std::endian::native == std::endian::little)) {
            for (uint32_t i = 0; i < scalar.size / 2; ++i) std::swap(bytes[i], bytes[scalar.size - 1 - i]);
        }
        value = Decode(scalar.type, bytes);
        return true;
    }

private:
    template <typename T>
    static double As(const unsigned char* bytes) {
        // Copying avoids an unaligned or wrongly typed pointer read. Each type in the table fits a
        // double exactly.
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return static_cast<double>(value);
    }

    static double Decode(ScalarType type, const unsigned char* bytes) {
        switch (type) {
            case ScalarType::Int8: return As<int8_t>(bytes);
            case ScalarType::UInt8: return As<uint8_t>(bytes);
            case ScalarType::Int16: return As<int16_t>(bytes);
            case ScalarType::UInt16: return As<uint16_t>(bytes);
            case ScalarType::Int32: return As<int32_t>(bytes);
            case ScalarType::UInt32: return As<uint32_t>(bytes);
            case ScalarType::Float32: return As<float>(bytes);
            case ScalarType::Float64: return As<double>(bytes);
        }
        return 0.0;
    }

    std::string_view _data;
    size_t _position;
    PlyFormat _format;
};

// The fewest bytes one value of the scalar takes: in text a digit and a separator, except for
// the very last value of the data.
uint64_t MinimumSize(const ScalarName& scalar, PlyFormat format) {
    return format == PlyFormat::Ascii ? 1 : scalar.size;
}

// Lower bound for one entry of the element. A list adds only its length field, as it may be empty:
// three binary floats need 12 bytes, a lone list with a uchar count needs 1.
uint64_t MinimumElementSize(const Element& element, PlyFormat format) {
    uint64_t size = 0;
    for (const Property& property : element.properties) {
        size += MinimumSize(property.listCount != nullptr ? *property.listCount : *property.value, format);
    }
    return size;
}

bool ReadElement(const Element& element, PlyFormat format, BodyReader& reader, PlyMesh& mesh, std::string& error) {
    const uint64_t minimum = MinimumElementSize(element, format);
    // An element without properties has nothing to read, however many it claims.
    if (minimum == 0) return true;
    // Rejects an absurd count before the loop starts. Dividing the remaining bytes avoids the
    // overflow that count times minimum could cause; 120 bytes left allow at most 10 entries of 12
    // bytes.
    if (element.count > reader.Remaining() / minimum) {
        error = "PLY element '" + element.name + "' claims more entries than the data holds";
        return false;
    }
    // Kept outside the loop without a reset, since ChooseTargets made sure that a vertex element
    // has x, y and z and each entry overwrites all three.
    double position[3] = {0.0, 0.0, 0.0};
    for (uint64_t i = 0; i < element.count; ++i) {
        bool isVertex = false;
        for (const Property& property : element.properties) {
            double value = 0.0;
            if (property.listCount == nullptr) {
                if (!reader.Read(*property.value, value)) {
                    error = "PLY data ends inside element '" + element.name + "' or holds a malformed value";
                    return false;
                }
                if (property.target != Target::Skip) {
                    // Maps X, Y, Z to 0, 1, 2, which needs them to stay consecutive in Target.
                    // FaceIndices cannot get here, as it is only given to lists.
                    position[static_cast<int>(property.target) - static_cast<int>(Target::X)] = value;
                    isVertex = true;
                }
                continue;
            }
            double count = 0.0;
            // Signed count types can yield a negative length. The upper limit only keeps the loop
            // below in proportion to the data: with 40 bytes left and 4-byte items it lets 11
            // pass, and the eleventh read then fails.
            if (!reader.Read(*property.listCount, count) || count < 0 ||
                count > static_cast<double>(reader.Remaining() / MinimumSize(*property.value, format) + 1)) {
                error = "PLY list in element '" + element.name + "' has a malformed or impossible length";
                return false;
            }
            const uint64_t length = static_cast<uint64_t>(count);
            for (uint64_t k = 0; k < length; ++k) {
                if (!reader.Read(*property.value, value)) {
                    error = "PLY data ends inside a list of element '" + element.name + "'";
                    return false;
                }
                // Items of other lists are still read, because the next property starts right
                // after them.
                if (property.target == Target::FaceIndices) mesh.faceIndices.push_back(ToIndex(value));
            }
            // One size per face, empty faces included, lets the flat index list be split again: a
            // triangle and a quad give sizes 3 and 4 with 7 indices.
            if (property.target == Target::FaceIndices) mesh.faceSizes.push_back(static_cast<uint32_t>(length));
        }
        if (isVertex) {
            // Coordinates go out as x, y, z even if the header declares them in another order.
            for (double coordinate : position) mesh.positions.push_back(coordinate);
        }
    }
    return true;
}

}  // namespace

// Appends to `mesh` without clearing it, and after a failure in the body it may hold the entries
// read so far, so a caller should discard it when this returns false.
bool ReadPly(Span<const char> data, PlyMesh& mesh, std::string& error) {
    const std::string_view text(data.data, data.size);
    size_t position = 0;
    Header header;
    if (!ParseHeader(text, position, header, error) || !ChooseTargets(header, error)) return false;
    BodyReader reader(text, position, header.format);
    // Elements the mesh does not need are read as well, since their length is known only by
    // walking through them.
    for (const Element& element : header.elements) {
        if (!ReadElement(element, header.format, reader, mesh, error)) return false;
    }
    return true;
}

}  // namespace vokra::model::detail
