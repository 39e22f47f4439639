/*
 * Checks the string helpers, mostly by running a table of inputs and comparing each result with
 * the expected text. Where a helper returns views or takes an allocator, the tests also check that
 * the views point into the source text and that memory is released. The last test sweeps the code
 * points past ASCII through EscapeForTerminal, encoding each with Utf8 and taking the expected set
 * from a python3 child process, so it needs python3 on the machine.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/counting_allocator.h"
#include "support/child_process.h"
#include "vokra_core/utils/string_utils.h"

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// Copies the segments into owning strings, so one comparison with the expected vector covers both
// their number and their content.
template <typename Array>
Strings ToStrings(const Array& array) {
    return Strings(array.begin(), array.end());
}

TEST(Join, BothSpanFormsReserveOnceForTheExactLength) {
    struct Case { Strings items; const char* separator; const char* joined; };
    const Case cases[] = {
        {{}, ", ", ""},
        {{"one"}, ", ", "one"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"", "", ""}, "/", "//"},
        {{"x", "y"}, "", "xy"},
        {{"a long enough item to leave the small buffer", "and another"}, " -- ",
         "a long enough item to leave the small buffer -- and another"},
    };
    for (const Case& c : cases) {
        const std::string fromStrings =
            vokra::Join(vokra::Span<const std::string>(c.items.data(), c.items.size()), c.separator);
        EXPECT_EQ(fromStrings, c.joined);
        // The views borrow from c.items, which outlives them, so both forms of Join see the same
        // characters.
        const std::vector<std::string_view> views(c.items.begin(), c.items.end());
        const std::string fromViews =
            vokra::Join(vokra::Span<const std::string_view>(views.data(), views.size()), c.separator);
        EXPECT_EQ(fromViews, c.joined);
        // Reserved for the exact length: no growth left a larger block behind.
        if (fromViews.size() > 2 * std::string().capacity()) {
            // libstdc++ may round a small request up to twice the old capacity, so an exact match
            // is only asked of texts longer than twice the inline capacity. Of the cases above
            // only the last, 59 characters once joined, is long enough.
            EXPECT_EQ(fromViews.capacity(), fromViews.size()) << c.joined;
        }
    }
}

TEST(Split, SegmentsBetweenAnyDelimiter) {
    struct Case { const char* text; const char* delimiters; bool keepEmpty; Strings segments; };
    // With keepEmpty, n delimiters give n + 1 segments: "a,,b," has three commas and gives four.
    // Empty text is the exception and gives none. Each character of the delimiters argument splits
    // by itself, and with no delimiters the text comes back whole.
    const Case cases[] = {
        {"a,,b,", ",", true, {"a", "", "b", ""}},
        {"a,,b,", ",", false, {"a", "b"}},
        {",a", ",", true, {"", "a"}},
        {",a", ",", false, {"a"}},
        {",", ",", true, {"", ""}},
        {",", ",", false, {}},
        {"1 2", " \t", false, {"1", "2"}},
        {"1\t 2 ", " \t", true, {"1", "", "2", ""}},
        {"", ",", true, {}},
        {"", ",", false, {}},
        {"", "", true, {}},
        {"no delimiter here", ",", false, {"no delimiter here"}},
        {"a,b", "", false, {"a,b"}},
        {"//a//", "/", false, {"a"}},
        {"127.0.0.1:", ":", true, {"127.0.0.1", ""}},
    };
    for (const Case& c : cases) {
        const auto segments = vokra::Split(c.text, c.delimiters, c.keepEmpty);
        EXPECT_EQ(ToStrings(segments), c.segments) << '"' << c.text << "\" keepEmpty " << c.keepEmpty;
    }
}

TEST(Split, SegmentsViewTheTextAndUseTheGivenAllocator) {
    // Has to outlive the segments, which point into it. The second one starts at offset 5, just
    // after the four letters of "left" and the bar.
    const std::string text = "left|right";
    vokra::test::CountingAllocator allocator;
    {
        const auto segments = vokra::Split(text, "|", false, &allocator);
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_EQ(segments[0].data(), text.data());
        EXPECT_EQ(segments[1].data(), text.data() + 5);
        EXPECT_EQ(segments.GetAllocator(), &allocator);
        EXPECT_EQ(allocator.LiveBlocks(), 1u);
    }
    // The inner scope has destroyed the array by now, so its single block must have gone back to
    // the allocator.
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(Trim, StripsExactlyTheSixWhitespaceCharacters) {
    // The text is a std::string because a plain C string would end at the zero byte of one case.
    struct Case { std::string text; std::string trimmed; };
    const Case cases[] = {
        {"", ""},
        {"\t\t\t", ""},
        {" \t\n\v\f\r", ""},
        {"  word  ", "word"},
        {"\r\ntwo words\t", "two words"},
        {"inner  space", "inner  space"},
        // Neither a zero byte nor a non-breaking space counts as whitespace.
        {"\0x\0"s, "\0x\0"s},
        {"\xa0x", "\xa0x"},
    };
    for (const Case& c : cases) {
        const std::string_view trimmed = vokra::Trim(c.text);
        EXPECT_EQ(trimmed, c.trimmed);
        // For an empty result only its emptiness is checked, not where it points. Otherwise it
        // must be a part of the input, not a copy.
        if (!trimmed.empty()) {
            EXPECT_GE(trimmed.data(), c.text.data());
            EXPECT_LE(trimmed.data() + trimmed.size(), c.text.data() + c.text.size());
        }
    }
}

TEST(EndsWithCaseInsensitive, Cases) {
    struct Case { const char* text; const char* suffix; bool result; };
    // Either side may hold the capitals. An empty suffix matches any text, and a suffix longer
    // than the text never matches, as with "b" and "ab".
    const Case cases[] = {
        {"scene.GLB", ".glb", true}, {"scene.glb", ".GLB", true}, {"b", "ab", false},
        {"ab", "b", true},           {"", "", true},              {"anything", "", true},
        {"model.obj", ".stl", false}, {"obj", ".obj", false},     {"x.OBJ", "obj", true},
        {"MODEL.obj.bak", ".obj", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vokra::EndsWithCaseInsensitive(c.text, c.suffix), c.result) << c.text << " / " << c.suffix;
    }
}

TEST(ConsoleTokenize, Cases) {
    struct Case { std::string line; Strings tokens; std::string error; };
    // Quotes join with the text next to them, so ab"c d"e is one token, and an empty pair of
    // quotes still makes a token. Escapes work only inside quotes; an unknown one loses its
    // backslash, keeps its character and is reported with the index of the backslash in the line.
    // For echo "\q" that is 6, after four letters, a space and the quote. A quote left open ends
    // with the line and is no error.
    const Case cases[] = {
        {"", {}, ""},
        {"   \t  ", {}, ""},
        {"  ls  -l\t/a/b  ", {"ls", "-l", "/a/b"}, ""},
        {"connect \"my server\"", {"connect", "my server"}, ""},
        {"say 'he said \"hi\"'", {"say", "he said \"hi\""}, ""},
        {"say \"it's\"", {"say", "it's"}, ""},
        {"ab\"c d\"e", {"abc de"}, ""},
        {"a \"\" b ''", {"a", "", "b", ""}, ""},
        {"echo \"a\\tb\"", {"echo", "a\tb"}, ""},
        {"echo a\\tb", {"echo", "a\\tb"}, ""},
        {"\"\\a\\b\\f\\n\\r\\t\\v\\\"\\'\\\\\"", {"\a\b\f\n\r\t\v\"'\\"}, ""},
        {"'\\\"'", {"\""}, ""},
        {"echo \"\\q\"", {"echo", "q"}, "Unsupported escape sequence: \"\\q\" (index 6)"},
        // Only the first problem is reported; tokenizing still runs to the end.
        {"'\\x' '\\y' z", {"x", "y", "z"}, "Unsupported escape sequence: \"\\x\" (index 1)"},
        {"echo \"abc", {"echo", "abc"}, ""},
        {"echo 'abc\\", {"echo", "abc"}, "Unsupported escape sequence: \"\\\" (index 9)"},
        {"echo \"", {"echo", ""}, ""},
        {"a\"b c", {"ab c"}, ""},
    };
    for (const Case& c : cases) {
        // Starts with leftover text, so the cases without a problem also prove that the call
        // clears it.
        std::string error = "stale";
        const auto tokens = vokra::ConsoleTokenize(c.line, error);
        EXPECT_EQ(ToStrings(tokens), c.tokens) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
}

// What a terminal would obey is written out; printable text, UTF-8 included, passes as it is.
TEST(EscapeForTerminal, WritesOutWhatATerminalWouldObey) {
    // The name identifies a failing case, since the text itself may hold control bytes. The text
    // is a std::string so that it can carry a zero byte.
    struct Case { const char* name; std::string text; std::string shown; };
    // Escaping works byte by byte, with two lowercase hex digits each. Some literals are split, as
    // in "\x9b" "2J", because a hex escape takes in every hex digit that follows and would swallow
    // the 2.
    const Case cases[] = {
        {"plain text, line feeds and tabs", "a b\tc\nd", "a b\tc\nd"},
        {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"window title (OSC ... BEL)", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"carriage return, backspace, DEL", "ok\r\b\x7f", "ok\\x0d\\x08\\x7f"},
        {"a zero byte", "a"s + '\0' + "b", "a\\x00b"},
        {"two- to four-byte characters", "\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        {"first printable character past the C1 range", "\xc2\xa0", "\xc2\xa0"},
        {"C1 control sequence introducer", "\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},
        {"a lone C1 byte", "\x9b" "2J", "\\x9b" "2J"},
        {"cut three-byte character", "\xe6\x97", "\\xe6\\x97"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"right-to-left override before a reversed name", "\xe2\x80\xae" "exe.gnp",
         "\\xe2\\x80\\xae" "exe.gnp"},
        {"first and last embedding or override", "\xe2\x80\xaa|\xe2\x80\xae", "\\xe2\\x80\\xaa|\\xe2\\x80\\xae"},
        {"first and last isolate", "\xe2\x81\xa6|\xe2\x81\xa9", "\\xe2\\x81\\xa6|\\xe2\\x81\\xa9"},
        {"their neighbours print", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vokra::EscapeForTerminal(c.text), c.shown) << c.name;
}

// Encodes one code point as UTF-8. The limits are tested in rising order, and each branch puts the
// top bits in the lead byte and six bits in each following byte. U+00E9 gives 0xC0 | 3 and 0x80 |
// 0x29, that is C3 A9. Surrogates are not rejected here, so the caller has to skip them.
std::string Utf8(char32_t c) {
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

// Every character past ASCII against Python's Unicode database: written out are exactly the C1
// controls and the characters whose bidirectional class is an embedding, override, isolate or
// their terminators.
TEST(EscapeForTerminal, WritesOutExactlyTheC1AndBidirectionalControlsPastAscii) {
    // The script is in double quotes for the shell, so the Python code uses only single quotes. It
    // prints the matching code points in decimal, separated by spaces.
    const vokra::test::ChildResult listed = vokra::test::RunShellCommand(
        "python3 -c \"import sys, unicodedata; print(' '.join(str(c) for c in range(sys.maxunicode + 1) if "
        "unicodedata.bidirectional(chr(c)) in ('LRE', 'RLE', 'PDF', 'LRO', 'RLO', 'LRI', 'RLI', 'FSI', 'PDI')))\"");
    ASSERT_TRUE(listed.exited && listed.exitCode == 0) << listed.err;
    std::set<char32_t> bidi;
    std::istringstream in(listed.out);
    // Read through a uint32_t because a narrow stream has no extraction into char32_t. The loop
    // ends when the output runs out.
    for (uint32_t c = 0; in >> c;) bidi.insert(c);
    // One character for each of the nine classes. A short or misread list would otherwise make the
    // sweep check against the wrong set.
    ASSERT_EQ(bidi.size(), 9u) << listed.out;
    size_t escaped = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid UTF-8 form; the table above covers how their bytes are treated.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string text = Utf8(c);
        // The sweep starts at 0x80, so the first comparison picks out exactly the C1 range.
        const bool expected = c <= 0x9F || bidi.count(c) != 0;
        const bool shown = vokra::EscapeForTerminal(text) == text;
        // An assertion rather than an expectation, so a broken rule stops at the first code point
        // instead of reporting up to a million.
        ASSERT_EQ(shown, !expected) << std::hex << static_cast<uint32_t>(c);
        escaped += shown ? 0 : 1;
    }
    // 32 C1 controls, 0x80 to 0x9F, and the nine bidirectional ones.
    EXPECT_EQ(escaped, 32u + 9u);
}

}  // namespace
