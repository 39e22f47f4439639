// Dropping default members walks into the containers of a record: the elements of arrays, a
// held optional value and the values of maps are compared with default-constructed ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>

#include "reflection/container_test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace defaultstest {

// Neither default is zero, so comparing with zeroed memory instead of a default-constructed Inner
// would change the expected JSON.
struct Inner {
    int32_t a = 1;
    int32_t b = 2;
};

struct Outer {
    vokra::DynamicArray<Inner> list;
    // The second element starts as {3,4}, not as Inner's own {1,2}, and that is its default: once
    // {3,9} is assigned below, a is dropped for equalling 3 and only b is written.
    vokra::NdArray<Inner, 2> pair{{Inner{1, 2}, Inner{3, 4}}};
    std::optional<Inner> maybe;
    std::map<int32_t, Inner> table;
    int32_t plain = 0;
};

}  // namespace defaultstest

// Inner carries no attribute; the one on Outer is recursive by default and reaches Inner's
// members.
SR_BeginStruct(defaultstest::Inner)
    SR_Field(a)
    SR_Field(b)
SR_EndStruct

SR_BeginStruct(defaultstest::Outer)
    SR_Attribute(VAzoreva::Attribute_DoNotSerializeDefaults)
    SR_Field(list)
    SR_Field(pair)
    SR_Field(maybe)
    SR_Field(table)
    SR_Field(plain)
SR_EndStruct

namespace {

TEST(ContainerDefaults, MembersEqualToTheDefaultsDisappear) {
    defaultstest::Outer outer;
    EXPECT_EQ(vokra::test::JsonOf(outer), "{}");

    outer.list.push_back({1, 5});
    outer.list.push_back({7, 2});
    outer.pair[1] = {3, 9};
    outer.maybe = defaultstest::Inner{1, 6};
    outer.table[4] = {8, 2};
    EXPECT_EQ(vokra::test::JsonOf(outer),
              "{\"list\":[{\"b\":5},{\"a\":7}],\"maybe\":{\"b\":6},\"pair\":[{},{\"b\":9}],"
              "\"table\":{\"4\":{\"a\":8}}}");

    // Members missing from the text keep what the target already holds, so pair[1] gets its 3 back
    // from Outer's defaults.
    defaultstest::Outer back;
    EXPECT_EQ(vokra::test::ReadJson(vokra::test::JsonOf(outer), back), 0);
    EXPECT_EQ(vokra::test::BytesOf(back), vokra::test::BytesOf(outer));
}

}  // namespace
