/*
 * Runs the STL decoder over small in-memory files and compares everything it reports, in order,
 * with one expected string. Decode passes the bytes and a fresh Trace to DecodeStl, which calls
 * back into Trace; each callback appends a piece ending in "; ", and the joined text is what the
 * tables check. Text input shows up as solid, vertex and problem pieces, binary input as a
 * triangle count followed by corners. The wording in Trace and in the expected strings has to
 * change together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vokra_core/model/stl_decoder.h"

namespace {

using vokra::model::StlTextProblem;
using vokra::model::StlVertexLine;

// Writes every event as a word, so that a case reads as the decoder's trace.
struct Trace {
    std::string events;
    // Problem returns the opposite of this. Left false, decoding goes on, so vertices behind a
    // problem still reach the trace.
    bool stopAtProblem = false;

    bool BinaryTriangles(uint32_t count) {
        events += "binary " + std::to_string(count) + "; ";
        return true;
    }
    void Corner(const float (&p)[3]) {
        events += "corner " + Number(p[0]) + " " + Number(p[1]) + " " + Number(p[2]) + "; ";
    }
    void Solid() { events += "solid; "; }
    // Writes the enum as its number, exactly as ProblemAt does; a difference of one space between
    // the two would fail every case that expects a problem.
    bool Problem(StlTextProblem problem, int line) {
        events += "problem " + std::to_string(static_cast<int>(problem)) + " at " + std::to_string(line) + "; ";
        return !stopAtProblem;
    }
    bool Vertex(const StlVertexLine& v) {
        events += "vertex " + std::to_string(v.line) + " [" + std::string(v.coordinates[0]) + "|" +
                  std::string(v.coordinates[1]) + "|" + std::string(v.coordinates[2]) + "] of " +
                  std::to_string(v.wordCount) + "; ";
        return true;
    }
    // Cuts the fraction off, so expected strings can say 1 instead of 1.000000. Corners in the
    // tables must be whole numbers, since 1.5 would also print as 1.
    static std::string Number(float value) { return std::to_string(static_cast<int>(value)); }
};

// Passes the size along with the data, because binary input holds zero bytes that would end a C
// string.
std::string Decode(const std::string& bytes, bool stopAtProblem = false) {
    Trace trace;
    trace.stopAtProblem = stopAtProblem;
    vokra::model::DecodeStl(bytes.data(), bytes.size(), trace);
    return trace.events;
}

std::string ProblemAt(StlTextProblem problem, int line) {
    return "problem " + std::to_string(static_cast<int>(problem)) + " at " + std::to_string(line) + "; ";
}

TEST(StlDecoder, TextCases) {
    const std::string facet =
        "facet normal 0 0 1\nouter loop\nvertex 1 2 3\nvertex 4 5 6\nvertex 7 8 9\nendloop\nendfacet\n";
    const std::string corners = "vertex 4 [1|2|3] of 3; vertex 5 [4|5|6] of 3; vertex 6 [7|8|9] of 3; ";
    struct Case {
        const char* name;
        std::string text;
        std::string trace;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"one facet", "solid a\n" + facet + "endsolid a\n", "solid; " + corners},
        {"blank lines count, CR LF and tabs are blanks", "\n  \r\nsolid\t a\r\n\v\n", "solid; "},
        {"two solids", "solid a\nendsolid a\nsolid b\nendsolid\n", "solid; solid; "},
        {"text before solid", "hello\nvertex 1 2 3\n",
         ProblemAt(StlTextProblem::ExpectedSolid, 1) + "vertex 2 [1|2|3] of 3; "},
        {"vertex outside a facet, still handed on", "solid\nvertex 1 2 3\n",
         "solid; " + ProblemAt(StlTextProblem::VertexOutsideFacet, 2) + "vertex 2 [1|2|3] of 3; "},
        {"four words after vertex", "solid\nfacet\nvertex 1 2 3 4\n",
         "solid; " + ProblemAt(StlTextProblem::VertexNeedsThreeCoordinates, 3) + "vertex 3 [1|2|3] of 4; "},
        {"two words after vertex", "solid\nfacet\nvertex 1 2\n",
         "solid; " + ProblemAt(StlTextProblem::VertexNeedsThreeCoordinates, 3) + "vertex 3 [1|2|] of 2; "},
        {"fourth corner", "solid\nfacet\nvertex 1 1 1\nvertex 1 1 1\nvertex 1 1 1\nvertex 1 1 1\n",
         "solid; vertex 3 [1|1|1] of 3; vertex 4 [1|1|1] of 3; vertex 5 [1|1|1] of 3; " +
             ProblemAt(StlTextProblem::VertexOutsideFacet, 6) + "vertex 6 [1|1|1] of 3; "},
        {"facet inside a facet", "solid\nfacet\nfacet\n", "solid; " + ProblemAt(StlTextProblem::FacetInsideFacet, 3)},
        {"facet of two corners", "solid\nfacet\nvertex 0 0 0\nvertex 0 0 0\nendfacet\n",
         "solid; vertex 3 [0|0|0] of 3; vertex 4 [0|0|0] of 3; " +
             ProblemAt(StlTextProblem::FacetWithoutThreeCorners, 5)},
        {"endsolid inside a facet", "solid\nfacet\nendsolid\n",
         "solid; " + ProblemAt(StlTextProblem::EndsolidInsideFacet, 3)},
        {"unknown keyword", "solid\nbanana\n", "solid; " + ProblemAt(StlTextProblem::UnexpectedKeyword, 2)},
        {"solid inside a solid", "solid\nsolid\n", "solid; " + ProblemAt(StlTextProblem::UnexpectedKeyword, 2)},
        // Only the first problem is reported; the grammar is not followed after it.
        {"one problem only", "solid\nbanana\nfacet\nfacet\n",
         "solid; " + ProblemAt(StlTextProblem::UnexpectedKeyword, 2)},
        {"ends inside a facet, at the last line", "solid\nfacet\nouter loop\n\n",
         "solid; " + ProblemAt(StlTextProblem::EndsInsideFacet, 4)},
        {"no newline at the end", "solid\nfacet\nvertex 1 2 3", "solid; vertex 3 [1|2|3] of 3; " +
                                                                     ProblemAt(StlTextProblem::EndsInsideFacet, 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.text), c.trace) << c.name;
}

TEST(StlDecoder, AVisitorThatRefusesStopsTheDecoding) {
    EXPECT_EQ(Decode("solid\nvertex 1 2 3\nbanana\n", true),
              "solid; " + ProblemAt(StlTextProblem::VertexOutsideFacet, 2));
}

// Hand-written binary: an 80-byte header, the count, then per triangle a normal, three corners
// and two attribute bytes, all little-endian.
std::string BinaryStl(uint32_t count, const std::vector<float>& corners) {
    std::string bytes(80, ' ');
    bytes.replace(0, 5, "solid");  // a header that starts like text does not make it text
    // Lowest byte first: a count of 2 becomes 02 00 00 00.
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((count >> (8 * k)) & 0xFF));
    // Takes nine floats per triangle; a shorter rest at the end is left out.
    for (size_t t = 0; t + 9 <= corners.size(); t += 9) {
        bytes.append(12, '\0');
        for (size_t k = 0; k < 9; ++k) {
            char b[4];
            // Copies the float in the host's byte order, so the result is little-endian only on a
            // little-endian host.
            std::memcpy(b, &corners[t + k], 4);
            bytes.append(b, 4);
        }
        bytes.append(2, '\0');
    }
    return bytes;
}

TEST(StlDecoder, BinaryCases) {
    struct Case {
        const char* name;
        std::string bytes;
        bool binary;
        std::string trace;
    };
    // The large count calls for 84 + 50 * 4294967295 = 214748364834 bytes, which does not fit in
    // 32 bits. 83 bytes is one short of header plus count, the smallest binary file.
    const Case cases[] = {
        {"no triangles", BinaryStl(0, {}), true, "binary 0; "},
        {"one triangle", BinaryStl(1, {1, 2, 3, 4, 5, 6, 7, 8, 9}), true,
         "binary 1; corner 1 2 3; corner 4 5 6; corner 7 8 9; "},
        // A count that the size does not match makes the file text: here one line, an empty solid.
        {"count larger than the file", BinaryStl(2, {1, 2, 3, 4, 5, 6, 7, 8, 9}), false, "solid; "},
        {"four billion triangles in a short file", BinaryStl(0xFFFFFFFFu, {1, 2, 3, 4, 5, 6, 7, 8, 9}), false, ""},
        {"83 bytes", std::string(83, 'x'), false, ProblemAt(StlTextProblem::ExpectedSolid, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vokra::model::IsBinaryStl(c.bytes.data(), c.bytes.size()), c.binary) << c.name;
        // An empty trace means that the row checks only the choice between binary and text.
        if (!c.trace.empty()) {
            EXPECT_EQ(Decode(c.bytes), c.trace) << c.name;
        }
    }
}

}  // namespace
