#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reflection/arriving_reader.h"
#include "reflection/container_test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace arraytest {

// Trivially copyable: travels as its 16 raw bytes, the fixed array without its count.
struct RawPoint {
    vokra::NdArray<float, 3> position;
    int32_t id;
};

// Holds a string, so it is written field by field and the fixed array carries its count.
struct NamedPoint {
    vokra::NdArray<float, 3> position;
    vokra::DynamicString name;
};

struct Limited {
    vokra::DynamicArray<int32_t> values;
};

// Trivially copyable with bools: travels as its 4 raw bytes; a nested record and a fixed array
// hold the other bools.
struct RawFlags {
    bool visible = false;
    uint8_t layer = 0;
    bool locked = false;
    uint8_t group = 0;
};

struct RawFlagSet {
    RawFlags flags;
    vokra::NdArray<bool, 2> pair{};
    int16_t value = 0;
};

// Trivially copyable with padding inside and at its end and a field left out of its JSON:
// travels as its 16 bytes of memory, padding and that field included. Its defaults are not
// zero, so that a test sees which elements a read value-initialised.
struct PaddedRaw {
    int16_t id = -1;  // two bytes of padding follow
    float weight = 0.5f;
    uint32_t hidden = 0;
    bool flag = false;  // three bytes of padding follow
};

}  // namespace arraytest

SR_BeginStruct(arraytest::RawPoint)
    SR_Field(position)
    SR_Field(id)
SR_EndStruct

SR_BeginStruct(arraytest::NamedPoint)
    SR_Field(position)
    SR_Field(name)
SR_EndStruct

SR_BeginStruct(arraytest::RawFlags)
    SR_Field(visible)
    SR_Field(layer)
    SR_Field(locked)
    SR_Field(group)
SR_EndStruct

SR_BeginStruct(arraytest::RawFlagSet)
    SR_Field(flags)
    SR_Field(pair)
    SR_Field(value)
SR_EndStruct

SR_BeginStruct(arraytest::PaddedRaw)
    SR_Field(id)
    SR_Field(weight)
    SR_Field(hidden)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_Field(flag)
SR_EndStruct

SR_BeginStruct(arraytest::Limited)
    SR_Field(values)
    SR_Attribute(VAzoreva::Attribute_IntRange, 0, 10)
SR_EndStruct

namespace {

using vokra::test::Bytes;
using vokra::test::ArrivingReader;
using vokra::test::BytesOf;
using vokra::test::Concat;
using vokra::test::Count;
using vokra::test::CountingWriter;
using vokra::test::JsonOf;
using vokra::test::MarkingAllocator;
using vokra::test::ReadAll;
using vokra::test::ReadJson;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;
using vokra::test::ToVector;
using vokra::test::UnboundedReader;

const std::vector<uint8_t> kFloat1 = Bytes({0x00, 0x00, 0x80, 0x3F});
const std::vector<uint8_t> kFloat2 = Bytes({0x00, 0x00, 0x00, 0x40});
const std::vector<uint8_t> kFloat3 = Bytes({0x00, 0x00, 0x40, 0x40});

// Writes value, compares with the hand-written bytes and JSON, then reads both forms into a
// fresh object and expects the value back.
template <typename T>
void ExpectForms(const T& value, const std::vector<uint8_t>& bytes, const std::string& json, const char* label) {
    EXPECT_EQ(BytesOf(value), bytes) << label;
    EXPECT_EQ(JsonOf(value), json) << label;
    T fromBytes{};
    EXPECT_TRUE(ReadAll(bytes, fromBytes)) << label;
    EXPECT_EQ(JsonOf(fromBytes), json) << label;
    T fromJson{};
    EXPECT_EQ(ReadJson(json, fromJson), 0) << label;
    EXPECT_EQ(BytesOf(fromJson), bytes) << label;
}

TEST(ArrayForms, HandWrittenBytesAndJson) {
    ExpectForms(vokra::DynamicArray<float>{}, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), "[]", "empty float vector");
    ExpectForms(vokra::DynamicArray<int32_t>{1, -2},
                Bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}), "[1,-2]", "int32 vector");
    ExpectForms(std::vector<bool>{true, false}, Bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}), "[true,false]",
                "bool vector");
    ExpectForms(std::vector<std::string>{"ab"}, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}),
                "[\"ab\"]", "string vector");
    ExpectForms(vokra::DynamicArray<vokra::DynamicArray<uint8_t>>{vokra::DynamicArray<uint8_t>{7},
                                                                  vokra::DynamicArray<uint8_t>()},
                Bytes({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}), "[[7],[]]",
                "nested vector");
    ExpectForms(vokra::NdArray<float, 3>{1, 2, 3}, Concat({Bytes({3, 0, 0, 0, 0, 0, 0, 0}), kFloat1, kFloat2, kFloat3}),
                "[1,2,3]", "fixed array alone carries its count");
    ExpectForms(vokra::Quaternion{0, 0, 0, 1},
                Concat({Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kFloat1}), "[0,0,0,1]",
                "quaternion x y z w");
}

TEST(ArrayForms, FixedArrayInsideRecords) {
    const arraytest::RawPoint raw{{1, 2, 3}, 7};
    EXPECT_TRUE(VAzoreva::GetTypeInfo<arraytest::RawPoint>().IsMemCopySafe());
    EXPECT_EQ(BytesOf(raw), Concat({kFloat1, kFloat2, kFloat3, Bytes({7, 0, 0, 0})}));

    arraytest::NamedPoint named{{1, 2, 3}, "p"};
    EXPECT_FALSE(VAzoreva::GetTypeInfo<arraytest::NamedPoint>().IsMemCopySafe());
    const std::vector<uint8_t> bytes =
        Concat({Bytes({3, 0, 0, 0, 0, 0, 0, 0}), kFloat1, kFloat2, kFloat3, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 'p'})});
    EXPECT_EQ(BytesOf(named), bytes);
    arraytest::NamedPoint back{};
    EXPECT_TRUE(ReadAll(bytes, back));
    EXPECT_EQ(back.position, named.position);
    EXPECT_EQ(back.name, "p");
}

// A bool may only hold 0 or 1 (the sanitizer build stops at a load of any other byte): a byte
// other than 0 read into a bool of a raw record means true, and writes back as 1, while the
// bytes around it keep what arrived.
TEST(ArrayBytes, BoolsInsideRawRecordsReadAsZeroOrOne) {
    ASSERT_TRUE(VAzoreva::GetTypeInfo<arraytest::RawFlagSet>().IsMemCopySafe());
    ASSERT_EQ(sizeof(arraytest::RawFlagSet), 8u);
    struct Case { uint8_t byte; bool value; };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {123, true}, {0x80, true}, {0xFF, true}};
    for (const Case& c : cases) {
        const int b = c.byte;
        const int w = c.value ? 1 : 0;
        arraytest::RawFlagSet set;
        ASSERT_TRUE(ReadAll(Bytes({b, b, b, 7, b, b, 0x34, 0x12}), set)) << b;
        EXPECT_EQ(set.flags.visible, c.value) << b;
        EXPECT_EQ(set.flags.locked, c.value) << b;
        EXPECT_EQ(set.pair[0], c.value) << b;
        EXPECT_EQ(set.pair[1], c.value) << b;
        EXPECT_EQ(set.flags.layer, c.byte) << b;
        EXPECT_EQ(set.flags.group, 7) << b;
        EXPECT_EQ(set.value, 0x1234) << b;
        EXPECT_EQ(BytesOf(set), Bytes({w, b, w, 7, w, w, 0x34, 0x12})) << b;

        // A run of raw records arrives in one copy; every element is mended.
        vokra::DynamicArray<arraytest::RawFlags> run;
        ASSERT_TRUE(ReadAll(Concat({Bytes({3, 0, 0, 0, 0, 0, 0, 0}), Bytes({b, 1, 0, 2, 0, 3, b, 4, b, 5, b, 6})}), run))
            << b;
        ASSERT_EQ(run.size(), 3u);
        EXPECT_EQ(BytesOf(run), Concat({Bytes({3, 0, 0, 0, 0, 0, 0, 0}), Bytes({w, 1, 0, 2, 0, 3, w, 4, w, 5, w, 6})}))
            << b;
        std::vector<bool> seen;
        for (const arraytest::RawFlags& flags : run) seen.insert(seen.end(), {flags.visible, flags.locked});
        EXPECT_EQ(seen, (std::vector<bool>{c.value, false, false, c.value, c.value, c.value})) << b;

        vokra::NdArray<bool, 2> bits{};
        ASSERT_TRUE(ReadAll(Bytes({2, 0, 0, 0, 0, 0, 0, 0, b, 1}), bits)) << b;
        EXPECT_EQ(bits[0], c.value) << b;
        EXPECT_TRUE(bits[1]) << b;
    }
}

// Raw elements go out in one write of the whole run, and come back in one read.
TEST(ArrayBytes, RawElementsTravelAsOneBlock) {
    vokra::DynamicArray<arraytest::RawPoint> points;
    for (int i = 0; i < 3; ++i) points.push_back({{1, 2, 3}, i});
    CountingWriter writer;
    EXPECT_TRUE(VAzoreva::GetTypeInfo<decltype(points)>().SerializeToBytes(&points, writer));
    EXPECT_EQ(writer.calls, 2);  // the count, then the elements
    const std::vector<uint8_t> one = Concat({kFloat1, kFloat2, kFloat3});
    EXPECT_EQ(ToVector(writer.inner.GetBytes()),
              Concat({Bytes({3, 0, 0, 0, 0, 0, 0, 0}), one, Bytes({0, 0, 0, 0}), one, Bytes({1, 0, 0, 0}), one,
                      Bytes({2, 0, 0, 0})}));
}

// Two padded records by hand: the id, two padding bytes, the weight, the hidden field, the flag
// (stored as 2 in the first, which reads as true and writes back as 1) and three padding bytes.
const std::vector<uint8_t> kPaddedFirst =
    Bytes({0x02, 0x01, 0xEE, 0xEE, 0x00, 0x00, 0xC0, 0x3F, 0x05, 0, 0, 0, 0x02, 0xEE, 0xEE, 0xEE});
const std::vector<uint8_t> kPaddedSecond =
    Bytes({0xFE, 0xFF, 0xEE, 0xEE, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0x80, 0x00, 0xEE, 0xEE, 0xEE});

template <typename C>
void ExpectPaddedRecords(const C& read, const std::string& label) {
    ASSERT_EQ(read.size(), 2u) << label;
    EXPECT_EQ(read[0].id, 0x0102) << label;
    EXPECT_EQ(read[0].weight, 1.5f) << label;
    EXPECT_EQ(read[0].hidden, 5u) << label;
    EXPECT_TRUE(read[0].flag) << label;
    EXPECT_EQ(read[1].id, -2) << label;
    EXPECT_EQ(read[1].weight, 1.0f) << label;
    EXPECT_EQ(read[1].hidden, 0x80000000u) << label;
    EXPECT_FALSE(read[1].flag) << label;
}

// A run of raw records is read as the one block it was written as, in every container and from
// sources with all, some or none of their bytes at hand: the padding and the field left out of
// the JSON arrive with each record, nothing is left unread, and the run writes back as it came.
template <typename C>
void ExpectPaddedRunRead(const char* container) {
    const std::vector<uint8_t> bytes = Concat({Count(2), kPaddedFirst, kPaddedSecond});
    std::vector<uint8_t> written = bytes;
    written[sizeof(uint64_t) + 12] = 1;
    const std::string label = container;
    C fromMemory{};
    EXPECT_TRUE(ReadAll(bytes, fromMemory)) << label;
    ExpectPaddedRecords(fromMemory, label + " from memory");
    EXPECT_EQ(BytesOf(fromMemory), written) << label;
    for (const size_t atHand : {size_t{0}, size_t{20}, bytes.size()}) {
        const std::string from = label + " with " + std::to_string(atHand) + " bytes at hand";
        ArrivingReader reader(bytes, atHand);
        C arrived{};
        EXPECT_TRUE(VAzoreva::GetTypeInfo<C>().DeserializeFromBytes(reader, &arrived)) << from;
        EXPECT_EQ(reader.GetNumBytesRemaining(), 0u) << from;
        ExpectPaddedRecords(arrived, from);
        ASSERT_EQ(reader.reads.size(), 2u) << from << ": the count, then the records";
        EXPECT_EQ(reader.reads.back().into, &arrived[0]) << from;
        EXPECT_EQ(reader.reads.back().size, 32u) << from;
    }
}

TEST(ArrayBytes, RawRecordsReadAsTheirWholeMemory) {
    ASSERT_TRUE(VAzoreva::GetTypeInfo<arraytest::PaddedRaw>().IsMemCopySafe());
    ASSERT_EQ(sizeof(arraytest::PaddedRaw), 16u);
    ExpectPaddedRunRead<vokra::DynamicArray<arraytest::PaddedRaw>>("DynamicArray");
    ExpectPaddedRunRead<std::vector<arraytest::PaddedRaw>>("std::vector");
    ExpectPaddedRunRead<vokra::NdArray<arraytest::PaddedRaw, 2>>("NdArray");
}

TEST(ArrayDescriptions, NamesSizesAndFlags) {
    struct Case {
        const VAzoreva::TypeInfo& type;
        const char* fullName;
        const char* shortName;
        uint64_t size;
        uint64_t alignment;
        bool canResize;
        bool memCopySafe;
    };
    const Case cases[] = {
        {VAzoreva::GetTypeInfo<vokra::DynamicArray<float>>(), "vokra::DynamicArray<float>", "DynamicArray<float>", 32,
         8, true, false},
        {VAzoreva::GetTypeInfo<vokra::DynamicArray<arraytest::RawPoint>>(), "vokra::DynamicArray<arraytest::RawPoint>",
         "DynamicArray<RawPoint>", 32, 8, true, false},
        {VAzoreva::GetTypeInfo<std::vector<std::string>>(), "std::vector<std::string>", "vector<string>", 24, 8, true,
         false},
        {VAzoreva::GetTypeInfo<std::vector<bool>>(), "std::vector<bool>", "vector<bool>", 40, 8, true, false},
        {VAzoreva::GetTypeInfo<vokra::NdArray<float, 3>>(), "vokra::NdArray<float,3>", "NdArray<float,3>", 12, 4, false,
         true},
        {VAzoreva::GetTypeInfo<vokra::NdArray<int32_t, 2>>(), "vokra::NdArray<int32,2>", "NdArray<int32,2>", 8, 4,
         false, true},
        {VAzoreva::GetTypeInfo<vokra::NdArray<vokra::DynamicString, 2>>(), "vokra::NdArray<vokra::DynamicString,2>",
         "NdArray<DynamicString,2>", 80, 8, false, false},
        {VAzoreva::GetTypeInfo<vokra::Quaternion>(), "vokra::Quaternion", "Quaternion", 16, 16, false, true},
    };
    for (const Case& c : cases) {
        const auto& array = static_cast<const VAzoreva::ArrayTypeInfo&>(c.type);
        EXPECT_EQ(array.coreType, VAzoreva::CT_array) << c.fullName;
        EXPECT_STREQ(array.nameWithNamespace, c.fullName);
        EXPECT_STREQ(array.name, c.shortName) << c.fullName;
        EXPECT_EQ(array.typeId, VAzoreva::ComputeTypeId(c.fullName)) << c.fullName;
        EXPECT_EQ(array.sizeInBytes, c.size) << c.fullName;
        EXPECT_EQ(array.alignment, c.alignment) << c.fullName;
        EXPECT_EQ(array.CanResize(), c.canResize) << c.fullName;
        EXPECT_EQ(array.IsMemCopySafe(), c.memCopySafe) << c.fullName;
    }
}

TEST(ArrayDescriptions, BuilderNames) {
    const auto& element = VAzoreva::GetTypeInfo<float>();
    struct Marker {};
    const std::unique_ptr<VAzoreva::FixedArrayTypeInfo> plain(
        VAzoreva::detail::MakeFixedArrayTypeInfoImpl(nullptr, false, element, typeid(Marker), 16, 4, 4, true));
    EXPECT_STREQ(plain->nameWithNamespace, "float[4]");
    EXPECT_STREQ(plain->name, "float[4]");
    EXPECT_TRUE(plain->IsMemCopySafe());
    const std::unique_ptr<VAzoreva::FixedArrayTypeInfo> templated(
        VAzoreva::detail::MakeFixedArrayTypeInfoImpl("ns::Grid", true, element, typeid(Marker), 16, 4, 4, false));
    EXPECT_STREQ(templated->nameWithNamespace, "ns::Grid<float,4>");
    EXPECT_STREQ(templated->name, "Grid<float,4>");
    EXPECT_FALSE(templated->IsMemCopySafe()) << "memcpy safety only when asked";
    vokra::test::ExpectRuntimeError(
        [&] {
            VAzoreva::detail::MakeFixedArrayTypeInfoImpl(std::string(250, 'x').c_str(), true, element, typeid(Marker),
                                                         16, 4, 4, true);
        },
        "Type name is too long");
}

TEST(ArrayBytes, FixedArrayRefusesAnotherCount) {
    vokra::NdArray<float, 3> array{1, 2, 3};
    EXPECT_FALSE(ReadAll(Concat({Bytes({4, 0, 0, 0, 0, 0, 0, 0}), kFloat3, kFloat3, kFloat3, kFloat3}), array));
    EXPECT_EQ(array, (vokra::NdArray<float, 3>{1, 2, 3}));
}

TEST(ArrayBytes, ShortInputKeepsWhatWasRead) {
    vokra::DynamicArray<float> array{9, 9, 9};
    // Three elements announced and present, but the last one is cut short.
    const std::vector<uint8_t> bytes = Concat({Bytes({3, 0, 0, 0, 0, 0, 0, 0}), kFloat1, kFloat2, Bytes({0, 0, 0})});
    EXPECT_FALSE(ReadAll(bytes, array));
    // The count cannot be backed by the input, so the array is left as it was.
    EXPECT_EQ(JsonOf(array), "[9,9,9]");

    vokra::NdArray<float, 3> fixed{9, 9, 9};
    EXPECT_FALSE(ReadAll(bytes, fixed));
    EXPECT_EQ(fixed, (vokra::NdArray<float, 3>{1, 2, 9}));
}

// Over bytes of its own, bounded, handing none out in memory; notes for each read whether the
// room it was given still held what the marking allocator put there.
class RoomWatchingReader final : public VAzoreva::StreamReader {
public:
    explicit RoomWatchingReader(std::vector<uint8_t> bytes)
        : _bytes(std::move(bytes)), _reader({_bytes.data(), _bytes.size()}) {}
    bool Read(void* data, size_t n) override {
        const auto* room = static_cast<const uint8_t*>(data);
        roomUntouched.push_back(std::all_of(room, room + n, [](uint8_t b) { return b == MarkingAllocator::kMark; }));
        return _reader.Read(data, n);
    }
    size_t GetNumBytesRemaining() const override { return _reader.GetNumBytesRemaining(); }
    std::vector<bool> roomUntouched;

private:
    std::vector<uint8_t> _bytes;
    VAzoreva::SpanStreamReader _reader;
};

// Raw elements are written once, by the read, into room left as it was made; the elements a
// failed read did not reach hold zero, as those of a container sized otherwise do, and those the
// array held before keep their values.
TEST(ArrayBytes, RawElementsAreWrittenOnlyByTheirRead) {
    MarkingAllocator allocator;
    vokra::DynamicArray<float> floats(&allocator);
    RoomWatchingReader reader(Concat({Bytes({3, 0, 0, 0, 0, 0, 0, 0}), kFloat1, kFloat2, kFloat3}));
    ASSERT_TRUE(VAzoreva::GetTypeInfo<decltype(floats)>().DeserializeFromBytes(reader, &floats));
    EXPECT_EQ(reader.roomUntouched, (std::vector<bool>{false, true}));  // the count, then the elements
    EXPECT_EQ(JsonOf(floats), "[1,2,3]");

    vokra::DynamicArray<float> kept(&allocator);
    kept.push_back(7);
    UnboundedReader cut(Concat({Bytes({5, 0, 0, 0, 0, 0, 0, 0}), kFloat1, kFloat2}));
    EXPECT_FALSE(VAzoreva::GetTypeInfo<decltype(kept)>().DeserializeFromBytes(cut, &kept));
    EXPECT_EQ(JsonOf(kept), "[7,0,0,0,0]");
}

// A stream that ends inside a run of raw records, from a source that cannot tell how much it
// holds or that claims more than it has: the read fails with the array in a state the element-wise
// read leaves too. Elements it held keep their values (a read that falls short copies nothing),
// those it grew by hold what a value-initialised element holds (the record's defaults, or zero
// for a record without them, in room a container left unfilled), and none holds what the room
// held before.
TEST(ArrayBytes, CutRunsOfRawRecordsLeaveNoUnwrittenElement) {
    // Three records announced, one and a half there.
    const std::vector<uint8_t> paddedBytes =
        Concat({Count(3), kPaddedFirst, std::vector<uint8_t>(kPaddedSecond.begin(), kPaddedSecond.begin() + 8)});
    const std::vector<uint8_t> pointBytes =
        Concat({Count(3), kFloat1, kFloat2, kFloat3, Bytes({4, 0, 0, 0}), kFloat1, kFloat2});
    const size_t claimed = size_t{1} << 20;
    const std::string keptPadded = "{\"flag\":true,\"id\":9,\"weight\":2}";
    const std::string defaultPadded = "{\"flag\":false,\"id\":-1,\"weight\":0.5}";
    const std::string keptPoint = "{\"id\":9,\"position\":[3,3,3]}";
    const std::string zeroPoint = "{\"id\":0,\"position\":[0,0,0]}";
    struct Case {
        const char* what;
        bool points;  // RawPoint, whose container leaves new room unfilled; else PaddedRaw
        bool unbounded;
        std::string json;
    };
    const Case cases[] = {
        {"records with defaults, unbounded source", false, true,
         "[" + keptPadded + "," + defaultPadded + "," + defaultPadded + "]"},
        {"records with defaults, source claiming more", false, false, "[" + keptPadded + "]"},
        {"records without defaults, unbounded source", true, true,
         "[" + keptPoint + "," + zeroPoint + "," + zeroPoint + "]"},
        {"records without defaults, source claiming more", true, false,
         "[" + keptPoint + "," + zeroPoint + "," + zeroPoint + "]"},
    };
    for (const Case& c : cases) {
        MarkingAllocator allocator;
        vokra::DynamicArray<arraytest::PaddedRaw> padded(&allocator);
        padded.push_back({9, 2.0f, 7, true});
        vokra::DynamicArray<arraytest::RawPoint> points(&allocator);
        points.push_back({{3, 3, 3}, 9});
        const std::vector<uint8_t>& bytes = c.points ? pointBytes : paddedBytes;
        UnboundedReader unbounded(bytes);
        ArrivingReader claiming(bytes, 0, claimed);
        VAzoreva::StreamReader& reader = c.unbounded ? static_cast<VAzoreva::StreamReader&>(unbounded) : claiming;
        if (c.points) {
            EXPECT_FALSE(VAzoreva::GetTypeInfo<decltype(points)>().DeserializeFromBytes(reader, &points)) << c.what;
            EXPECT_EQ(JsonOf(points), c.json) << c.what;
            const auto* room = reinterpret_cast<const uint8_t*>(points.data());
            EXPECT_EQ(std::count(room, room + points.size() * sizeof(arraytest::RawPoint), MarkingAllocator::kMark), 0)
                << c.what;
        } else {
            EXPECT_FALSE(VAzoreva::GetTypeInfo<decltype(padded)>().DeserializeFromBytes(reader, &padded)) << c.what;
            EXPECT_EQ(JsonOf(padded), c.json) << c.what;
            EXPECT_EQ(padded[0].hidden, 7u) << c.what;
        }
    }
}

TEST(ArrayBytes, WriteStopsAtAFullWriter) {
    const vokra::DynamicArray<int32_t> array{1, 2, 3};
    for (size_t room = 0; room < 20; ++room) {
        std::vector<uint8_t> buffer(room, 0xAA);
        VAzoreva::SpanStreamWriter writer({buffer.data(), buffer.size()});
        EXPECT_FALSE(VAzoreva::GetTypeInfo<decltype(array)>().SerializeToBytes(&array, writer)) << room;
        EXPECT_LE(writer.GetNumBytesWritten(), room);
    }
}

TEST(ArrayJson, ReadCases) {
    StdoutCapture capture;
    vokra::NdArray<float, 3> fixed{1, 2, 3};
    EXPECT_EQ(ReadJson("[1, 2]", fixed), 1);
    EXPECT_EQ(fixed, (vokra::NdArray<float, 3>{1, 2, 3}));
    EXPECT_EQ(capture.Take(), ReportLine("Array is the wrong size (got:2, expected:3)"));

    StdoutCapture second;
    vokra::DynamicArray<int32_t> ints;
    EXPECT_EQ(ReadJson("[1, \"x\", 3]", ints), 1);
    ASSERT_EQ(ints.size(), 3u);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[2], 0) << "the failing entry ends the read";
    EXPECT_EQ(second.Take().rfind(vokra::test::kReportPrefix + std::string("Failure while deserializing type "
                                                                           "'vokra::DynamicArray<int32>': "),
                                  0),
              0u);

    StdoutCapture third;
    vokra::DynamicArray<int32_t> notArray{5};
    EXPECT_EQ(ReadJson("{}", notArray), 1);
    EXPECT_EQ(notArray.size(), 1u);
}

TEST(BoolVector, BitsReadAndRefused) {
    std::vector<bool> bits{true, true, true};
    EXPECT_EQ(ReadJson("[false]", bits), 0);
    EXPECT_EQ(bits, std::vector<bool>{false});

    EXPECT_TRUE(ReadAll(Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0xFF}), bits));
    EXPECT_EQ(bits, (std::vector<bool>{true, false, false})) << "only the byte 1 is true";

    StdoutCapture capture;
    EXPECT_EQ(ReadJson("[true, 1, false]", bits), 1);
    EXPECT_EQ(bits, std::vector<bool>{true}) << "entries before the bad one stay appended";

    const auto& info = static_cast<const VAzoreva::ArrayTypeInfo&>(VAzoreva::GetTypeInfo<std::vector<bool>>());
    vokra::test::ExpectRuntimeError([&] { info.GetElement(&bits, 0); },
                                    "GetElement not supported for type std::vector<bool>");
    const std::vector<bool>& constant = bits;
    vokra::test::ExpectRuntimeError([&] { info.GetElement(static_cast<const void*>(&constant), 0); },
                                    "GetElement not supported for type std::vector<bool>");
}

TEST(ArrayCopy, DeepCopyKeepsTheTargetsAllocator) {
    vokra::test::RecordingAllocator allocator;
    const vokra::DynamicArray<vokra::DynamicString> source{"a", "bc"};
    vokra::DynamicArray<vokra::DynamicString> target(&allocator);
    VAzoreva::GetTypeInfo<decltype(source)>().Set(&source, &target);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[1], "bc");
    EXPECT_EQ(target.GetAllocator(), &allocator);
    EXPECT_GT(allocator.calls, 0u);

    std::vector<bool> bits;
    const std::vector<bool> moreBits{true, false, true};
    VAzoreva::GetTypeInfo<std::vector<bool>>().Set(&moreBits, &bits);
    EXPECT_EQ(bits, moreBits);
}

TEST(ArrayValidation, RangeOnTheFieldAppliesToEveryElement) {
    const auto& info = VAzoreva::GetTypeInfo<arraytest::Limited>();
    struct Case { vokra::DynamicArray<int32_t> values; bool valid; };
    const Case cases[] = {{vokra::DynamicArray<int32_t>(), true},
                          {{0, 10}, true},
                          {{1, 11}, false},
                          {{-1, 5}, false}};
    for (const Case& c : cases) {
        const arraytest::Limited limited{c.values};
        EXPECT_EQ(info.IsValid(&limited), c.valid) << JsonOf(c.values);
    }
}

}  // namespace
