// Bytes a peer sends as the binary form of records that hold strings and fixed arrays (the
// actors of a scene-sync reply and their like), and of runs of records that are their memory,
// read as the wire's reader holds them (in memory, a record in one block), through a reader that
// only copies, value by value, and through one that has only part of them at hand at first, as a
// connection does. The readings must agree on the result, the bytes consumed and what the records
// hold afterwards, and stay within the input. The first byte picks the type read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reflection/arriving_reader.h"
#include "vazoreva/attributes.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/serialization.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace recordfuzz {

struct Handle {
    uint64_t value = 0;
};

struct Actor {
    int32_t type = 0;
    Handle handle;
    Handle parent;
    vokra::DynamicString name;
    vokra::NdArray<float, 3> position{};
    vokra::Quaternion rotation;
    bool isStatic = false;
};

struct Tagged {
    std::string label;
    vokra::NdArray<bool, 3> flags{};
    uint16_t code = 0;
    int32_t skipped = 0;
    vokra::DynamicString note;
    bool last = false;
};

// Its memory, with padding inside and at its end, a bool and a field left out of its JSON, which
// its binary form holds all the same.
struct Plain {
    int16_t id = 0;
    float weight = 0;
    uint32_t skipped = 0;
    bool flag = false;
};

struct PlainRuns {
    vokra::DynamicArray<Plain> run;
    vokra::NdArray<Plain, 2> pair{};
};

struct Reply {
    vokra::DynamicArray<Actor> actors;
    vokra::DynamicArray<Tagged> tagged;
    Actor single;
    uint32_t tail = 0;
};

}  // namespace recordfuzz

SR_BeginStruct(recordfuzz::Handle)
    SR_Field(value)
SR_EndStruct

SR_BeginStruct(recordfuzz::Actor)
    SR_Field(type)
    SR_Field(handle)
    SR_Field(parent)
    SR_Field(name)
    SR_Field(position)
    SR_Field(rotation)
    SR_Field(isStatic)
SR_EndStruct

SR_BeginStruct(recordfuzz::Tagged)
    SR_Field(label)
    SR_Field(flags)
    SR_Field(code)
    SR_Field(skipped)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_Field(note)
    SR_Field(last)
SR_EndStruct

SR_BeginStruct(recordfuzz::Plain)
    SR_Field(id)
    SR_Field(weight)
    SR_Field(skipped)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_Field(flag)
SR_EndStruct

SR_BeginStruct(recordfuzz::PlainRuns)
    SR_Field(run)
    SR_Field(pair)
SR_EndStruct

SR_BeginStruct(recordfuzz::Reply)
    SR_Field(actors)
    SR_Field(tagged)
    SR_Field(single)
    SR_Field(tail)
SR_EndStruct

namespace {

using Bytes = std::vector<uint8_t>;

// The same bytes and bound as the span reader, without handing any of them out in memory.
class CopyingReader final : public VAzoreva::StreamReader {
public:
    CopyingReader(const uint8_t* data, size_t size) : _reader({data, size}) {}
    bool Read(void* data, size_t n) override { return _reader.Read(data, n); }
    size_t GetNumBytesRemaining() const override { return _reader.GetNumBytesRemaining(); }
    size_t GetNumBytesRead() const { return _reader.GetNumBytesRead(); }

private:
    VAzoreva::SpanStreamReader _reader;
};

template <typename T>
Bytes Encode(const T& object) {
    VAzoreva::VecStreamWriter writer;
    if (!VAzoreva::detail::ToBytes(&object, VAzoreva::GetTypeInfo<T>(), writer)) std::abort();
    const auto bytes = writer.GetBytes();
    return Bytes(bytes.data, bytes.data + bytes.size);
}

template <typename T>
void ReadBothWays(const uint8_t* data, size_t size) {
    const auto& type = VAzoreva::GetTypeInfo<T>();
    T inMemory;
    T copied;
    VAzoreva::SpanStreamReader span({data, size});
    CopyingReader copying(data, size);
    // Half the input at hand at first, the rest brought as the reading asks for it.
    vokra::test::ArrivingReader arriving(Bytes(data, data + size), size / 2);
    T arrived;
    const bool spanRead = VAzoreva::detail::FromBytes(span, &inMemory, type);
    const bool copyRead = VAzoreva::detail::FromBytes(copying, &copied, type);
    const bool arrivingRead = VAzoreva::detail::FromBytes(arriving, &arrived, type);
    if (spanRead != copyRead || span.GetNumBytesRead() != copying.GetNumBytesRead()) std::abort();
    if (spanRead != arrivingRead || span.GetNumBytesRead() != arriving.GetNumBytesRead()) std::abort();
    // Compared through their bytes, so that a NaN read equals itself.
    const Bytes written = Encode(inMemory);
    if (written != Encode(copied) || written != Encode(arrived)) std::abort();
    if (spanRead) {
        // What was read writes the bytes it was read from, but for bools stored as any non-zero
        // byte: written once more it reads back to the same bytes.
        T again;
        VAzoreva::SpanStreamReader reread({written.data(), written.size()});
        if (!VAzoreva::detail::FromBytes(reread, &again, type) || reread.HasUnreadBytes()) std::abort();
        if (Encode(again) != written) std::abort();
        if (written.size() != span.GetNumBytesRead()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    switch (data[0] % 4) {
        case 0:
            ReadBothWays<vokra::DynamicArray<recordfuzz::Actor>>(body, bodySize);
            break;
        case 1:
            ReadBothWays<vokra::DynamicArray<recordfuzz::Tagged>>(body, bodySize);
            break;
        case 3:
            ReadBothWays<recordfuzz::PlainRuns>(body, bodySize);
            break;
        default:
            ReadBothWays<recordfuzz::Reply>(body, bodySize);
            break;
    }
    return 0;
}
