/*
 * Checks the type descriptions as working objects: creating, cloning, setting and destroying
 * values through them, reading and writing JSON and bytes, looking up attributes and registering
 * types. The structs in rtest are declared with the reflection macros, and the tests reach them
 * through the TypeInfo that GetTypeInfo returns. Expected errors go through ExpectRuntimeError,
 * while printed reports are caught with StdoutCapture and compared as complete lines. The change
 * callbacks share one log, which a test has to clear before using it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/default_allocator.h"
#include "vazoreva/type_builders.h"

namespace rtest {

// The distinct default values show whether New really ran the constructor, and the alignment
// whether the allocation honoured it.
struct alignas(16) Aligned16 {
    float x = 1, y = 2, z = 3, w = 4;
};

// With the copy constructor deleted, the description has no copyConstruct, which is the case Clone
// has to handle. Declaring any constructor suppresses the implicit default one, so that is asked
// for explicitly.
struct NoCopy {
    NoCopy() = default;
    NoCopy(const NoCopy&) = delete;
    int32_t a = 0;
};

struct Plain {
    int32_t a = 0;
    double b = 0;
};

// Two different native types, registered under one name in ReportsTwoNativeTypesWithOneName.
struct ClashA {};
struct ClashB {};

// The default of 5 differs from the 9 in the JSON input, so an object that was wrongly read into
// can be told from one left alone.
struct Hidden {
    int32_t a = 5;
};

// Set's callbacks record the order in which they fire.
inline std::vector<std::string>& ChangeLog() {
    // A function-local static in an inline function, so the callbacks and the test append to and
    // read the same vector.
    static std::vector<std::string> s_log;
    return s_log;
}

struct Inner {
    int32_t value = 0;
};

struct Outer {
    Inner inner;
    int32_t count = 0;
};

}  // namespace rtest

SR_BeginStruct(rtest::Aligned16)
    SR_Field(x)
    SR_Field(y)
    SR_Field(z)
    SR_Field(w)
SR_EndStruct

SR_BeginStruct(rtest::NoCopy)
    SR_Field(a)
SR_EndStruct

SR_BeginStruct(rtest::Plain)
    SR_Field(a)
    SR_Field(b)
SR_EndStruct

SR_BeginStruct(rtest::Hidden)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_Field(a)
SR_EndStruct

SR_BeginStruct(rtest::Inner)
    SR_Attribute(VAzoreva::Attribute_OnChanged, [] { rtest::ChangeLog().push_back("Inner"); })
    SR_Field(value)
    SR_Attribute(VAzoreva::Attribute_OnChanged, [] { rtest::ChangeLog().push_back("Inner.value"); })
SR_EndStruct

SR_BeginStruct(rtest::Outer)
    SR_Attribute(VAzoreva::Attribute_OnChanged, [] { rtest::ChangeLog().push_back("Outer"); })
    SR_Field(inner)
    SR_Attribute(VAzoreva::Attribute_OnChanged, [] { rtest::ChangeLog().push_back("Outer.inner"); })
    SR_Field(count)
SR_EndStruct

namespace {

using vokra::test::ExpectRuntimeError;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;

TEST(TypeInfoObjects, NewAndDeleteOverAlignedWithTheFooter) {
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Aligned16>();
    ASSERT_EQ(info.alignment, 16u);
    void* object = info.New();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u);
    EXPECT_EQ(static_cast<rtest::Aligned16*>(object)->w, 4.0f);
    // The footer begins right behind the object's 16 bytes, at offset 16.
    char* footer = static_cast<char*>(object) + sizeof(rtest::Aligned16);
    EXPECT_EQ(std::string(footer, 8), "EndAlloc");
    // Index 3 is the A of "EndAlloc". One wrong byte must be enough for Delete to refuse.
    footer[3] = 'x';
    ExpectRuntimeError([&] { info.Delete(object); }, "Address is invalid or allocation footer was overwritten");
    // The refused Delete left the object allocated, so the footer is repaired to let the real
    // Delete succeed.
    footer[3] = 'A';
    info.Delete(object);
}

TEST(TypeInfoObjects, CloneCopiesAndNullWithoutCopyConstruct) {
    const VAzoreva::TypeInfo& plain = VAzoreva::GetTypeInfo<rtest::Plain>();
    const rtest::Plain source{7, 2.5};
    auto* copy = static_cast<rtest::Plain*>(plain.Clone(&source));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->a, 7);
    EXPECT_EQ(copy->b, 2.5);
    plain.Delete(copy);
    // Deleting null must be harmless, as with the delete operator.
    plain.Delete(nullptr);

    const VAzoreva::TypeInfo& noCopy = VAzoreva::GetTypeInfo<rtest::NoCopy>();
    EXPECT_EQ(noCopy.copyConstruct, nullptr);
    const rtest::NoCopy original;
    // Clone reports a type that cannot be copied by returning null, so callers have to check the
    // result.
    EXPECT_EQ(noCopy.Clone(&original), nullptr);
}

TEST(TypeInfoObjects, NewWithoutConstructYieldsNothing) {
    const VAzoreva::TypeInfo& units = VAzoreva::Attribute_Units::GetTypeInfo();
    EXPECT_EQ(units.construct, nullptr);
    EXPECT_EQ(units.New(), nullptr);
}

TEST(TypeInfoObjects, ArraysInPlaceInAscendingOrder) {
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Plain>();
    // Raw, suitably aligned bytes: no Plain exists here until ArrayConstructInPlace has run.
    alignas(rtest::Plain) unsigned char storage[3 * sizeof(rtest::Plain)];
    VAzoreva::detail::ArrayConstructInPlace(info, storage, 3);
    auto* objects = reinterpret_cast<rtest::Plain*>(storage);
    objects[1].a = 9;
    alignas(rtest::Plain) unsigned char copies[2 * sizeof(rtest::Plain)];
    // The source starts at element 1, so elements 1 and 2 are copied and a becomes 9 and 0. A copy
    // that ignored the offset or ran backwards would give other values.
    VAzoreva::detail::ArrayConstructInPlaceByCopy(info, copies, 2, storage + sizeof(rtest::Plain));
    EXPECT_EQ(reinterpret_cast<rtest::Plain*>(copies)[0].a, 9);
    EXPECT_EQ(reinterpret_cast<rtest::Plain*>(copies)[1].a, 0);
    VAzoreva::detail::ArrayDestructInPlace(info, storage, 3);
    VAzoreva::detail::ArrayDestructInPlace(info, copies, 2);
}

TEST(DefaultAllocator, RefusesBadRequests) {
    std::pmr::memory_resource* resource = VAzoreva::GetDefaultAllocator();
    // A size of 0 is answered with bad_alloc, whereas a bad alignment such as 24 is reported as a
    // runtime error.
    EXPECT_THROW((void)resource->allocate(0, 8), std::bad_alloc);
    ExpectRuntimeError([&] { (void)resource->allocate(16, 24); }, "Alignment must be a power of two");
    EXPECT_EQ(resource, VAzoreva::GetDefaultAllocator());
    VAzoreva::DefaultAllocator other;
    // Equality goes by the kind of allocator and not by the instance. That is what permits a block
    // to be freed through a different DefaultAllocator below.
    EXPECT_TRUE(resource->is_equal(other));
    EXPECT_FALSE(resource->is_equal(*std::pmr::new_delete_resource()));
    // Memory from one instance goes back through another.
    void* block = other.allocate(100, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    resource->deallocate(block, 100, 64);
}

TEST(TypeInfoEntryPoints, DoNotSerializeTypeIsLeftAlone) {
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Hidden>();
    rtest::Hidden object;
    // A value put in beforehand: Serialize must leave it as it is, not replace it with an empty
    // object.
    picojson::value json(int64_t{3});
    info.Serialize(&object, json);
    EXPECT_EQ(json.get<int64_t>(), 3);

    // Starting at 42 shows that Deserialize sets the count to 0 even when it skips the type, and
    // does not merely add to it.
    int issues = 42;
    picojson::value in;
    std::string error;
    ASSERT_TRUE(VAzoreva::detail::ParseJson("{\"a\":9}", in, error));
    info.Deserialize(in, &object, VAzoreva::DeserializeFlags::None, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(object.a, 5);

    VAzoreva::VecStreamWriter writer;
    EXPECT_TRUE(info.SerializeToBytes(&object, writer));
    EXPECT_EQ(writer.GetNumBytesWritten(), 0u);
    // An empty span suffices, matching the zero bytes written above: reading succeeds because
    // nothing is consumed.
    VAzoreva::SpanStreamReader reader({nullptr, 0});
    EXPECT_TRUE(info.DeserializeFromBytes(reader, &object));
}

TEST(TypeInfoEntryPoints, ReaderErrorsBecomeOneIssue) {
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Plain>();
    rtest::Plain object{1, 2};
    int issues = 0;
    StdoutCapture capture;
    // A number where an object is expected makes picojson throw. Deserialize must catch that,
    // print it with the type's name and count one issue, leaving the object's a at 1.
    info.Deserialize(picojson::value(int64_t{4}), &object, VAzoreva::DeserializeFlags::None, issues);
    EXPECT_EQ(capture.Take(),
              ReportLine("Failure while deserializing type 'rtest::Plain': \"type mismatch! call is<type>() before "
                         "get<type>()\" && is<object>()"));
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(object.a, 1);
}

TEST(TypeInfoEntryPoints, SetFiresInnermostCallbacksFirst) {
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Outer>();
    rtest::Outer source;
    source.inner.value = 3;
    source.count = 4;
    rtest::Outer target;
    // The log outlives a single test, so old entries have to go before the order is compared.
    rtest::ChangeLog().clear();
    info.Set(&source, &target);
    EXPECT_EQ(target.inner.value, 3);
    EXPECT_EQ(target.count, 4);
    // Within Outer, the field value reports first, then its type Inner, then the field inner, and
    // Outer itself last. The field count was set too but has no callback, so it adds no entry.
    EXPECT_EQ(rtest::ChangeLog(), (std::vector<std::string>{"Inner.value", "Inner", "Outer.inner", "Outer"}));
}

TEST(TypeInfoAttributes, NullEntryIsAbsent) {
    VAzoreva::StructTypeInfoImpl info;
    const VAzoreva::TypeId id = VAzoreva::Attribute_JsonString::GetTypeId();
    info.attributes.emplace_back(id, nullptr);
    // A matching id is not enough: an entry whose pointer is null counts as no attribute, for
    // GetAttribute and HasAttribute alike.
    EXPECT_EQ(info.GetAttribute(id), nullptr);
    EXPECT_FALSE(info.HasAttribute(id));
    const VAzoreva::Attribute_JsonString attribute;
    info.attributes.clear();
    info.attributes.emplace_back(id, &attribute);
    EXPECT_EQ(info.GetAttribute(id), &attribute);
    EXPECT_TRUE(info.HasAttribute(id));
    EXPECT_FALSE(info.HasAttribute(VAzoreva::Attribute_DoNotSerialize::GetTypeId()));
}

TEST(CoreTypeTable, NamesAndPrimitives) {
    EXPECT_STREQ(VAzoreva::CoreTypeToString(VAzoreva::CT_other), "other");
    EXPECT_STREQ(VAzoreva::CoreTypeToString(VAzoreva::X_Invalid), "Invalid");
    ExpectRuntimeError([] { VAzoreva::CoreTypeToString(VAzoreva::X_Count); }, "Invalid CoreType for CoreTypeToString");
    ExpectRuntimeError([] { VAzoreva::GetPrimitiveInfo(VAzoreva::CT_string); }, "Not a primitive type");
    ExpectRuntimeError([] { VAzoreva::GetPrimitiveInfo(VAzoreva::CT_struct); }, "Not a primitive type");
    ExpectRuntimeError([] { VAzoreva::GetPrimitiveInfo(VAzoreva::X_Count); }, "Invalid CoreType for GetPrimitiveInfo");
    ExpectRuntimeError([] { VAzoreva::MakePrimitiveInfo(VAzoreva::CT_string, "string"); },
                       "Expected a primitive CoreType for MakePrimitiveInfo");
    // Unlike CT_string, which raises an error, CT_enum yields null, so a caller has to tell the
    // two outcomes apart.
    EXPECT_EQ(VAzoreva::MakePrimitiveInfo(VAzoreva::CT_enum, "enum"), nullptr);

    const VAzoreva::TypeInfo& int32 = VAzoreva::GetPrimitiveInfo(VAzoreva::CT_int32);
    EXPECT_STREQ(int32.name, "int32");
    EXPECT_STREQ(int32.nameWithNamespace, "int32");
    EXPECT_EQ(int32.typeId, 0x55296aa0d24736b7ULL);
    EXPECT_EQ(int32.sizeInBytes, 4u);
    EXPECT_EQ(int32.alignment, 4u);
    // Both routes must lead to the same object, not merely to equal contents.
    EXPECT_EQ(&int32, &VAzoreva::GetTypeInfo<int32_t>());
}

TEST(TypeRegistry, ReportsTwoNativeTypesWithOneName) {
    StdoutCapture capture;
    VAzoreva::StructTypeInfoImpl* first =
        VAzoreva::detail::MakeStructImpl("rtest::Clash", typeid(rtest::ClashA), 1, 1, true);
    VAzoreva::StructTypeInfoImpl* again =
        VAzoreva::detail::MakeStructImpl("rtest::Clash", typeid(rtest::ClashA), 1, 1, true);
    EXPECT_EQ(capture.Take(), "") << "the same type described twice is no clash";
    // A fresh capture, so that the report caused by ClashB is compared on its own.
    StdoutCapture second;
    VAzoreva::StructTypeInfoImpl* other =
        VAzoreva::detail::MakeStructImpl("rtest::Clash", typeid(rtest::ClashB), 1, 1, true);
    EXPECT_EQ(second.Take(),
              ReportLine("Attempting to declare type \"rtest::Clash\" with TypeId " +
                         std::to_string(VAzoreva::ComputeTypeId("rtest::Clash")) + ", but type \"" +
                         typeid(rtest::ClashA).name() +
                         "\" is already declared with the same TypeId. If either of these names are in an anonymous "
                         "namespace, then please give the namespace a name in order to disambiguate."));
    // The new description is used as built.
    EXPECT_EQ(other->typeIndex, std::type_index(typeid(rtest::ClashB)));
    // These descriptions belong to the test, which frees all three, including the one built
    // despite the clash.
    delete first;
    delete again;
    delete other;
}

}  // namespace
