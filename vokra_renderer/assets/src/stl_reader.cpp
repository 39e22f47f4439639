#include "vokra_renderer/stl_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "obj_stl_bytes.h"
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
    // corners: how many are expected, so the table is sized once.
    VertexMerger(StlData& data, size_t corners) : _data(data) { _index.reserve(corners); }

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

uint32_t U32At(const char* p) {
    uint32_t value = 0;
    std::memcpy(&value, p, 4);
    return value;
}

bool IsBinary(size_t size, const char* bytes) {
    if (size < 84) return false;
    // 64-bit arithmetic: no count read from the file can wrap it.
    return size == 84 + 50 * uint64_t{U32At(bytes + 80)};
}

void ReadBinary(const char* bytes, size_t size, StlData& data) {
    const size_t count = (size - 84) / 50;
    data.solidCount = 1;
    data.coordinates.reserve(count * 3);
    data.triangles.reserve(count * 3);
    VertexMerger merger(data, 3 * count);
    for (size_t t = 0; t < count; ++t) {
        const char* corners = bytes + 84 + 50 * t + 12;
        for (int c = 0; c < 3; ++c) {
            float p[3];
            std::memcpy(p, corners + 12 * c, 12);
            merger.Add(p);
        }
    }
}

class Lines {
public:
    explicit Lines(std::string_view text) : _rest(text) {}

    // The next line's words, or false at the end of the text.
    bool Next(std::vector<std::string_view>& words) {
        words.clear();
        if (_rest.empty()) return false;
        const size_t end = _rest.find('\n');
        std::string_view line = _rest.substr(0, end);
        _rest = end == std::string_view::npos ? std::string_view() : _rest.substr(end + 1);
        ++_number;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && IsBlank(line[i])) ++i;
            const size_t start = i;
            while (i < line.size() && !IsBlank(line[i])) ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        return true;
    }

    int Number() const { return _number; }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

    std::string_view _rest;
    int _number = 0;
};

bool ParseFloat(std::string_view word, float& value) {
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

void ReadAscii(std::string_view text, StlData& data) {
    VertexMerger merger(data, 0);
    Lines lines(text);
    std::vector<std::string_view> words;
    bool inSolid = false;
    int facetCorners = -1;
    float corners[3][3];
    const auto fail = [&](const char* what) { data.error = vokra::Format("%s in line %d", what, lines.Number()); };
    while (lines.Next(words)) {
        if (words.empty()) continue;
        const std::string_view keyword = words[0];
        if (!inSolid) {
            if (keyword != "solid") return fail("expected 'solid'");
            inSolid = true;
            ++data.solidCount;
        } else if (keyword == "facet") {
            if (facetCorners >= 0) return fail("'facet' inside a facet");
            facetCorners = 0;
        } else if (keyword == "vertex") {
            if (facetCorners < 0 || facetCorners >= 3) return fail("'vertex' outside a facet of three corners");
            if (words.size() != 4) return fail("'vertex' needs three coordinates");
            for (int k = 0; k < 3; ++k) {
                if (!ParseFloat(words[static_cast<size_t>(k) + 1], corners[facetCorners][k])) {
                    return fail("bad coordinate");
                }
            }
            ++facetCorners;
        } else if (keyword == "endfacet") {
            if (facetCorners != 3) return fail("facet without three corners");
            for (const auto& corner : corners) merger.Add(corner);
            facetCorners = -1;
        } else if (keyword == "endsolid") {
            if (facetCorners >= 0) return fail("'endsolid' inside a facet");
            inSolid = false;
        } else if (keyword != "outer" && keyword != "endloop") {
            return fail("unexpected keyword");
        }
    }
    if (inSolid && data.solidCount > 0 && facetCorners >= 0) fail("file ends inside a facet");
}

StlData ReadStl(const char* bytes, size_t size) {
    StlData data;
    if (IsBinary(size, bytes)) {
        ReadBinary(bytes, size, data);
    } else {
        ReadAscii(std::string_view(bytes, size), data);
    }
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
