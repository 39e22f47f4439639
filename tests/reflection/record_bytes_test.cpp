// The binary form of a record that is not one block: plain fields, padding between them, strings
// of both kinds and a skipped field, against bytes built by hand; streams that end inside it,
// read and written.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/serialization.h"
#include "vazoreva/string_type_info.h"

namespace rtest {

struct Mixed {
    int32_t a = 0;
    bool flag = false;
    uint8_t small = 0;
    float f = 0;  // after two bytes of padding
    std::string name;
    uint16_t c = 0;
    int32_t skipped = 0;
    vokra::DynamicString label;
    bool last = false;
};

}  // namespace rtest

SR_BeginStruct(rtest::Mixed)
    SR_Field(a)
    SR_Field(flag)
    SR_Field(small)
    SR_Field(f)
    SR_Field(name)
    SR_Field(c)
    SR_Field(skipped)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_Field(label)
    SR_Field(last)
SR_EndStruct

namespace {

using Bytes = std::vector<uint8_t>;

rtest::Mixed Filled() {
    rtest::Mixed m;
    m.a = 0x01020304;
    m.flag = true;
    m.small = 7;
    m.f = 2.5f;
    m.name = "abc";
    m.c = 0x0909;
    m.skipped = 5;
    m.label.assign("xy", 2);
    m.last = true;
    return m;
}

template <typename T>
void Put(Bytes& bytes, const T& value) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Each field's bytes in order, the skipped one left out, where each serialised field ends, and
// where each write of them ends: a string is written as its length, then its characters.
struct Expected {
    Bytes bytes;
    std::vector<size_t> ends;  // a, flag, small, f, name, c, label, last
    std::vector<size_t> writeEnds;
};

void PutText(Expected& e, const std::string& text) {
    Put(e.bytes, static_cast<uint64_t>(text.size()));
    e.writeEnds.push_back(e.bytes.size());
    e.bytes.insert(e.bytes.end(), text.begin(), text.end());
}

Expected ByHand(const rtest::Mixed& m) {
    Expected e;
    const auto end = [&e] {
        e.ends.push_back(e.bytes.size());
        e.writeEnds.push_back(e.bytes.size());
    };
    Put(e.bytes, m.a), end();
    Put(e.bytes, static_cast<uint8_t>(m.flag ? 1 : 0)), end();
    Put(e.bytes, m.small), end();
    Put(e.bytes, m.f), end();
    PutText(e, m.name), end();
    Put(e.bytes, m.c), end();
    PutText(e, std::string(m.label.data(), m.label.size())), end();
    Put(e.bytes, static_cast<uint8_t>(m.last ? 1 : 0)), end();
    return e;
}

const VAzoreva::TypeInfo& MixedType() { return VAzoreva::GetTypeInfo<rtest::Mixed>(); }

// Which fields of read hold the values of source; the skipped one is compared by itself.
std::vector<bool> Taken(const rtest::Mixed& read, const rtest::Mixed& source) {
    return {read.a == source.a,   read.flag == source.flag, read.small == source.small,
            read.f == source.f,   read.name == source.name, read.c == source.c,
            read.label == source.label, read.last == source.last};
}

TEST(RecordBytes, WrittenAsEachFieldInTurn) {
    const rtest::Mixed m = Filled();
    const Expected e = ByHand(m);
    VAzoreva::VecStreamWriter vec;
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&m, MixedType(), vec));
    const auto written = vec.GetBytes();
    EXPECT_EQ(Bytes(written.data, written.data + written.size), e.bytes);

    Bytes room(e.bytes.size());
    VAzoreva::SpanStreamWriter span({room.data(), room.size()});
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&m, MixedType(), span));
    EXPECT_EQ(room, e.bytes);
}

TEST(RecordBytes, ReadBackWithAnyNonZeroByteAsTrue) {
    const rtest::Mixed m = Filled();
    Expected e = ByHand(m);
    e.bytes[e.ends[0]] = 0x07;   // flag, inside a run of plain fields
    e.bytes.back() = 0xFF;       // last, a run of its own after a string
    rtest::Mixed read;
    read.skipped = 11;
    VAzoreva::SpanStreamReader reader({e.bytes.data(), e.bytes.size()});
    ASSERT_TRUE(VAzoreva::detail::FromBytes(reader, &read, MixedType()));
    EXPECT_EQ(reader.GetNumBytesRead(), e.bytes.size());
    EXPECT_EQ(Taken(read, m), std::vector<bool>(8, true));
    EXPECT_EQ(read.skipped, 11) << "a skipped field keeps its value";
    uint8_t flagByte = 0;
    std::memcpy(&flagByte, &read.flag, 1);
    EXPECT_EQ(flagByte, 1);
}

// A stream that ends inside the record fails it, and every field wholly before the end is read:
// what the input does not reach keeps its value.
TEST(RecordBytes, CutInputFillsTheFieldsItCovers) {
    const rtest::Mixed m = Filled();
    const Expected e = ByHand(m);
    for (size_t length = 0; length < e.bytes.size(); ++length) {
        rtest::Mixed read;
        VAzoreva::SpanStreamReader reader({e.bytes.data(), length});
        EXPECT_FALSE(VAzoreva::detail::FromBytes(reader, &read, MixedType())) << length;
        std::vector<bool> expected;
        for (const size_t end : e.ends) expected.push_back(end <= length);
        EXPECT_EQ(Taken(read, m), expected) << length;
    }
}

// A writer without room for the whole record fails it and holds what fitted of the record's
// writes: whole fields, and the length of a string whose characters did not fit.
TEST(RecordBytes, FullWriterKeepsTheFieldsThatFitted) {
    const rtest::Mixed m = Filled();
    const Expected e = ByHand(m);
    for (size_t size = 0; size < e.bytes.size(); ++size) {
        Bytes room(size);
        VAzoreva::SpanStreamWriter span({room.data(), room.size()});
        EXPECT_FALSE(VAzoreva::detail::ToBytes(&m, MixedType(), span)) << size;
        size_t fitted = 0;
        for (const size_t end : e.writeEnds) {
            if (end > size) break;
            fitted = end;
        }
        const auto written = span.GetBytes();
        EXPECT_EQ(Bytes(written.data, written.data + written.size), Bytes(e.bytes.begin(), e.bytes.begin() + fitted))
            << size;
    }
}

}  // namespace
