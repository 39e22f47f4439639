// The binary form of a record that is not one block: plain fields, padding between them, strings
// of both kinds, fixed arrays and a skipped field, against bytes built by hand; streams that end
// inside it, read and written; arrays of such records, which go as one block where the stream's
// bytes lie in memory, against streams that hand out no memory and so go field by field.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/serialization.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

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

struct Handle {
    uint64_t value = 0;
    friend bool operator==(const Handle&, const Handle&) = default;
};

// Shaped like an actor of a scene-sync reply: a plain field, padding, a plain record, a name,
// fixed arrays (one of bools) and a flag.
struct Placed {
    int32_t type = 0;
    Handle handle;
    vokra::DynamicString name;
    vokra::NdArray<float, 3> position{};
    vokra::NdArray<bool, 2> marks{};
    bool isStatic = false;
    friend bool operator==(const Placed&, const Placed&) = default;
};

}  // namespace rtest

SR_BeginStruct(rtest::Handle)
    SR_Field(value)
SR_EndStruct

SR_BeginStruct(rtest::Placed)
    SR_Field(type)
    SR_Field(handle)
    SR_Field(name)
    SR_Field(position)
    SR_Field(marks)
    SR_Field(isStatic)
SR_EndStruct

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

// A stream whose bytes are not handed out in memory: every value goes through Read or Write,
// over the same bytes and with the same bound.
class PlainReader final : public VAzoreva::StreamReader {
public:
    explicit PlainReader(const Bytes& bytes, size_t length) : _reader({bytes.data(), length}) {}
    bool Read(void* data, size_t n) override { return _reader.Read(data, n); }
    size_t GetNumBytesRemaining() const override { return _reader.GetNumBytesRemaining(); }
    size_t GetNumBytesRead() const { return _reader.GetNumBytesRead(); }

private:
    VAzoreva::SpanStreamReader _reader;
};

class PlainWriter final : public VAzoreva::StreamWriter {
public:
    explicit PlainWriter(Bytes& room) : _writer({room.data(), room.size()}) {}
    bool Write(const void* data, size_t n) override { return _writer.Write(data, n); }
    Bytes Written() const {
        const auto bytes = _writer.GetBytes();
        return Bytes(bytes.data, bytes.data + bytes.size);
    }

private:
    VAzoreva::SpanStreamWriter _writer;
};

rtest::Placed MakePlaced(int32_t type, const std::string& name) {
    rtest::Placed p;
    p.type = type;
    p.handle.value = 0x1122334455667788u + static_cast<uint64_t>(type);
    p.name.assign(name.data(), name.size());
    p.position = {1.5f * static_cast<float>(type), -2.0f, 0.25f};
    p.marks = {type % 2 == 0, true};
    p.isStatic = type % 3 == 0;
    return p;
}

// Each field's bytes in order; a fixed array is its count, then its elements.
Expected PlacedByHand(const rtest::Placed& p) {
    Expected e;
    const auto end = [&e] { e.ends.push_back(e.bytes.size()); };
    Put(e.bytes, p.type), end();
    Put(e.bytes, p.handle.value), end();
    PutText(e, std::string(p.name.data(), p.name.size())), end();
    Put(e.bytes, uint64_t{3});
    for (const float f : p.position) Put(e.bytes, f);
    end();
    Put(e.bytes, uint64_t{2});
    for (const bool b : p.marks) Put(e.bytes, static_cast<uint8_t>(b ? 1 : 0));
    end();
    Put(e.bytes, static_cast<uint8_t>(p.isStatic ? 1 : 0)), end();
    return e;
}

// An empty name, a short one and one longer than a string holds in itself.
vokra::DynamicArray<rtest::Placed> SomePlaced() {
    vokra::DynamicArray<rtest::Placed> records;
    records.push_back(MakePlaced(1, "actor_1"));
    records.push_back(MakePlaced(2, ""));
    records.push_back(MakePlaced(3, "a name longer than any short string buffer"));
    return records;
}

// The array's count, then each record's bytes; ends of the count and of each record.
Expected PlacedArrayByHand(const vokra::DynamicArray<rtest::Placed>& records) {
    Expected e;
    Put(e.bytes, static_cast<uint64_t>(records.size()));
    e.ends.push_back(e.bytes.size());
    for (const rtest::Placed& p : records) {
        const Bytes one = PlacedByHand(p).bytes;
        e.bytes.insert(e.bytes.end(), one.begin(), one.end());
        e.ends.push_back(e.bytes.size());
    }
    return e;
}

vokra::DynamicArray<rtest::Placed> Defaults(size_t count) {
    vokra::DynamicArray<rtest::Placed> records;
    records.resize(count);
    return records;
}

bool Same(const vokra::DynamicArray<rtest::Placed>& a, const vokra::DynamicArray<rtest::Placed>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

template <typename T>
Bytes WrittenByVec(const T& object) {
    VAzoreva::VecStreamWriter vec;
    EXPECT_TRUE(VAzoreva::detail::ToBytes(&object, VAzoreva::GetTypeInfo<T>(), vec));
    const auto written = vec.GetBytes();
    return Bytes(written.data, written.data + written.size);
}

TEST(RecordBytes, FixedArraysGoAsTheirCountAndElements) {
    const rtest::Placed p = MakePlaced(4, "actor_4");
    const Expected e = PlacedByHand(p);
    EXPECT_EQ(WrittenByVec(p), e.bytes);
    Bytes room(e.bytes.size());
    PlainWriter plain(room);
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&p, VAzoreva::GetTypeInfo<rtest::Placed>(), plain));
    EXPECT_EQ(plain.Written(), e.bytes);

    // Any non-zero byte of a bool inside a fixed array reads as true, stored as 1.
    Bytes marked = e.bytes;
    marked[e.ends[3] + sizeof(uint64_t)] = 0x05;
    rtest::Placed read;
    VAzoreva::SpanStreamReader reader({marked.data(), marked.size()});
    ASSERT_TRUE(VAzoreva::detail::FromBytes(reader, &read, VAzoreva::GetTypeInfo<rtest::Placed>()));
    EXPECT_FALSE(reader.HasUnreadBytes());
    EXPECT_EQ(read, p);
    uint8_t markByte = 0;
    std::memcpy(&markByte, &read.marks[0], 1);
    EXPECT_EQ(markByte, 1);
}

// Bytes a peer may send inside an array of records: each read fails within the input, leaves
// what follows the bad value as it was, and sizes nothing by the bad value.
TEST(RecordBytes, HostileValuesInAnArrayOfRecordsFailTheRead) {
    const auto records = SomePlaced();
    const Expected e = PlacedArrayByHand(records);
    const Expected second = PlacedByHand(records[1]);
    const size_t secondStart = e.ends[1];
    // Backed by the input, but only if the fields after it were not there.
    const uint64_t restOfInput = e.bytes.size() - (secondStart + second.ends[1] + sizeof(uint64_t));
    struct Case {
        const char* what;
        size_t at;  // in the bytes of the second record
        uint64_t value;
    };
    const Case cases[] = {
        {"a name longer than the input", second.ends[1], uint64_t{1} << 40},
        {"a name of the largest length", second.ends[1], UINT64_MAX},
        {"a name that takes the rest of the input", second.ends[1], restOfInput},
        {"a position of another count", second.ends[2], 4},
        {"marks of no count", second.ends[3], 0},
    };
    for (const Case& c : cases) {
        Bytes hostile = e.bytes;
        std::memcpy(hostile.data() + secondStart + c.at, &c.value, sizeof(c.value));
        vokra::DynamicArray<rtest::Placed> read = Defaults(3);
        VAzoreva::SpanStreamReader reader({hostile.data(), hostile.size()});
        EXPECT_FALSE(VAzoreva::detail::FromBytes(reader, &read, VAzoreva::GetTypeInfo<decltype(read)>())) << c.what;
        ASSERT_EQ(read.size(), 3u) << c.what;
        EXPECT_EQ(read[0], records[0]) << c.what;
        EXPECT_EQ(read[2], rtest::Placed{}) << c.what;
    }
    // A count of records the input cannot hold sizes nothing.
    Bytes many = e.bytes;
    const uint64_t count = uint64_t{1} << 60;
    std::memcpy(many.data(), &count, sizeof(count));
    vokra::DynamicArray<rtest::Placed> read;
    VAzoreva::SpanStreamReader reader({many.data(), many.size()});
    EXPECT_FALSE(VAzoreva::detail::FromBytes(reader, &read, VAzoreva::GetTypeInfo<decltype(read)>()));
    EXPECT_TRUE(read.empty());
}

TEST(RecordBytes, RecordsInAnArrayAreEachRecordInTurn) {
    const auto records = SomePlaced();
    const Expected e = PlacedArrayByHand(records);
    EXPECT_EQ(WrittenByVec(records), e.bytes);
    Bytes room(e.bytes.size());
    VAzoreva::SpanStreamWriter span({room.data(), room.size()});
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&records, VAzoreva::GetTypeInfo<decltype(records)>(), span));
    EXPECT_EQ(room, e.bytes);

    vokra::DynamicArray<rtest::Placed> read;
    VAzoreva::SpanStreamReader reader({e.bytes.data(), e.bytes.size()});
    ASSERT_TRUE(VAzoreva::detail::FromBytes(reader, &read, VAzoreva::GetTypeInfo<decltype(read)>()));
    EXPECT_FALSE(reader.HasUnreadBytes());
    EXPECT_TRUE(Same(read, records));
}

// Cut anywhere, records that lie in memory read as a stream read value by value would: the same
// records, fields and bytes consumed; and every record wholly before the cut is read once the
// array could be sized.
TEST(RecordBytes, CutArrayOfRecordsReadsAsValueByValue) {
    const auto records = SomePlaced();
    const Expected e = PlacedArrayByHand(records);
    const auto& type = VAzoreva::GetTypeInfo<vokra::DynamicArray<rtest::Placed>>();
    for (size_t length = 0; length < e.bytes.size(); ++length) {
        vokra::DynamicArray<rtest::Placed> inMemory = Defaults(1);
        vokra::DynamicArray<rtest::Placed> valueByValue = Defaults(1);
        VAzoreva::SpanStreamReader span({e.bytes.data(), length});
        PlainReader plain(e.bytes, length);
        EXPECT_FALSE(VAzoreva::detail::FromBytes(span, &inMemory, type)) << length;
        EXPECT_FALSE(VAzoreva::detail::FromBytes(plain, &valueByValue, type)) << length;
        EXPECT_TRUE(Same(inMemory, valueByValue)) << length;
        EXPECT_EQ(span.GetNumBytesRead(), plain.GetNumBytesRead()) << length;
        // A count that the bytes left cannot back sizes nothing; once sized, the records are read.
        if (inMemory.size() != records.size()) continue;
        for (size_t i = 0; i < records.size(); ++i) {
            if (e.ends[i + 1] <= length) {
                EXPECT_EQ(inMemory[i], records[i]) << length << " record " << i;
            }
        }
    }
}

// An array longer than the reader takes in one go, spoiled or cut in a record before, at and
// after where one go ends: it reads as value by value reads it, the records before the bad one
// whole and those after it as they were. (A cut leaves bytes for the count only near the end.)
TEST(RecordBytes, LongArrayOfRecordsReadsAsValueByValue) {
    vokra::DynamicArray<rtest::Placed> records;
    for (int32_t i = 0; i < 600; ++i) {
        const std::string tail = i % 5 == 0 ? std::string(20, 'x') : "";
        records.push_back(MakePlaced(i, i % 7 == 0 ? "" : "actor_" + std::to_string(i) + tail));
    }
    const Expected e = PlacedArrayByHand(records);
    EXPECT_EQ(WrittenByVec(records), e.bytes);
    const auto& type = VAzoreva::GetTypeInfo<decltype(records)>();
    struct Case {
        const char* what;
        size_t record;  // the first that cannot be read; records.size() for none
        size_t field;   // of its bytes (PlacedByHand's ends), where the value goes or the input ends
        size_t into;    // bytes after that
        bool cut;
        uint64_t value;
    };
    const Case cases[] = {
        {"whole", records.size(), 0, 0, false, 0},
        {"a position of another count in the first record", 0, 2, 0, false, 2},
        {"marks of no count in the second record", 1, 3, 0, false, 0},
        {"a name longer than the input", 127, 1, 0, false, uint64_t{1} << 40},
        {"a position of another count", 128, 2, 0, false, 5},
        {"marks of another count", 129, 3, 0, false, 3},
        {"a name of the largest length", 300, 1, 0, false, UINT64_MAX},
        {"a cut inside a handle", 511, 0, 3, true, 0},
        {"a cut inside a name", 512, 1, sizeof(uint64_t) + 2, true, 0},
        {"a cut before the flag", 599, 4, 0, true, 0},
    };
    for (const Case& c : cases) {
        Bytes input = e.bytes;
        if (c.record < records.size()) {
            const size_t at = e.ends[c.record] + PlacedByHand(records[c.record]).ends[c.field] + c.into;
            if (c.cut) {
                input.resize(at);
            } else {
                std::memcpy(input.data() + at, &c.value, sizeof(c.value));
            }
        }
        vokra::DynamicArray<rtest::Placed> inMemory = Defaults(1);
        vokra::DynamicArray<rtest::Placed> valueByValue = Defaults(1);
        VAzoreva::SpanStreamReader span({input.data(), input.size()});
        PlainReader plain(input, input.size());
        const bool read = VAzoreva::detail::FromBytes(span, &inMemory, type);
        EXPECT_EQ(read, c.record == records.size()) << c.what;
        EXPECT_EQ(VAzoreva::detail::FromBytes(plain, &valueByValue, type), read) << c.what;
        EXPECT_EQ(span.GetNumBytesRead(), plain.GetNumBytesRead()) << c.what;
        ASSERT_EQ(inMemory.size(), records.size()) << c.what;
        EXPECT_TRUE(Same(inMemory, valueByValue)) << c.what;
        EXPECT_TRUE(std::equal(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(std::min(c.record, records.size())),
                               inMemory.begin()))
            << c.what;
        if (c.record + 1 < records.size()) {
            EXPECT_EQ(inMemory[c.record + 1], rtest::Placed{}) << c.what;
        }
    }
}

// Counts what it is handed; records it would have to lay out in place it takes by their count.
class CountingSink final : public VAzoreva::StreamWriter {
public:
    bool Write(const void*, size_t n) override {
        count += n;
        return true;
    }
    bool CountOnly(size_t n) override {
        count += n;
        ++countedOnly;
        return true;
    }
    uint8_t* WriteInPlace(size_t) override {
        ++inPlace;
        return nullptr;
    }
    size_t count = 0;
    int countedOnly = 0;
    int inPlace = 0;
};

// Keeps what it is handed, and where each write from the pass-through size on came from.
class PassThroughSink final : public VAzoreva::StreamWriter {
public:
    bool Write(const void* data, size_t n) override {
        if (n >= kPassThrough) passedThrough.push_back(data);
        return inner.Write(data, n);
    }
    uint8_t* WriteInPlace(size_t n) override { return inner.WriteInPlace(n); }
    size_t GetPassThroughBytes() const override { return kPassThrough; }
    Bytes Written() const {
        const auto bytes = inner.GetBytes();
        return Bytes(bytes.data, bytes.data + bytes.size);
    }
    // Past the record writer's own gathering of short strings.
    static constexpr size_t kPassThrough = 300;
    std::vector<const void*> passedThrough;
    VAzoreva::VecStreamWriter inner;
};

// A sink that only counts learns the size of the form without a record laid out; one that
// passes large writes through gets each name from the pass-through size on as one write from
// the name's own storage and the same bytes in all.
TEST(RecordBytes, CountingAndPassThroughSinksGetTheSameForm) {
    vokra::DynamicArray<rtest::Placed> records = SomePlaced();
    records.push_back(MakePlaced(4, std::string(PassThroughSink::kPassThrough, 'n')));
    records.push_back(MakePlaced(5, std::string(PassThroughSink::kPassThrough - 1, 's')));
    records.push_back(MakePlaced(6, std::string(1000, 'l')));
    const auto& type = VAzoreva::GetTypeInfo<decltype(records)>();
    const Expected e = PlacedArrayByHand(records);

    CountingSink counting;
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&records, type, counting));
    EXPECT_EQ(counting.count, e.bytes.size());
    EXPECT_EQ(counting.countedOnly, 1);
    EXPECT_EQ(counting.inPlace, 0);

    PassThroughSink passing;
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&records, type, passing));
    EXPECT_EQ(passing.Written(), e.bytes);
    EXPECT_EQ(passing.passedThrough, (std::vector<const void*>{records[3].name.data(), records[5].name.data()}));

    // Alone, the same.
    PassThroughSink one;
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&records[5], VAzoreva::GetTypeInfo<rtest::Placed>(), one));
    EXPECT_EQ(one.Written(), PlacedByHand(records[5]).bytes);
    EXPECT_EQ(one.passedThrough, (std::vector<const void*>{records[5].name.data()}));
}

// A writer without room for all records keeps what a writer taking value by value keeps.
TEST(RecordBytes, FullWriterOfRecordsKeepsWhatValueByValueKeeps) {
    const auto records = SomePlaced();
    const Expected e = PlacedArrayByHand(records);
    const auto& type = VAzoreva::GetTypeInfo<vokra::DynamicArray<rtest::Placed>>();
    for (size_t size = 0; size < e.bytes.size(); ++size) {
        Bytes spanRoom(size);
        Bytes plainRoom(size);
        VAzoreva::SpanStreamWriter span({spanRoom.data(), spanRoom.size()});
        PlainWriter plain(plainRoom);
        EXPECT_FALSE(VAzoreva::detail::ToBytes(&records, type, span)) << size;
        EXPECT_FALSE(VAzoreva::detail::ToBytes(&records, type, plain)) << size;
        const auto written = span.GetBytes();
        const Bytes kept(written.data, written.data + written.size);
        EXPECT_EQ(kept, plain.Written()) << size;
        EXPECT_EQ(kept, Bytes(e.bytes.begin(), e.bytes.begin() + static_cast<std::ptrdiff_t>(kept.size()))) << size;
    }
}

}  // namespace
