#pragma once

// The HDF5 implementation of the group reader and writer. Every call it makes into the HDF5
// library holds vokra::hdf5::GetGlobalMutex(). Element types are stored little-endian as on
// x86-64; strings as fixed-length ASCII, zero-padded; every group the writer makes tracks and
// indexes the creation order of its links. Only hard links are followed, and datasets whose data
// lives in other files (external or virtual storage) are refused, so a file never makes the reader
// open another file.

#include <memory>
#include <string_view>

#include "vokra_core/hdf5/group_rw.h"

namespace vokra {

// The file is built in memory and written to the path when the writer is closed (or destroyed):
// beside the target first, then renamed over it, so a failed save leaves the previous file as it
// was. Missing parent directories are created now.
std::unique_ptr<GroupWriter> CreateGroupWriterHDF5(std::string_view path, Error& error);

// A null allocator means the process-wide default.
std::unique_ptr<GroupReader> CreateGroupReaderHDF5(std::string_view path, Error& error, Allocator* allocator);

// Reads the bytes in place: they must stay valid and unchanged until the reader is destroyed.
std::unique_ptr<GroupReader> CreateGroupReaderFromBytesHDF5(Span<const char> bytes, Error& error,
                                                            Allocator* allocator);

}  // namespace vokra
