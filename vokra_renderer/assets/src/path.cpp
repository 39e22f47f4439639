/*
 * Holds a path as absolute, lexically normalised text with forward slashes, beside a lowercase
 * copy. Every constructor goes through Normalise, and ReplaceExtension refreshes the copy after
 * its edit. The ancestor tests compare the lowercase copies, so they ignore case, while
 * RelativeToParent cuts its result from the text in its own case.
 */
#include "vokra_renderer/path.h"

#include <cctype>
#include <system_error>

#include "vokra_core/utils/debug_inl.h"

namespace vokra {
namespace {

std::string Lowercase(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

Path::Path(const char* text) : Path(std::string_view(text != nullptr ? text : "")) {}

Path::Path(const std::string& text) : Path(std::string_view(text)) {}

Path::Path(std::string_view text) { Normalise(std::filesystem::path(text)); }

Path::Path(const std::filesystem::path& path) { Normalise(path); }

// Purely lexical: links are not resolved. Both members are cleared first, so empty input or a
// failure leaves an empty path.
void Path::Normalise(const std::filesystem::path& input) {
    _path.clear();
    _lowercase.clear();
    if (input.empty()) return;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(input, error);
    if (error) {
        VOKRA_LOG_ERROR("vokra::Path: std::filesystem::absolute failed for '%s' (%s); the path cannot be made "
                        "absolute and will be treated as empty.",
                        input.generic_string().c_str(), error.message().c_str());
        return;
    }
    const std::filesystem::path normal = absolute.lexically_normal();
    std::string text = normal.generic_string();
    // Drops the slash that lexically_normal keeps, so "/a/b/" equals "/a/b"; a bare root "/" is no
    // longer than its root path and stays.
    if (text.size() > normal.root_path().generic_string().size() && text.back() == '/') text.pop_back();
    _path = std::filesystem::path(text);
    UpdateLowercase();
}

void Path::UpdateLowercase() { _lowercase = Lowercase(_path.generic_string()); }

std::string Path::GetExtensionLowercase() const { return Lowercase(GetExtension()); }

Path& Path::ReplaceExtension(std::string_view extension) {
    _path.replace_extension(std::filesystem::path(extension));
    _path = std::filesystem::path(_path.generic_string());
    UpdateLowercase();
    return *this;
}

Path Path::operator/(std::string_view subPath) const {
    if (subPath.empty()) return *this;
    const std::filesystem::path sub(subPath);
    if (sub.has_root_directory()) {
        VOKRA_LOG_ERROR("vokra::Path: cannot append absolute subpath '%s' to path '%s'.", std::string(subPath).c_str(),
                        ToString().c_str());
        return *this;
    }
    // Normalised again, so "/a/b" with "../c" becomes "/a/c".
    return Path(_path / sub);
}

// Gives the offset where the child's remainder starts: for parent "/a/b", "/a/b/c" gives 5, while
// "/a/bc" has 'c' at offset 4 and gives npos. An empty parent matches nothing.
size_t Path::DescendantPrefix(const Path& parent) const {
    const std::string& p = parent._lowercase;
    const std::string& c = _lowercase;
    if (p.empty() || c.size() < p.size() || c.compare(0, p.size(), p) != 0) return std::string::npos;
    if (c.size() == p.size()) return p.size();
    // A parent that ends in the separator (the root) already holds the '/' before the child's
    // first component.
    if (p.back() == '/') return p.size();
    return c[p.size()] == '/' ? p.size() + 1 : std::string::npos;
}

// A non-empty path counts as its own descendant.
bool Path::IsDescendantOf(const Path& parent) const { return DescendantPrefix(parent) != std::string::npos; }

std::string Path::RelativeToParent(const Path& parent) const {
    const size_t prefix = DescendantPrefix(parent);
    if (prefix == std::string::npos || _lowercase.size() == parent._lowercase.size()) return {};
    // The offset was found in the lowercase text; it fits here because Lowercase changes bytes one
    // for one.
    return ToString().substr(prefix);
}

}  // namespace vokra
