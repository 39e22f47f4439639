/*
 * Holds the attribute classes to the descriptions that reflection gives for them. A shared
 * template checks name, id, size, construction and base class for one type, and the first test
 * runs it over the root attribute and ten derived ones. The other tests look at fields, at JSON
 * output, and at objects made, copied and freed through a description alone. Descriptions are
 * compared by address, so a type must keep one and the same description for the whole run.
 */
#include <gtest/gtest.h>

#include <string>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/serialization.h"

namespace {

template <typename A>
void ExpectAttributeDescription(const char* name, uint64_t size, bool constructible) {
    const VAzoreva::StructTypeInfo& info = A::GetTypeInfo();
    EXPECT_STREQ(info.nameWithNamespace, name);
    EXPECT_EQ(A::GetTypeId(), VAzoreva::ComputeTypeId(name)) << name;
    EXPECT_EQ(info.typeId, A::GetTypeId()) << name;
    EXPECT_EQ(info.sizeInBytes, size) << name;
    EXPECT_EQ(info.alignment, 8u) << name;
    EXPECT_FALSE(info.IsMemCopySafe()) << name;
    // A type that cannot be made without arguments has no construct function; New() then returns
    // null, as Attribute_Units shows further down.
    EXPECT_EQ(info.construct != nullptr, constructible) << name;
    EXPECT_NE(info.copyConstruct, nullptr) << name;
    EXPECT_NE(info.destruct, nullptr) << name;
    // The root attribute has no base to look up. For the others the ASSERT keeps the index below
    // in range; it leaves only this function, so the caller goes on with its next type.
    if (std::string(name) != "VAzoreva::Attribute") {
        ASSERT_EQ(info.baseClasses.size(), 1u) << name;
        EXPECT_EQ(info.baseClasses[0], &VAzoreva::Attribute::GetTypeInfo()) << name;
    }
}

TEST(AttributeDescriptions, NamesSizesAndConstruction) {
    using namespace VAzoreva;
    ExpectAttributeDescription<Attribute>("VAzoreva::Attribute", 8, true);
    // The 40 is 8 bytes before the first field plus a 32-byte std::string, as in 64-bit libstdc++;
    // a library with a 24-byte string would give 32 and fail here.
    ExpectAttributeDescription<Attribute_Units>("VAzoreva::Attribute_Units", 40, false);
    ExpectAttributeDescription<Attribute_PreviouslyKnownAs>("VAzoreva::Attribute_PreviouslyKnownAs", 32, false);
    ExpectAttributeDescription<Attribute_DoNotSerialize>("VAzoreva::Attribute_DoNotSerialize", 8, true);
    ExpectAttributeDescription<Attribute_DoNotSerializeDefaults>("VAzoreva::Attribute_DoNotSerializeDefaults", 16, true);
    ExpectAttributeDescription<Attribute_IgnoreExtraneousFields>("VAzoreva::Attribute_IgnoreExtraneousFields", 8, true);
    ExpectAttributeDescription<Attribute_JsonString>("VAzoreva::Attribute_JsonString", 8, true);
    ExpectAttributeDescription<Attribute_OnChanged>("VAzoreva::Attribute_OnChanged", 40, false);
    ExpectAttributeDescription<Attribute_UIntRange>("VAzoreva::Attribute_UIntRange", 24, false);
    ExpectAttributeDescription<Attribute_IntRange>("VAzoreva::Attribute_IntRange", 24, false);
    ExpectAttributeDescription<Attribute_FloatRange>("VAzoreva::Attribute_FloatRange", 24, false);
}

TEST(AttributeDescriptions, ReflectedFields) {
    const VAzoreva::StructTypeInfo& units = VAzoreva::Attribute_Units::GetTypeInfo();
    ASSERT_EQ(units.fields.size(), 1u);
    EXPECT_STREQ(units.fields[0]->name, "units");
    EXPECT_EQ(units.fields[0]->offset, 8u);
    EXPECT_EQ(units.fields[0]->innerType, &VAzoreva::GetTypeInfo<std::string>());

    const VAzoreva::StructTypeInfo& range = VAzoreva::Attribute_IntRange::GetTypeInfo();
    ASSERT_EQ(range.fields.size(), 2u);
    EXPECT_EQ(range.fields[0]->offset, 8u);
    EXPECT_EQ(range.fields[1]->offset, 16u);
    EXPECT_EQ(range.fields[1]->innerType, &VAzoreva::GetTypeInfo<int64_t>());

    const VAzoreva::Attribute_Units attribute("Pa");
    EXPECT_EQ(attribute.GetFinalTypeInfo(), &units);
    EXPECT_EQ(attribute.GetFinalTypeId(), VAzoreva::Attribute_Units::GetTypeId());
    // The object goes in as a bare pointer, so the description beside it must be that of the
    // object's own type.
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&attribute, units, false), "{\"units\":\"Pa\"}");
}

TEST(AttributeDescriptions, DoNotSerializeDefaultsMadeWithoutArgumentsIsRecursive) {
    const VAzoreva::TypeInfo& info = VAzoreva::Attribute_DoNotSerializeDefaults::GetTypeInfo();
    void* object = info.New();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(static_cast<VAzoreva::Attribute_DoNotSerializeDefaults*>(object)->recursive);
    // New() returns untyped memory, so the object has to go back through the description that made
    // it.
    info.Delete(object);
    EXPECT_EQ(VAzoreva::Attribute_Units::GetTypeInfo().New(), nullptr);
}

TEST(AttributeDescriptions, CopiesCarryTheirValues) {
    const VAzoreva::TypeInfo& info = VAzoreva::Attribute_PreviouslyKnownAs::GetTypeInfo();
    const VAzoreva::Attribute_PreviouslyKnownAs original({"a", "b"});
    auto* copy = static_cast<VAzoreva::Attribute_PreviouslyKnownAs*>(info.Clone(&original));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->previousNames, original.previousNames);
    EXPECT_EQ(copy->GetFinalTypeId(), VAzoreva::Attribute_PreviouslyKnownAs::GetTypeId());
    info.Delete(copy);
}

}  // namespace
