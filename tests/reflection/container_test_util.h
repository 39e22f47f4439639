#pragma once

// Helpers of the container tests: whole objects to and from bytes and JSON through their
// descriptions, hand-written counts, and sources and allocators that watch what a read does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/serialization.h"
#include "vazoreva/stream.h"
#include "vazoreva/type_traits.h"
#include "vokra_core/utils/allocator.h"

namespace vokra::test {

template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
    VAzoreva::VecStreamWriter writer;
    EXPECT_TRUE(VAzoreva::GetTypeInfo<T>().SerializeToBytes(&value, writer));
    return ToVector(writer.GetBytes());
}

// Reads the whole input; false also when bytes are left over.
template <typename T>
bool ReadAll(const std::vector<uint8_t>& bytes, T& value) {
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    return VAzoreva::GetTypeInfo<T>().DeserializeFromBytes(reader, &value) && !reader.HasUnreadBytes();
}

template <typename T>
std::string JsonOf(const T& value, bool pretty = false) {
    return VAzoreva::detail::SaveToJsonString(&value, VAzoreva::GetTypeInfo<T>(), pretty);
}

// The issue count of reading text into value.
template <typename T>
int ReadJson(const std::string& text, T& value, VAzoreva::DeserializeFlags flags = VAzoreva::DeserializeFlags::None) {
    int issues = 0;
    VAzoreva::detail::LoadFromJsonString(&value, VAzoreva::GetTypeInfo<T>(), text, flags, issues);
    return issues;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A u64 count as the binary form stores it (little-endian), for counts too large to spell out.
inline std::vector<uint8_t> Count(uint64_t count) {
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(count >> (8 * i));
    return bytes;
}

// Records what containers ask of it.
class RecordingAllocator final : public vokra::Allocator {
public:
    size_t largest = 0;
    size_t calls = 0;

protected:
    void* do_allocate(size_t bytes, size_t alignment) override {
        largest = std::max(largest, bytes);
        ++calls;
        return vokra::GetDefaultAllocator()->allocate(bytes, alignment);
    }
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override {
        vokra::GetDefaultAllocator()->deallocate(pointer, bytes, alignment);
    }
    bool do_is_equal(const vokra::Allocator& other) const override { return this == &other; }
};

// Hands out blocks filled with kMark, so that a test sees which bytes a container wrote.
class MarkingAllocator final : public vokra::Allocator {
public:
    static constexpr uint8_t kMark = 0xAB;

protected:
    void* do_allocate(size_t bytes, size_t alignment) override {
        void* block = vokra::GetDefaultAllocator()->allocate(bytes, alignment);
        std::memset(block, kMark, bytes);
        return block;
    }
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override {
        vokra::GetDefaultAllocator()->deallocate(pointer, bytes, alignment);
    }
    bool do_is_equal(const vokra::Allocator& other) const override { return this == &other; }
};

// A source that cannot tell how much it holds, over a buffer of its own.
class UnboundedReader final : public VAzoreva::StreamReader {
public:
    explicit UnboundedReader(std::vector<uint8_t> bytes)
        : _bytes(std::move(bytes)), _reader({_bytes.data(), _bytes.size()}) {}
    bool Read(void* data, size_t n) override { return _reader.Read(data, n); }
    bool HasUnreadBytes() const { return _reader.HasUnreadBytes(); }

private:
    std::vector<uint8_t> _bytes;
    VAzoreva::SpanStreamReader _reader;
};

}  // namespace vokra::test
