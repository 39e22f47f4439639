#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vokra_core/utils/allocator.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Every function here does nothing, and returns an empty result, when the error already holds a
// message on entry.

// Reads a whole regular file as text; a zero byte inside is an error, since the caller would see
// a shorter C string than the file. On a failure to open, the string keeps its content.
void ReadFile(const std::filesystem::path& path, std::string& text, Error& error);
// Reads a whole regular file as bytes; zero bytes are data.
void ReadFile(const std::filesystem::path& path, DynamicArray<char>& bytes, Error& error);

std::string ReadFileString(const std::filesystem::path& path, Error& error);
DynamicArray<char> ReadFileBytes(const std::filesystem::path& path, Allocator* allocator, Error& error);
DynamicArray<char> ReadFileBytes(const std::filesystem::path& path, Error& error);

// Replaces the file's content with the bytes, creating missing parent directories. The bytes go
// to a new file beside the target that is renamed over it only once complete, so a failure at
// any step leaves the previous content as it was; the folder must therefore be writable. Through
// a symbolic link the linked file is replaced; a special file (a FIFO, a device) is written in
// place.
void WriteFile(const std::filesystem::path& path, Span<const char> data, Error& error);

namespace detail {

enum class TempPathKind { Directory, File };

// Removes the directory (with its contents) or the file it was given when it goes away, provided
// that path named an existing thing of its kind when the guard was made. Move-only, so exactly
// one guard removes a path.
template <TempPathKind kKind>
class TempPathCleanup {
public:
    TempPathCleanup() = default;
    explicit TempPathCleanup(std::filesystem::path path);
    TempPathCleanup(TempPathCleanup&& other) noexcept;
    TempPathCleanup& operator=(TempPathCleanup&& other) noexcept;
    TempPathCleanup(const TempPathCleanup&) = delete;
    TempPathCleanup& operator=(const TempPathCleanup&) = delete;
    ~TempPathCleanup() { Release(); }

    const std::filesystem::path& GetPath() const { return _path; }

private:
    void Release() noexcept;

    std::filesystem::path _path;
    bool _shouldRemove = false;
};

extern template class TempPathCleanup<TempPathKind::Directory>;
extern template class TempPathCleanup<TempPathKind::File>;

}  // namespace detail

using TempDirCleanup = detail::TempPathCleanup<detail::TempPathKind::Directory>;
using TempFileCleanup = detail::TempPathCleanup<detail::TempPathKind::File>;

// A new, uniquely named directory (0755) in the system's temporary directory, named
// vokra_<label>_<16 hex digits of ns since the epoch><2 hex digits of the attempt>.
TempDirCleanup CreateTempDirectory(std::string_view label, Error& error);
// A new, empty, uniquely named file (0644) there, named like a directory with the extension
// (empty, or starting with a period) appended.
TempFileCleanup CreateTempFile(std::string_view label, std::string_view extension, Error& error);

}  // namespace vokra
