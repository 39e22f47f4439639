#include "vokra_core/model/obj_import.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <istream>
#include <streambuf>

#include <emmintrin.h>

#include "mesh_text.h"
#include "polygon_triangulation.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::model {

namespace {

// Faces of up to this many corners are left to tinyobjloader, which cuts them as it always has;
// its ear clipping then costs at most a few thousand steps per face of at least 32 bytes.
constexpr size_t kLibraryCorners = 16;

// The text as a stream, without a copy.
struct TextBuffer : std::streambuf {
    explicit TextBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// The first LF, CR or NUL at or after `at`, or the text's end. Every byte of the file passes here
// before tinyobjloader reads it, so sixteen are compared at a time.
size_t FindLineStop(std::string_view text, size_t at) {
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    for (; text.size() - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, carriageReturn));
        const __m128i stops = _mm_or_si128(ends, _mm_cmpeq_epi8(bytes, nul));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return at + static_cast<size_t>(std::countr_zero(mask));
    }
    while (at < text.size() && text[at] != '\n' && text[at] != '\r' && text[at] != '\0') ++at;
    return at;
}

// Lines as tinyobjloader reads them: ended by LF or CR, and by a NUL within them.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
    for (size_t at = 0; at < text.size();) {
        const size_t stop = FindLineStop(text, at);
        size_t end = stop;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        visit(at, end, text.substr(at, stop - at));
        at = end + 1;
    }
}

bool IsObjBlank(char c) { return c == ' ' || c == '\t'; }
bool IsCornerBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line after its tag when it is a line of that tag ("v", "f"), else empty.
std::string_view AfterTag(std::string_view line, char tag) {
    size_t p = 0;
    while (p < line.size() && IsObjBlank(line[p])) ++p;
    if (p + 1 >= line.size() || line[p] != tag || !IsObjBlank(line[p + 1])) return {};
    return line.substr(p + 2);
}

// The corner words of a face line's rest, as tinyobjloader splits them.
void SplitCorners(std::string_view rest, std::vector<std::string_view>& corners) {
    corners.clear();
    for (size_t p = 0; p < rest.size();) {
        while (p < rest.size() && IsCornerBlank(rest[p])) ++p;
        if (p == rest.size()) break;
        const size_t start = p;
        while (p < rest.size() && !IsCornerBlank(rest[p])) ++p;
        corners.push_back(rest.substr(start, p - start));
    }
}

size_t CornerCount(std::string_view rest) {
    size_t count = 0;
    for (size_t p = 0; p < rest.size();) {
        while (p < rest.size() && IsCornerBlank(rest[p])) ++p;
        if (p == rest.size()) break;
        ++count;
        while (p < rest.size() && !IsCornerBlank(rest[p])) ++p;
    }
    return count;
}

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The vertex number at the start of a corner word ("7", "-2/1", "+3//4") as tinyobjloader
// reads it, before its int conversion can wrap; false when the word starts with no number, which
// tinyobjloader refuses itself. A number past 64 bits is taken as the largest. The number ends at
// the first byte that is not a digit, so `end` may lie past the word; `next` is then that byte.
bool CornerNumber(const char* word, const char* end, int64_t& number, const char*& next) {
    const char* const begin = word + (*word == '+' ? 1 : 0);
    const bool negative = begin != end && *begin == '-';
    const char* const first = begin + (negative ? 1 : 0);
    // Up to 18 digits cannot overflow: read here, as every corner of a large file is, without
    // from_chars' generality.
    const char* const last = first + std::min<ptrdiff_t>(end - first, 18);
    const char* digit = first;
    uint64_t magnitude = 0;
    for (; digit != last; ++digit) {
        const unsigned value = static_cast<unsigned char>(*digit) - unsigned{'0'};
        if (value > 9) break;
        magnitude = magnitude * 10 + value;
    }
    if (digit == first) return false;
    if (digit == end || !IsDigit(*digit)) {
        number = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        next = digit;
        return true;
    }
    const auto [stop, ec] = std::from_chars(begin, end, number);
    if (stop == begin) return false;
    if (ec == std::errc::result_out_of_range) number = *begin == '-' ? INT64_MIN : INT64_MAX;
    next = stop;
    return true;
}

// What a look at the lines finds before tinyobjloader reads them.
struct TextCheck {
    bool largeFace = false;
    // The first face corner that names no vertex, as the file wrote it.
    std::string badCorner;
    size_t vertexCount = 0;
};

// Every corner of every face must name a vertex: counted from the first of all the file's
// vertices, or back from the last one read before the face. tinyobjloader would take a number
// past int as it wraps (4294967300 as 4) and one past the vertices as a corner at the origin.
TextCheck CheckText(std::string_view text) {
    TextCheck check;
    int64_t highest = 0;
    std::string_view highestWord;
    ForEachLine(text, [&](size_t, size_t, std::string_view line) {
        if (!AfterTag(line, 'v').empty()) {
            ++check.vertexCount;
            return;
        }
        const std::string_view rest = AfterTag(line, 'f');
        if (rest.empty() || !check.badCorner.empty()) return;
        size_t cornerCount = 0;
        const char* p = rest.data();
        const char* const end = p + rest.size();
        for (;;) {
            while (p != end && IsCornerBlank(*p)) ++p;
            if (p == end) break;
            const char* const start = p;
            int64_t number = 0;
            const bool named = CornerNumber(start, end, number, p);
            while (p != end && !IsCornerBlank(*p)) ++p;
            ++cornerCount;
            if (!named) continue;
            const std::string_view word(start, static_cast<size_t>(p - start));
            if (number > highest) {
                highest = number;
                highestWord = word;
            } else if (number < 0 && (number == INT64_MIN || static_cast<size_t>(-number) > check.vertexCount)) {
                check.badCorner = std::string(word);
                return;
            }
        }
        check.largeFace = check.largeFace || cornerCount > kLibraryCorners;
    });
    if (check.badCorner.empty() && (static_cast<uint64_t>(highest) > check.vertexCount || highest > INT_MAX)) {
        check.badCorner = std::string(highestWord);
    }
    return check;
}

// A vertex line's position; a coordinate that does not read is 0, as tinyobjloader takes it.
void AppendPosition(std::string_view rest, std::vector<float>& positions) {
    size_t at = 0;
    for (int axis = 0; axis < 3; ++axis) {
        double value = 0.0;
        if (!detail::ParseMeshDouble(detail::NextWord(rest, at), value)) value = 0.0;
        positions.push_back(static_cast<float>(value));
    }
}

// The vertex a corner word names (1-based, or counted back from the last vertex read), or -1.
int64_t VertexOfCorner(std::string_view word, size_t vertexCount) {
    int64_t index = 0;
    const char* begin = word.data() + (word.starts_with('+') ? 1 : 0);
    if (std::from_chars(begin, word.data() + word.size(), index).ec != std::errc()) return -1;
    const int64_t count = static_cast<int64_t>(vertexCount);
    if (index > 0 && index <= count) return index - 1;
    if (index < 0 && -index <= count) return count + index;
    return -1;
}

// Rewrites the text with each face of more than kLibraryCorners corners replaced by face lines of
// its triangles, their corner words as the file wrote them, in its place: the material, group and
// relative indices of every corner stay what they were.
bool CutLargeFaces(std::string_view text, std::string& cut, std::string& reason) {
    std::vector<float> vertices;
    std::vector<std::string_view> corners;
    std::vector<float> polygon;
    std::vector<uint32_t> triangles;
    size_t copied = 0;
    bool ok = true;
    ForEachLine(text, [&](size_t begin, size_t end, std::string_view line) {
        if (!ok) return;
        if (const std::string_view rest = AfterTag(line, 'v'); !rest.empty()) {
            AppendPosition(rest, vertices);
            return;
        }
        const std::string_view rest = AfterTag(line, 'f');
        if (CornerCount(rest) <= kLibraryCorners) return;
        SplitCorners(rest, corners);
        polygon.clear();
        for (std::string_view word : corners) {
            const int64_t vertex = VertexOfCorner(word, vertices.size() / 3);
            for (int axis = 0; axis < 3; ++axis) {
                polygon.push_back(vertex < 0 ? 0.0f : vertices[3 * static_cast<size_t>(vertex) + axis]);
            }
        }
        triangles.clear();
        if (!detail::TriangulatePolygon(polygon, triangles)) {
            reason = Format("a face of %zu corners could not be cut into triangles in the time its size allows",
                            corners.size());
            ok = false;
            return;
        }
        cut.append(text.substr(copied, begin - copied));
        for (size_t t = 0; t < triangles.size(); t += 3) {
            cut += 'f';
            for (size_t k = 0; k < 3; ++k) cut.append(" ").append(corners[triangles[t + k]]);
            cut += '\n';
        }
        copied = end;
    });
    cut.append(text.substr(copied));
    return ok;
}

bool AllFiniteAsFloat(const std::vector<tinyobj::real_t>& values) {
    for (double value : values) {
        if (!std::isfinite(static_cast<float>(value))) return false;
    }
    return true;
}

}  // namespace

ObjRefusal ReadObjText(std::string_view text, tinyobj::MaterialReader* materials, ObjContents& contents,
                       std::string& reason) {
    // tinyobjloader would take a byte-order mark for the start of the first line's tag.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const TextCheck check = CheckText(text);
    if (!check.badCorner.empty()) {
        reason = Format("a face corner \"%s\" names no vertex of the %zu the file has", check.badCorner.c_str(),
                        check.vertexCount);
        return ObjRefusal::VertexIndex;
    }
    std::string cut;
    if (check.largeFace) {
        if (!CutLargeFaces(text, cut, reason)) return ObjRefusal::Triangulation;
        text = cut;
    }
    TextBuffer buffer(text);
    std::istream in(&buffer);
    std::string error;
    if (!tinyobj::LoadObj(&contents.attrib, &contents.shapes, &contents.materials, &contents.warning, &error, &in,
                          materials, /*triangulate=*/true, /*default_vcols_fallback=*/false)) {
        reason = std::move(error);
        return ObjRefusal::Parse;
    }
    if (!AllFiniteAsFloat(contents.attrib.vertices)) {
        reason = "a vertex coordinate is not finite";
        return ObjRefusal::NonFinite;
    }
    return ObjRefusal::None;
}

}  // namespace vokra::model
