#pragma once

// Checks of the HDF5 file structure that libhdf5 1.10 trusts while it walks a file: the
// superblock's addresses, and the framing of each object header with the file addresses, names
// and lengths its messages hold. The library adds such addresses to sizes without testing for
// wrap-around (a read at an address near 2^64 lands at a null pointer) and copies message names
// up to their zero byte wherever that is; a file that gets either wrong is refused before the
// library reaches the part concerned. Everything else the library decodes is left to it.

#include <cstdint>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/span.h"

namespace vokra::hdf5 {

// The bytes of one HDF5 file, in memory: the same bytes the library is then given to read.
class FileBytes {
public:
    FileBytes() = default;
    explicit FileBytes(Span<const char> bytes) : _memory(bytes), _valid(true) {}

    bool IsValid() const { return _valid; }
    uint64_t Size() const { return _memory.size; }
    // False when any of the bytes lies outside the file.
    bool Read(uint64_t offset, void* out, uint64_t size) const;

private:
    Span<const char> _memory;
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
