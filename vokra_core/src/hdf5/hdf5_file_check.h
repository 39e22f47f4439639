#pragma once

// Checks of the HDF5 file structure that libhdf5 1.10 trusts while it walks a file: the
// superblock's addresses, and the framing of each object header with the file addresses, names
// and lengths its messages hold. The library adds such addresses to sizes without testing for
// wrap-around (a read at an address near 2^64 lands at a null pointer) and copies message names
// up to their zero byte wherever that is; a file that gets either wrong is refused before the
// library reaches the part concerned. Everything else the library decodes is left to it.

#include <cstdint>
#include <string>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/span.h"
#include "vokra_core/utils/unique_fd.h"

namespace vokra::hdf5 {

// The bytes of one HDF5 file: in memory, or read on demand from a regular file.
class FileBytes {
public:
    FileBytes() = default;
    explicit FileBytes(Span<const char> bytes) : _memory(bytes), _size(bytes.size), _valid(true) {}
    // Nothing (no error either) when the path names no regular file that can be opened: the
    // library's opening then reports as it always has.
    static FileBytes OfFile(const std::string& path);

    bool IsValid() const { return _valid; }
    uint64_t Size() const { return _size; }
    // False when any of the bytes lies outside the file or cannot be read.
    bool Read(uint64_t offset, void* out, uint64_t size) const;

private:
    Span<const char> _memory;
    UniqueFd _file;
    uint64_t _size = 0;
    bool _valid = false;
};

// What the object header checks need of the superblock.
struct FileStructure {
    uint64_t base = 0;  // every address of the file counts from here: where the superblock is
    uint64_t rootObjectHeader = 0;
    bool checked = false;  // false: a superblock these checks do not read, left to the library
};

// The superblock (found where the library looks for it) and the root group's object header. A
// file without a superblock these checks can read passes unchecked: the library refuses it or
// reads it as before.
FileStructure CheckFileStructure(const FileBytes& bytes, Error& error);

// One object header, at an address relative to the base.
void CheckObjectHeader(const FileBytes& bytes, const FileStructure& structure, uint64_t address, Error& error);

}  // namespace vokra::hdf5
