#pragma once

// A small hierarchical store: named groups holding n-dimensional datasets and attributes.
//
// Attributes go to the attribute target: the dataset most recently written or read in the
// current group, else the current group itself. So an attribute of a dataset is written (or read)
// right after that dataset, and an attribute of a group right after entering the group, before its
// first dataset. A string attribute is read by GetStringAttributeLength, then ReadAttribute with
// a span of exactly that length; one of numbers by GetAttributeElementCount, then ReadAttribute
// with a span of that many elements.
//
// Every operation with an Error& does nothing (returning a null guard, an empty array or 0) when
// the error already holds a failure on entry. A reader or writer is meant for one thread at a time.

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "vokra_core/utils/allocator.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Leaves the group that EnterGroup entered when it goes away; a null guard entered nothing. Guards
// go away innermost first, as scopes do. A failure to leave is an assertion failure.
template <typename ReaderOrWriter>
class GroupScopeGuard {
public:
    GroupScopeGuard() = default;
    explicit GroupScopeGuard(ReaderOrWriter* target) : _target(target) {}
    GroupScopeGuard(GroupScopeGuard&& other) noexcept : _target(std::exchange(other._target, nullptr)) {}
    GroupScopeGuard& operator=(GroupScopeGuard&&) = delete;
    GroupScopeGuard(const GroupScopeGuard&) = delete;
    GroupScopeGuard& operator=(const GroupScopeGuard&) = delete;

    ~GroupScopeGuard() {
        if (_target == nullptr) return;
        ErrorAssert error;
        _target->ExitGroup(error);
    }

    bool IsEntered() const { return _target != nullptr; }

private:
    ReaderOrWriter* _target = nullptr;
};

class GroupWriter {
public:
    virtual ~GroupWriter() = default;

    // Level of the datasets written from now on, clamped to 0..9; 0 stores them uncompressed.
    virtual void SetCompressionLevel(int32_t level) = 0;
    // Creates the group in the current group and makes it current until the guard goes away. The
    // guard leaves it even when creating it failed.
    virtual GroupScopeGuard<GroupWriter> EnterGroup(std::string_view name, Error& error) = 0;
    // The data holds exactly the product of the dims elements, the last dim varying fastest.
    virtual void WriteDataSet(std::string_view name, Span<const double> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    virtual void WriteDataSet(std::string_view name, Span<const float> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    virtual void WriteDataSet(std::string_view name, Span<const int32_t> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    virtual void WriteDataSet(std::string_view name, Span<const uint8_t> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    // Fixed-length strings as wide as the longest one plus a zero byte.
    virtual void WriteDataSet(std::string_view name, Span<const std::string> data, Span<const uint64_t> dims,
                              Error& error) = 0;
    // One string, stored without a terminator.
    virtual void WriteAttribute(std::string_view name, Span<const char> value, Error& error) = 0;
    // One element is stored as a scalar, any other count as a one-dimensional array.
    virtual void WriteAttribute(std::string_view name, Span<const int32_t> values, Error& error) = 0;
    virtual void WriteAttribute(std::string_view name, Span<const uint64_t> values, Error& error) = 0;
    virtual void WriteAttribute(std::string_view name, Span<const float> values, Error& error) = 0;
    virtual void WriteAttribute(std::string_view name, Span<const double> values, Error& error) = 0;
    virtual void ExitGroup(Error& error) = 0;
    // Finishes and closes the file, reporting a failure to do so; when the error already holds a
    // failure, the file is dropped instead of finished. Destroying the writer without it finishes
    // the file too but can only log a failure. Nothing can be written afterwards.
    virtual void Close(Error& error) = 0;
};

class GroupReader {
public:
    virtual ~GroupReader() = default;

    // Whether the current group has a group (a dataset) of that name, or the attribute target an
    // attribute of that name. They change neither the current group nor the attribute target.
    virtual bool HasGroup(std::string_view name) = 0;
    virtual bool HasDataSet(std::string_view name) = 0;
    virtual bool HasAttribute(std::string_view name) = 0;
    virtual GroupScopeGuard<GroupReader> EnterGroup(std::string_view name, Error& error) = 0;
    // Names in creation order where the file tracks it, else in name order.
    virtual DynamicArray<std::string> GetGroupNames(Error& error) = 0;
    virtual DynamicArray<std::string> GetDataSetNames(Error& error) = 0;
    virtual DynamicArray<std::string> GetAttributeNames(Error& error) = 0;
    // The dataset's extent (empty for a scalar); the dataset does not become the attribute target.
    virtual DynamicArray<uint64_t> GetDataSetDims(std::string_view name, Error& error) = 0;
    // out holds exactly the dataset's element count; the library converts between number types.
    virtual void ReadDataSet(std::string_view name, Span<double> out, Error& error) = 0;
    virtual void ReadDataSet(std::string_view name, Span<float> out, Error& error) = 0;
    virtual void ReadDataSet(std::string_view name, Span<int32_t> out, Error& error) = 0;
    virtual void ReadDataSet(std::string_view name, Span<uint8_t> out, Error& error) = 0;
    virtual void ReadDataSet(std::string_view name, Span<std::string> out, Error& error) = 0;
    // The stored bytes of a fixed-length string attribute, exactly its length.
    virtual void ReadAttribute(std::string_view name, Span<char> out, Error& error) = 0;
    virtual void ReadAttribute(std::string_view name, Span<int32_t> out, Error& error) = 0;
    virtual void ReadAttribute(std::string_view name, Span<uint64_t> out, Error& error) = 0;
    virtual void ReadAttribute(std::string_view name, Span<float> out, Error& error) = 0;
    virtual void ReadAttribute(std::string_view name, Span<double> out, Error& error) = 0;
    // Supplies every array the reader returns; callers may allocate their outputs from it.
    virtual Allocator* GetAllocator() = 0;
    virtual uint64_t GetAttributeElementCount(std::string_view name, Error& error) = 0;
    virtual uint64_t GetStringAttributeLength(std::string_view name, Error& error) = 0;
    virtual void ExitGroup(Error& error) = 0;
    // Refuses a dataset whose extent describes more data than the file holds for it (storage never
    // written, or more than its compression can expand to), or than a load may read at elementBytes
    // per element, so that the ReadDataSet template, which calls it, allocates only for data that
    // is there. A reader that cannot tell accepts.
    virtual void CheckDataSetStorage(std::string_view name, uint64_t elementBytes, Error& error) {}

    // Reads a dataset of exactly dims.size dimensions into out, resized to its element count, and
    // stores its extent in dims.
    template <typename T>
    void ReadDataSet(std::string_view name, DynamicArray<T>& out, Span<uint64_t> dims, Error& error);

    // Reads an attribute of exactly one element (scalar, or one-dimensional of length 1); the value
    // is left as it was whenever nothing is read.
    template <typename T>
    void ReadScalarAttribute(std::string_view name, T& value, Error& error);
};

namespace detail {

// Element count of an extent, false when it or its size in bytes cannot be represented.
inline bool CountElements(Span<const uint64_t> extent, uint64_t elementSize, uint64_t& count) {
    count = 1;
    for (uint64_t dim : extent) {
        if (__builtin_mul_overflow(count, dim, &count)) return false;
    }
    uint64_t bytes = 0;
    return !__builtin_mul_overflow(count, elementSize, &bytes) && bytes <= static_cast<uint64_t>(PTRDIFF_MAX);
}

}  // namespace detail

template <typename T>
void GroupReader::ReadDataSet(std::string_view name, DynamicArray<T>& out, Span<uint64_t> dims, Error& error) {
    if (!error.IsOK()) return;
    const DynamicArray<uint64_t> extent = GetDataSetDims(name, error);
    if (!error.IsOK()) return;
    if (extent.size() != dims.size) {
        VOKRA_SET_ERROR(error, "Dataset has the wrong number of dimensions");
        return;
    }
    // The extent comes from the file: it is checked before anything is sized by it.
    uint64_t count = 0;
    if (!detail::CountElements(Span<const uint64_t>(extent.data(), extent.size()), sizeof(T), count)) {
        VOKRA_SET_ERROR(error, "Dataset is too large");
        return;
    }
    CheckDataSetStorage(name, sizeof(T), error);
    if (!error.IsOK()) return;
    try {
        out.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        VOKRA_SET_ERROR(error, "Not enough memory to read dataset");
        return;
    }
    for (size_t i = 0; i < extent.size(); ++i) dims[i] = extent[i];
    ReadDataSet(name, Span<T>(out.data(), static_cast<uint64_t>(out.size())), error);
}

template <typename T>
void GroupReader::ReadScalarAttribute(std::string_view name, T& value, Error& error) {
    if (!error.IsOK()) return;
    const uint64_t count = GetAttributeElementCount(name, error);
    if (!error.IsOK()) return;
    if (count != 1) {
        VOKRA_SET_ERROR(error, "Attribute is not a single value");
        return;
    }
    ReadAttribute(name, Span<T>(&value, 1), error);
}

}  // namespace vokra
