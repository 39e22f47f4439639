#include "hdf5_dataset_storage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vokra::hdf5 {
namespace {

constexpr const char* kDamagedChunk = "Dataset chunk does not hold the data of a chunk.";

// Deflate expands at most 1032 times; shuffle and the checksum neither add nor remove bytes. Other
// filters (n-bit, scale-offset, szip, plugins) have no such bound, and neither our writer nor the
// usual tools choose them.
constexpr unsigned __int128 kDeflateExpansion = 1032;

// Every chunk that is there takes at least its address in the file's chunk index.
constexpr uint64_t kIndexBytesPerChunk = 8;

struct Filter {
    H5Z_filter_t id = H5Z_FILTER_ERROR;
    unsigned shuffleElementBytes = 0;  // the shuffle filter's parameter, 0 when it has none
};

struct Pipeline {
    std::vector<Filter> filters;
    unsigned __int128 expansion = 1;  // the most the filters multiply stored bytes by, 0: no bound
    bool undoneHere = true;           // every filter is one this file undoes as the library does
};

Pipeline PipelineOf(hid_t properties) {
    Pipeline pipeline;
    const int count = Check(H5Pget_nfilters(properties), "H5Pget_nfilters");
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0;
        size_t values = 1;
        unsigned value = 0;
        unsigned config = 0;
        Filter filter;
        filter.id = H5Pget_filter2(properties, static_cast<unsigned>(i), &flags, &values, &value, 0, nullptr, &config);
        if (filter.id == H5Z_FILTER_SHUFFLE && values >= 1) filter.shuffleElementBytes = value;
        if (filter.id == H5Z_FILTER_DEFLATE) {
            pipeline.expansion *= kDeflateExpansion;
        } else if (filter.id != H5Z_FILTER_SHUFFLE && filter.id != H5Z_FILTER_FLETCHER32) {
            pipeline.expansion = 0;
        }
        // The checksum is verified by the library only.
        if (filter.id != H5Z_FILTER_DEFLATE && (filter.id != H5Z_FILTER_SHUFFLE || values < 1)) {
            pipeline.undoneHere = false;
        }
        pipeline.filters.push_back(filter);
    }
    return pipeline;
}

// Extent, element count and bytes in the stored type; 128 bits, so no product of extents can wrap.
struct Extent {
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {};
    unsigned __int128 elements = 0;
    uint64_t elementBytes = 0;
    unsigned __int128 Bytes() const { return elements * elementBytes; }
};

Extent ExtentOf(const H5::DataSet& dataSet) {
    Extent extent;
    const H5::DataSpace space = dataSet.getSpace();
    extent.elementBytes = dataSet.getDataType().getSize();
    if (H5Sget_simple_extent_type(space.getId()) == H5S_NULL) return extent;
    extent.rank = space.getSimpleExtentNdims();
    space.getSimpleExtentDims(extent.dims);
    extent.elements = 1;
    for (int k = 0; k < extent.rank; ++k) {
        extent.elements *= extent.dims[k];
        if (extent.elements >> 64 != 0) break;  // already beyond any storage
    }
    return extent;
}

// The chunks of a chunked dataset, in row-major order of their place in the extent.
struct ChunkGrid {
    Extent extent;
    hsize_t chunk[H5S_MAX_RANK] = {};
    hsize_t counts[H5S_MAX_RANK] = {};
    unsigned __int128 total = 1;
    uint64_t chunkBytes = 0;  // of a whole chunk, edge chunks included

    // False for chunk dims that do not describe chunks of this extent.
    bool Make(const H5::DataSet& dataSet, hid_t properties) {
        extent = ExtentOf(dataSet);
        const int rank = Check(H5Pget_chunk(properties, H5S_MAX_RANK, chunk), "H5Pget_chunk");
        if (rank != extent.rank || rank < 1) return false;
        unsigned __int128 bytes = extent.elementBytes;
        for (int k = 0; k < rank; ++k) {
            if (chunk[k] == 0) return false;
            counts[k] = extent.dims[k] / chunk[k] + (extent.dims[k] % chunk[k] != 0 ? 1 : 0);
            total *= counts[k];
            bytes *= chunk[k];
            if (total >> 64 != 0 || bytes >> 63 != 0) return false;
        }
        chunkBytes = static_cast<uint64_t>(bytes);
        return true;
    }

    // Calls visit with each chunk's offset in elements until it returns false.
    template <typename Visit>
    bool ForEach(Visit&& visit) const {
        if (total == 0) return true;
        hsize_t index[H5S_MAX_RANK] = {};
        hsize_t offset[H5S_MAX_RANK] = {};
        const int rank = extent.rank;
        while (true) {
            for (int k = 0; k < rank; ++k) offset[k] = index[k] * chunk[k];
            if (!visit(static_cast<const hsize_t*>(offset))) return false;
            int k = rank - 1;
            while (k >= 0 && ++index[k] == counts[k]) index[k--] = 0;
            if (k < 0) return true;
        }
    }
};

// A buffer grown as needed and never cleared: every byte used is written first.
class Scratch {
public:
    uint8_t* Get(uint64_t size) {
        if (size > _capacity) {
            _data.reset(new uint8_t[size]);
            _capacity = size;
        }
        return _data.get();
    }

private:
    std::unique_ptr<uint8_t[]> _data;
    uint64_t _capacity = 0;
};

// Inflates the whole stream into exactly size bytes; false when it is broken, shorter or longer.
bool InflateExactly(z_stream& stream, const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t size) {
    if (inputSize > UINT32_MAX || size > UINT32_MAX || inflateReset(&stream) != Z_OK) return false;
    stream.next_in = const_cast<uint8_t*>(input);
    stream.avail_in = static_cast<uInt>(inputSize);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(size);
    return inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == size;
}

// The shuffle filter's reverse, as the library undoes it: byte j of every element was stored in
// the j-th of elementBytes planes; bytes past the last whole element stay where they are.
void Unshuffle(const uint8_t* input, uint64_t size, unsigned elementBytes, uint8_t* output) {
    const uint64_t elements = elementBytes > 0 ? size / elementBytes : 0;
    if (elementBytes <= 1 || elements <= 1) {
        std::memcpy(output, input, size);
        return;
    }
    for (unsigned j = 0; j < elementBytes; ++j) {
        const uint8_t* plane = input + j * elements;
        uint8_t* target = output + j;
        for (uint64_t i = 0; i < elements; ++i) target[i * elementBytes] = plane[i];
    }
    const uint64_t whole = elements * elementBytes;
    std::memcpy(output + whole, input + whole, size - whole);
}

// Undoes the chunks of one dataset, each into a chunk's bytes.
class ChunkUndoer {
public:
    explicit ChunkUndoer(const Pipeline& pipeline) : _pipeline(pipeline) {
        if (inflateInit(&_stream) != Z_OK) throw H5::Exception("inflateInit", "inflateInit failed");
    }
    ~ChunkUndoer() { inflateEnd(&_stream); }
    ChunkUndoer(const ChunkUndoer&) = delete;
    ChunkUndoer& operator=(const ChunkUndoer&) = delete;

    // The filters not skipped by the mask are undone in the reverse of the order they were
    // applied, the last of them into target; false when the chunk does not come out at exactly
    // chunkBytes.
    bool Undo(const uint8_t* raw, uint64_t size, unsigned mask, uint64_t chunkBytes, uint8_t* target) {
        std::vector<const Filter*> steps;
        for (size_t i = _pipeline.filters.size(); i-- > 0;) {
            if (i >= 32 || (mask & (1u << i)) == 0) steps.push_back(&_pipeline.filters[i]);
        }
        const uint8_t* current = raw;
        size_t written = 0;
        for (size_t j = 0; j < steps.size(); ++j) {
            const Filter& filter = *steps[j];
            if (filter.id == H5Z_FILTER_FLETCHER32) {
                if (size < 4) return false;
                size -= 4;
                continue;
            }
            uint8_t* next = j + 1 == steps.size() ? target : _buffers[written++ % 2].Get(chunkBytes);
            if (filter.id == H5Z_FILTER_DEFLATE) {
                if (!InflateExactly(_stream, current, size, next, chunkBytes)) return false;
                size = chunkBytes;
            } else if (filter.id == H5Z_FILTER_SHUFFLE) {
                if (size != chunkBytes) return false;
                Unshuffle(current, size, filter.shuffleElementBytes, next);
            } else {
                return false;
            }
            current = next;
        }
        if (size != chunkBytes) return false;
        if (current != target) std::memcpy(target, current, size);
        return true;
    }

private:
    const Pipeline& _pipeline;
    z_stream _stream{};
    Scratch _buffers[2];
};

// Copies the part of a whole chunk at offset that lies within the extent to its place in out.
void PlaceChunk(const ChunkGrid& grid, const hsize_t* offset, const uint8_t* chunk, uint8_t* out) {
    const Extent& extent = grid.extent;
    const int rank = extent.rank;
    const uint64_t element = extent.elementBytes;
    hsize_t inside[H5S_MAX_RANK] = {};
    uint64_t outStride[H5S_MAX_RANK] = {};
    uint64_t chunkStride[H5S_MAX_RANK] = {};
    uint64_t outStep = element;
    uint64_t chunkStep = element;
    for (int k = rank - 1; k >= 0; --k) {
        inside[k] = std::min<hsize_t>(grid.chunk[k], extent.dims[k] - offset[k]);
        outStride[k] = outStep;
        chunkStride[k] = chunkStep;
        outStep *= extent.dims[k];
        chunkStep *= grid.chunk[k];
    }
    const uint64_t rowBytes = inside[rank - 1] * element;
    hsize_t index[H5S_MAX_RANK] = {};
    while (true) {
        uint64_t from = 0;
        uint64_t to = offset[rank - 1] * element;
        for (int k = 0; k + 1 < rank; ++k) {
            from += index[k] * chunkStride[k];
            to += (offset[k] + index[k]) * outStride[k];
        }
        std::memcpy(out + to, chunk + from, rowBytes);
        int k = rank - 2;
        while (k >= 0 && ++index[k] == inside[k]) index[k--] = 0;
        if (k < 0) return;
    }
}

// Bytes stored for the chunk at offset, false when it was never written. A lookup in the chunk
// index: the library's queries of chunk information by index or by coordinates walk the whole
// index each time instead. The library reports a chunk never written as a failure; any other
// failure of the lookup fails the library's own reading of the chunk too.
bool StoredChunkSize(const H5::DataSet& dataSet, const hsize_t* offset, hsize_t& size) {
    herr_t status = -1;
    H5E_BEGIN_TRY { status = H5Dget_chunk_storage_size(dataSet.getId(), offset, &size); }
    H5E_END_TRY;
    return status >= 0 && size > 0;
}

// A whole chunk within the extent whose rows span the extent lies in one run of the output.
bool IsOneRunOfOutput(const ChunkGrid& grid, const hsize_t* offset) {
    const Extent& extent = grid.extent;
    if (offset[0] + grid.chunk[0] > extent.dims[0]) return false;
    for (int k = 1; k < extent.rank; ++k) {
        if (grid.chunk[k] != extent.dims[k]) return false;
    }
    return true;
}

uint64_t OutputRunOffset(const ChunkGrid& grid, const hsize_t* offset) {
    return offset[0] * (grid.chunkBytes / grid.chunk[0]);
}

}  // namespace

DataSetStorage::DataSetStorage(uint64_t fileSize)
    : _fileSize(fileSize), _budgetLeft(std::max(fileSize, kReadBudgetBytes)) {}

bool DataSetStorage::Check(const H5::DataSet& dataSet, uint64_t memoryElementBytes, Error& error) {
    const Extent extent = ExtentOf(dataSet);
    const unsigned __int128 described = extent.Bytes();
    if (described == 0) return true;
    const H5::DSetCreatPropList properties = dataSet.getCreatePlist();
    const H5D_layout_t layout = hdf5::Check(H5Pget_layout(properties.getId()), "H5Pget_layout");
    const bool chunked = layout == H5D_CHUNKED;
    const unsigned __int128 expansion = chunked ? PipelineOf(properties.getId()).expansion : 1;
    if (expansion == 0) {
        VOKRA_SET_ERROR(error, "Dataset is stored through a filter that is not supported.");
        return false;
    }
    const hsize_t stored = H5Dget_storage_size(dataSet.getId());
    if (stored > _fileSize || described > stored * expansion) {
        VOKRA_SET_ERROR(error, "Dataset extent describes more data than the file holds for it.");
        return false;
    }
    if (chunked) {
        ChunkGrid grid;
        if (!grid.Make(dataSet, properties.getId())) {
            VOKRA_SET_ERROR(error, kDamagedChunk);
            return false;
        }
        // Chunks never written cost the file nothing, but the library keeps a record of each
        // one while it reads the dataset.
        if (grid.total > _fileSize / kIndexBytesPerChunk) {
            VOKRA_SET_ERROR(error, "Dataset is split into more chunks than the file can hold.");
            return false;
        }
    }
    const unsigned __int128 output = extent.elements * memoryElementBytes;
    if (output > _budgetLeft) {
        VOKRA_SET_ERROR(error, "HDF5 datasets describe more data than one load may read.");
        return false;
    }
    _budgetLeft -= static_cast<uint64_t>(output);
    return true;
}

void DataSetStorage::Read(const H5::DataSet& dataSet, const H5::DataType& memoryType, void* out,
                          Error& error) const {
    const H5::DSetCreatPropList properties = dataSet.getCreatePlist();
    ChunkGrid grid;
    if (hdf5::Check(H5Pget_layout(properties.getId()), "H5Pget_layout") != H5D_CHUNKED ||
        !grid.Make(dataSet, properties.getId())) {
        dataSet.read(out, memoryType);
        return;
    }
    const Pipeline pipeline = PipelineOf(properties.getId());
    // Chunks that need no conversion go straight to their place; the library reads the others
    // once every chunk has been checked.
    const bool placedHere =
        pipeline.undoneHere && H5Tequal(dataSet.getDataType().getId(), memoryType.getId()) > 0;
    bool allThere = true;
    ChunkUndoer undoer(pipeline);
    std::vector<uint8_t> raw;
    Scratch chunk;
    auto* output = static_cast<uint8_t*>(out);
    const bool complete = grid.ForEach([&](const hsize_t* offset) {
        hsize_t size = 0;
        if (!StoredChunkSize(dataSet, offset, size)) {
            allThere = false;  // never written: read as the fill value
            return true;
        }
        if (size > _fileSize || grid.chunkBytes > static_cast<unsigned __int128>(size) * kDeflateExpansion + 64) {
            return false;
        }
        raw.resize(size);
        uint32_t readMask = 0;
        hdf5::Check(H5Dread_chunk(dataSet.getId(), H5P_DEFAULT, offset, &readMask, raw.data()), "H5Dread_chunk");
        const bool oneRun = placedHere && IsOneRunOfOutput(grid, offset);
        uint8_t* target = oneRun ? output + OutputRunOffset(grid, offset) : chunk.Get(grid.chunkBytes);
        if (!undoer.Undo(raw.data(), size, readMask, grid.chunkBytes, target)) return false;
        if (placedHere && !oneRun) PlaceChunk(grid, offset, target, output);
        return true;
    });
    if (!complete) {
        VOKRA_SET_ERROR(error, kDamagedChunk);
        return;
    }
    if (!placedHere || !allThere) dataSet.read(out, memoryType);
}

}  // namespace vokra::hdf5
