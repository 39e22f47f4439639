#pragma once

// The structure of an STL file, decoded in one place for every reader: which of the two encodings
// it is, its corners in file order, and where its text leaves the grammar. What a reader makes of
// the corners (welding them, refusing non-finite ones) and how it words a failure stay with it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace vokra::model {

// Where the text of an ASCII file first leaves "solid { facet ... outer loop, three vertex lines,
// endloop, endfacet } endsolid".
enum class StlTextProblem {
    ExpectedSolid,
    FacetInsideFacet,
    VertexOutsideFacet,
    VertexNeedsThreeCoordinates,
    FacetWithoutThreeCorners,
    EndsolidInsideFacet,
    UnexpectedKeyword,
    EndsInsideFacet,
};

// A "vertex" line: its first three words after the keyword (empty where the line has fewer), how
// many words follow the keyword, and the line's number from 1.
struct StlVertexLine {
    std::string_view coordinates[3];
    size_t wordCount = 0;
    int line = 0;
};

namespace detail {

inline uint32_t StlWordAt(const char* p) {
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof(value));
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

inline bool IsStlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next word of the line at or after position, which is moved past it; empty at its end.
inline std::string_view NextStlWord(std::string_view line, size_t& position) {
    while (position < line.size() && IsStlBlank(line[position])) ++position;
    const size_t start = position;
    while (position < line.size() && !IsStlBlank(line[position])) ++position;
    return line.substr(start, position - start);
}

// The grammar's state between the lines of a text file.
struct StlGrammar {
    bool inSolid = false;
    int facetCorners = -1;  // -1 outside a facet

    // Takes one line that has words; the problem when the line does not fit where it stands.
    std::optional<StlTextProblem> Take(std::string_view keyword, size_t vertexWords) {
        if (!inSolid) {
            if (keyword != "solid") return StlTextProblem::ExpectedSolid;
            inSolid = true;
        } else if (keyword == "facet") {
            if (facetCorners >= 0) return StlTextProblem::FacetInsideFacet;
            facetCorners = 0;
        } else if (keyword == "vertex") {
            if (facetCorners < 0 || facetCorners >= 3) return StlTextProblem::VertexOutsideFacet;
            if (vertexWords != 3) return StlTextProblem::VertexNeedsThreeCoordinates;
            ++facetCorners;
        } else if (keyword == "endfacet") {
            if (facetCorners != 3) return StlTextProblem::FacetWithoutThreeCorners;
            facetCorners = -1;
        } else if (keyword == "endsolid") {
            if (facetCorners >= 0) return StlTextProblem::EndsolidInsideFacet;
            inSolid = false;
        } else if (keyword != "outer" && keyword != "endloop") {
            return StlTextProblem::UnexpectedKeyword;
        }
        return std::nullopt;
    }
};

template <typename Visitor>
void DecodeBinaryStl(const char* bytes, Visitor& visitor) {
    const uint32_t count = StlWordAt(bytes + 80);
    if (!visitor.BinaryTriangles(count)) return;
    for (size_t t = 0; t < count; ++t) {
        const char* corners = bytes + 84 + 50 * t + 12;
        for (int c = 0; c < 3; ++c) {
            float position[3];
            for (int k = 0; k < 3; ++k) position[k] = std::bit_cast<float>(StlWordAt(corners + 12 * c + 4 * k));
            visitor.Corner(position);
        }
    }
}

// The line's keyword; for a vertex line its words after the keyword too.
inline std::string_view ReadStlLine(std::string_view text, int number, StlVertexLine& vertex) {
    size_t at = 0;
    const std::string_view keyword = NextStlWord(text, at);
    if (keyword != "vertex") return keyword;
    vertex = StlVertexLine{};
    vertex.line = number;
    for (std::string_view word = NextStlWord(text, at); !word.empty(); word = NextStlWord(text, at)) {
        if (vertex.wordCount < 3) vertex.coordinates[vertex.wordCount] = word;
        ++vertex.wordCount;
    }
    return keyword;
}

template <typename Visitor>
void DecodeTextStl(std::string_view rest, Visitor& visitor) {
    StlGrammar grammar;
    bool following = true;
    int number = 0;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++number;
        StlVertexLine vertex;
        const std::string_view keyword = ReadStlLine(text, number, vertex);
        if (keyword.empty()) continue;
        if (following) {
            const bool opensSolid = !grammar.inSolid;
            if (const std::optional<StlTextProblem> problem = grammar.Take(keyword, vertex.wordCount)) {
                following = false;
                if (!visitor.Problem(*problem, number)) return;
            } else if (opensSolid) {
                visitor.Solid();
            }
        }
        if (keyword == "vertex" && !visitor.Vertex(vertex)) return;
    }
    if (following && grammar.inSolid && grammar.facetCorners >= 0) {
        visitor.Problem(StlTextProblem::EndsInsideFacet, number);
    }
}

}  // namespace detail

// Binary when the size is exactly 84 + 50 n bytes for the n triangles the header counts, text
// otherwise. 64-bit arithmetic: no count read from the file can wrap it.
inline bool IsBinaryStl(const char* bytes, size_t size) {
    return size >= 84 && size == 84 + 50 * uint64_t{detail::StlWordAt(bytes + 80)};
}

// Hands the file to the visitor in file order; a callback that returns false ends the decoding.
//   bool BinaryTriangles(uint32_t count): a binary file of count triangles, before its corners;
//   void Corner(const float (&position)[3]): each corner of a binary file;
//   void Solid(): each "solid" the grammar accepts;
//   bool Problem(StlTextProblem problem, int line): where the text first leaves the grammar, which
//       is not followed after it (a file that ends inside a facet reports its last line);
//   bool Vertex(const StlVertexLine& vertex): each "vertex" line, whether or not the grammar
//       allows it there, after any problem of the same line.
template <typename Visitor>
void DecodeStl(const char* bytes, size_t size, Visitor& visitor) {
    if (IsBinaryStl(bytes, size)) {
        detail::DecodeBinaryStl(bytes, visitor);
    } else {
        detail::DecodeTextStl(std::string_view(bytes, size), visitor);
    }
}

}  // namespace vokra::model
