#pragma once

// The one door to the HDF5 library. HDF5 is built here without thread safety of its own, so every
// call into it, the creation, copying and release of its handle objects included, is made while
// holding GetGlobalMutex(). The functions below take it themselves; a caller that keeps one of
// the returned handle objects must hold it for as long as the handle lives.
//
// Include only where HDF5 is used: this header brings in the whole HDF5 class interface.

#include <H5Cpp.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra::hdf5 {

// Process-wide and recursive: the model file functions hold it across a whole load or save, inside
// which every utility and group reader or writer operation takes it again.
std::recursive_mutex& GetGlobalMutex();

// Wraps an identifier the caller owns: HDF5's wrapper constructors take a reference of their own,
// so ours is dropped and the object becomes the only owner.
template <typename Object>
Object Adopt(hid_t id) {
    Object object(id);
    H5Idec_ref(id);
    return object;
}

// Logs the exception's detail on the Error channel (when enabled and not quietened on this thread)
// and records "HDF5 EXCEPTION (see log for details)".
void ErrorFromException(const H5::Exception& exception, Error& error);

// While one lives, ErrorFromException on this thread records without logging: for probing a file
// that may well not be what is looked for. Other threads log as before; no channel is switched.
class QuietExceptionsScope {
public:
    QuietExceptionsScope();
    ~QuietExceptionsScope();
    QuietExceptionsScope(const QuietExceptionsScope&) = delete;
    QuietExceptionsScope& operator=(const QuietExceptionsScope&) = delete;
};

// Every function below does nothing and returns an invalid object when the error already holds a
// failure on entry; each failure also gives an invalid object.

// Creates the file, replacing an existing one, with the missing parent directories. The root group
// tracks and indexes the creation order of its links.
H5::H5File CreateFileHDF5(std::string_view path, Error& error);

// Creates a file held in memory only, laid out as CreateFileHDF5 lays one out, for WriteFileHDF5 to
// put at the path later. The path is checked as CreateFileHDF5 checks it, and its missing parent
// directories are created now.
H5::H5File CreateMemoryFileHDF5(std::string_view path, Error& error);

// Finishes the in-memory file, closes it and writes its bytes to the path the way vokra::WriteFile
// does: beside the target first, then renamed over it, so that a failure at any step (closing
// included) is reported and leaves what was at the path untouched. When the error holds a failure
// on entry the file is only closed. The file object is invalid afterwards, also on failure.
void WriteFileHDF5(H5::H5File& file, std::string_view path, Error& error);

// Opens the file read-only.
H5::H5File OpenFileHDF5(std::string_view path, Error& error);

// Opens the bytes as a read-only file image in place: they are neither copied nor released, so they
// must stay valid and unchanged until the file and everything opened in it are released.
H5::H5File OpenFileImageHDF5(Span<const char> bytes, Error& error);

// Creates the group, which tracks and indexes the creation order of its links.
H5::Group CreateGroupHDF5(const H5::H5Location& parent, const char* name, Error& error);

// True when the bytes begin with 0x89 "HDF" and hold at least one byte more.
bool LooksLikeHDF5(Span<const char> bytes);

// Whether the text can name a link of its own: not empty, not ".", and without "/" (which would
// walk a path of links) or a zero byte (which would cut the name short).
bool IsPlainLinkName(std::string_view name);

// HDF5 refuses chunks of 4 GiB or more. Returns the chunk extent for a dataset of these dims and
// element size: the dims themselves when the whole dataset fits in one chunk of at most
// kMaxChunkBytes, else the dims with the leading ones shrunk until a chunk fits. Every dim must be
// at least 1.
inline constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 30;
DynamicArray<hsize_t> ChunkDimsFor(Span<const uint64_t> dims, uint64_t elementSize);

}  // namespace vokra::hdf5
