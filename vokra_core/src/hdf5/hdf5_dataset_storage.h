#pragma once

// What a dataset's storage may make a reader allocate and read, and the reading of it. The extent
// of a dataset comes from the file: data never written reads as the fill value and compressed data
// expands when read, so a few bytes of file could stand for gigabytes of output. Before anything
// is allocated, the extent must be what the storage can produce, and one load reads no more than
// a budget; when the data is read, every chunk is undone here and must come out at exactly a
// chunk's size, since the library does not compare the two and reads past a short chunk.

#include <H5Cpp.h>

#include <cstdint>
#include <string>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::hdf5 {

// The C calls report failure by a negative result; turning it into the exception the class
// interface would throw keeps one road for every library failure.
template <typename Result>
Result Check(Result result, const char* call) {
    if (result < 0) throw H5::Exception(call, std::string(call) + " failed");
    return result;
}

// Bytes of output one reader may produce over all its datasets: the file's own size when it is
// larger (a file holds what it stores uncompressed), else this. It is about three times the arrays
// of a tetrahedral model of a million nodes and five million elements.
inline constexpr uint64_t kReadBudgetBytes = uint64_t{1} << 30;

class DataSetStorage {
public:
    explicit DataSetStorage(uint64_t fileSize);

    // Refuses a dataset whose extent its storage cannot hold, or whose elements of that many
    // bytes in memory would pass what is left of the budget, which they then take.
    bool Check(const H5::DataSet& dataSet, uint64_t memoryElementBytes, Error& error);

    // Reads the whole dataset into out, of its element count in the memory type, after Check.
    void Read(const H5::DataSet& dataSet, const H5::DataType& memoryType, void* out, Error& error) const;

private:
    uint64_t _fileSize;
    uint64_t _budgetLeft;
};

}  // namespace vokra::hdf5
