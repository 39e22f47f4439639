#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vokra {

// An absolute, lexically normal file path with '/' separators and a lowercase copy of its text,
// so that paths compare without regard to letter case. The key of loaded resources.
class Path {
public:
    Path() = default;
    Path(const char* text);              // NOLINT: paths are written as text
    Path(const std::string& text);       // NOLINT
    Path(std::string_view text);         // NOLINT
    Path(const std::filesystem::path& path);  // NOLINT

    std::string ToString() const { return _path.generic_string(); }
    const std::string& AsLowercaseString() const { return _lowercase; }
    const std::filesystem::path& AsFilesystemPath() const { return _path; }
    bool IsEmpty() const { return _lowercase.empty(); }

    std::string GetFilename() const { return _path.filename().generic_string(); }
    std::string GetStem() const { return _path.stem().generic_string(); }
    std::string GetExtension() const { return _path.extension().generic_string(); }
    std::string GetExtensionLowercase() const;
    Path GetParentPath() const { return Path(_path.parent_path()); }

    // In place; the result is not normalised again.
    Path& ReplaceExtension(std::string_view extension);
    // Appends a relative sub-path; an absolute one is refused with an Error log record.
    Path operator/(std::string_view subPath) const;
    Path operator/(const std::string& subPath) const { return *this / std::string_view(subPath); }
    Path operator/(const char* subPath) const { return *this / std::string_view(subPath); }

    // The same path or one below it, without regard to letter case; nothing is below an empty
    // path. A parent ending in '/' (the root) has every path below it as descendant.
    bool IsDescendantOf(const Path& parent) const;
    // The part below the parent in this path's own letter case; empty when not below it.
    std::string RelativeToParent(const Path& parent) const;

    friend bool operator<(const Path& a, const Path& b) { return a._lowercase < b._lowercase; }
    friend bool operator==(const Path& a, const Path& b) { return a._lowercase == b._lowercase; }

private:
    void Normalise(const std::filesystem::path& input);
    void UpdateLowercase();
    // Length of the parent prefix that this path continues below, or npos.
    size_t DescendantPrefix(const Path& parent) const;

    std::filesystem::path _path;
    std::string _lowercase;
};

}  // namespace vokra
