#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "reflection/test_util.h"
#include "vazoreva/city_hash.h"
#include "vazoreva/type_id.h"

namespace {

using VAzoreva::detail::CityHash64;

uint64_t Hash(const std::string& text) { return CityHash64(text.data(), text.size()); }

TEST(CityHash64, PublishedValues) {
    struct Case { const char* text; uint64_t hash; };
    const Case cases[] = {
        {"a", 0xb3454265b6df75e3ULL},
        {"int32", 0x55296aa0d24736b7ULL},
        {"{}", 0x618bba80173b0b75ULL},
        {"", 0x9ae16a3b2f90404fULL},  // the empty input is the algorithm's constant k2
    };
    for (const Case& c : cases) EXPECT_EQ(Hash(c.text), c.hash) << '"' << c.text << '"';
}

// Every length branch must read every byte: a wrong load offset leaves some byte without
// effect. Each input of lengths 1..200 (all four branches and their edges 16/17, 32/33, 64/65,
// 128/129) is changed at every position in turn, and each change must change the hash.
TEST(CityHash64, EveryByteOfEveryLengthMatters) {
    for (size_t length = 1; length <= 200; ++length) {
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
        const uint64_t base = Hash(text);
        for (size_t i = 0; i < length; ++i) {
            std::string changed = text;
            changed[i] = static_cast<char>(changed[i] ^ 0x01);
            EXPECT_NE(Hash(changed), base) << "length " << length << " byte " << i;
        }
    }
}

// Bytes outside [data, data + length) must not be read, or type ids would depend on whatever
// follows a name in memory.
TEST(CityHash64, ReadsOnlyTheGivenRange) {
    for (size_t length = 0; length <= 200; ++length) {
        std::string a(length + 64, 'x');
        std::string b(length + 64, 'y');
        for (size_t i = 0; i < length; ++i) a[i] = b[i] = static_cast<char>('0' + i % 10);
        EXPECT_EQ(CityHash64(a.data(), length), CityHash64(b.data(), length)) << "length " << length;
    }
}

// Lengths are part of the hash: prefixes of one text never collide here.
TEST(CityHash64, LengthsOfOneTextDiffer) {
    const std::string text(300, 'q');
    std::set<uint64_t> hashes;
    for (size_t length = 0; length <= text.size(); ++length) hashes.insert(CityHash64(text.data(), length));
    EXPECT_EQ(hashes.size(), text.size() + 1);
}

// Values of this implementation for the longer branches, which no published value here covers:
// type ids and the protocol version are these hashes, so they must never drift.
TEST(CityHash64, LongerBranchesStayStable) {
    struct Case { const char* text; uint64_t hash; };
    const Case cases[] = {
        {"vokra::Sphere12", 0xda84c509e56d7584ULL},                                                   // 8..16
        {"VAzoreva::Attribute_Units", 0xa4b7e417a1097a70ULL},                                         // 17..32
        {"VAzoreva::Attribute_DoNotSerializeDefaults_recursive", 0xd3e4a7078ccc3771ULL},               // 33..64
        {"std::vector<std::pair<vokra::DynamicString,vokra::NdArray<float,3>>>0123456789", 0x548e4a6fa79318ebULL},  // > 64
    };
    for (const Case& c : cases) EXPECT_EQ(Hash(c.text), c.hash) << '"' << c.text << '"';
}

TEST(TypeIdHash, ComputeTypeIdIsTheHashOfTheName) {
    EXPECT_EQ(VAzoreva::ComputeTypeId("int32"), 0x55296aa0d24736b7ULL);
    EXPECT_EQ(VAzoreva::CalcHash64("{}", 2), 0x618bba80173b0b75ULL);
}

TEST(TypeIdHash, CalcHash64NeedsOneByte) {
    vokra::test::ExpectRuntimeError([] { VAzoreva::CalcHash64("", 0); }, "Requires at least one byte");
}

}  // namespace
