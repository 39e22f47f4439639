/*
 * Exercises how type descriptions are declared and built, from the text of a name up to whole
 * structs and enums. Types declared with the macros show what a template instance is called and
 * when an argument is refused. The builder tests call the functions in detail directly on
 * descriptions made by hand, in order to reach refusals such as base class cycles, repeated fields
 * and clashing aliases. Builders depend on the order of calls, because an attribute goes to the
 * field or item added last. Hand-made descriptions are freed by the tests, while declared ones
 * live on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/serialization.h"
#include "vazoreva/type_names.h"

namespace rtest {

// Hidden is a valid enumerator that gets no SR_EnumItem below, so a template instance that uses it
// compiles but cannot be named.
enum class Mode : int32_t { Fast = 1, Slow = 2, Hidden = 3 };
enum Unscoped : int32_t { PlainOne = 1 };

// Takes one argument of each kind that a name has to spell out: a type, an enum value and an
// integer. M and N leave the layout alone and show up only in the name.
template <typename T, Mode M, int N>
struct Tagged {
    T value{};
};

template <int N>
struct Counted {
    // Gives the class its own static GetTypeInfo() and GetTypeId(), which Tagged lacks; this goes
    // with the SR_BeginClassTemplate block below.
    SR_DeclareStaticTypeInfo()
    int32_t count = N;
};

// These four only supply distinct typeids. They do not derive from each other in C++; the tests
// state the relations through AddBaseClass.
struct Leaf {};
struct Middle {};
struct Top {};
struct Other {};

}  // namespace rtest

SR_BeginEnum(rtest::Mode)
    SR_EnumItem(Fast)
    SR_EnumItem(Slow)
SR_EndEnum

SR_BeginEnum(rtest::Unscoped)
    SR_EnumItem(PlainOne)
SR_EndEnum

SR_BeginStructTemplate((typename T, rtest::Mode M, int N), (rtest::Tagged<T, M, N>), "rtest::Tagged", SR_TypeArg(T), M, N)
    SR_Field(value)
SR_EndStruct

SR_BeginClassTemplate((int N), (rtest::Counted<N>), "rtest::Counted", N)
    SR_Field(count)
SR_EndClass

namespace {

namespace detail = VAzoreva::detail;
using vokra::test::ExpectRuntimeError;

// Descriptions built by hand here are this test's to free; declarations never free theirs.
struct OwnedStruct {
    explicit OwnedStruct(VAzoreva::StructTypeInfoImpl* built) : info(built) {}
    // Frees what AddField made here, not what info->fields holds: that list also contains the base
    // classes' fields by the same pointer, which would be freed twice, and no longer contains
    // removed ones, which would leak.
    ~OwnedStruct() {
        for (VAzoreva::FieldTypeInfo* field : ownFields) delete field;
    }
    void AddField(const char* name, const VAzoreva::TypeInfo& type) {
        detail::AddField(*info, name, 0, type);
        // Relies on the builder appending the new field at the end. If the builder throws, this
        // line is not reached and nothing is recorded.
        ownFields.push_back(info->fields.back());
    }
    std::unique_ptr<VAzoreva::StructTypeInfoImpl> info;
    std::vector<VAzoreva::FieldTypeInfo*> ownFields;
};

OwnedStruct MakeStruct(const char* name, const std::type_info& type) {
    // Returned without a named local: the destructor suppresses the implicit move and the
    // unique_ptr forbids copying, so only C++17's guaranteed elision makes this compile.
    return OwnedStruct(detail::MakeStructImpl(name, type, 1, 1, true));
}

TEST(TypeNames, StripNamespaces) {
    struct Case { const char* full; const char* stripped; };
    // Qualifiers go at every nesting level, after '<' and ',' too, and may contain digits and
    // underscores. A leading "::" with no name before it stays.
    const Case cases[] = {
        {"a::b::c", "c"},
        {"std::pair<vokra::Box,int32>", "pair<Box,int32>"},
        {"std::vector<std::string>", "vector<string>"},
        {"vokra::NdArray<float,3>", "NdArray<float,3>"},
        {"::a", "::a"},
        {"plain", "plain"},
        {"x<a_1::b2>", "x<b2>"},
    };
    for (const Case& c : cases) EXPECT_STREQ(detail::StripNamespaces(c.full), c.stripped) << c.full;
}

TEST(TypeNames, ShortNameRule) {
    EXPECT_STREQ(detail::ShortTypeName("vokra::net::Message"), "Message");
    EXPECT_STREQ(detail::ShortTypeName("std::optional<vokra::Box>"), "optional<Box>");
    EXPECT_STREQ(detail::ShortTypeName("int32"), "int32");
}

TEST(TypeNames, BuiltNames) {
    // An extent of 0 means there is none and leaves the number out; 3 is written after a comma.
    EXPECT_STREQ(detail::MakeContainerTypeName("std::vector", "std::string", 0), "std::vector<std::string>");
    EXPECT_STREQ(detail::MakeContainerTypeName("vokra::NdArray", "float", 3), "vokra::NdArray<float,3>");
    EXPECT_STREQ(detail::MakeCArrayTypeName("float", 4), "float[4]");
    EXPECT_STREQ(detail::MakeTypeName("a", "", "b", "c", "", "d"), "abcd");
    // One trailing comma is dropped, so a list may be built by ending each argument with a comma.
    // A list without one is taken as it is.
    EXPECT_STREQ(detail::MakeTemplateTypeName("X", "int32,"), "X<int32>");
    EXPECT_STREQ(detail::MakeTemplateTypeName("X", "a,b"), "X<a,b>");
    ExpectRuntimeError([] { detail::MakeTemplateTypeName("", "int32,"); }, "Missing type name");
    ExpectRuntimeError([] { detail::MakeTemplateTypeName(nullptr, "int32,"); }, "Missing type name");
    ExpectRuntimeError([] { detail::MakeTemplateTypeName("X", ""); }, "Missing template argument list");
}

TEST(TypeNames, LengthLimit) {
    // "base<element>" with a 250-character base is 257 characters.
    const std::string base(250, 'b');
    ExpectRuntimeError([&] { detail::MakeContainerTypeName(base.c_str(), "int32", 0); }, "Type name is too long");
    // Exactly 255 characters: 248 + "<" + "int32" + ">".
    const std::string fits(248, 'b');
    EXPECT_EQ(std::string(detail::MakeContainerTypeName(fits.c_str(), "int32", 0)).size(), 255u);
    // An empty result is refused with the same message, so the accepted lengths are 1 to 255.
    ExpectRuntimeError([] { detail::MakeTypeName("", "", "", "", "", ""); }, "Type name is too long");
    const std::string tooLong(256, 'n');
    ExpectRuntimeError([&] { detail::StripNamespaces(tooLong.c_str()); }, "Type name is too long");
    // Names that the builders take as given are limited the same way.
    ExpectRuntimeError([&] { detail::MakeStructImpl(tooLong.c_str(), typeid(rtest::Leaf), 1, 1, true); },
                       "Type name is too long");
    ExpectRuntimeError([&] { detail::MakeEnum(tooLong.c_str(), typeid(rtest::Mode), VAzoreva::GetTypeInfo<int32_t>()); },
                       "Type name is too long");
    const std::string longest(255, 'n');
    OwnedStruct accepted = MakeStruct(longest.c_str(), typeid(rtest::Leaf));
    EXPECT_EQ(accepted.info->typeId, VAzoreva::ComputeTypeId(longest.c_str()));
}

TEST(TemplateDeclaration, NamesTheInstance) {
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Tagged<float, rtest::Mode::Slow, 3>>();
    EXPECT_STREQ(info.nameWithNamespace, "rtest::Tagged<float,rtest::Mode::Slow,3>");
    // The short name treats the enum's own name as a qualifier too, so rtest::Mode::Slow shrinks
    // to Slow.
    EXPECT_STREQ(info.name, "Tagged<float,Slow,3>");
    const VAzoreva::StructTypeInfo& structInfo = static_cast<const VAzoreva::StructTypeInfo&>(info);
    ASSERT_EQ(structInfo.fields.size(), 1u);
    EXPECT_EQ(structInfo.fields[0]->innerType, &VAzoreva::GetTypeInfo<float>());
    // The refusal comes at run time, when the description is asked for, since the compiler has no
    // objection to Hidden.
    ExpectRuntimeError([] { VAzoreva::GetTypeInfo<rtest::Tagged<int32_t, rtest::Mode::Hidden, 1>>(); },
                       "Attempting to use SR_BeginClassTemplate or SR_BeginStructTemplate with a non-type template "
                       "parameter, which is not known to Razoze Vodozizizo. Please add an SR_BeginEnum/SR_EndEnum "
                       "block and make sure you have an SR_EnumItem line for every relevant item.");
}

TEST(TemplateDeclaration, ClassTemplateAccessors) {
    const VAzoreva::StructTypeInfo& info = rtest::Counted<12>::GetTypeInfo();
    EXPECT_STREQ(info.nameWithNamespace, "rtest::Counted<12>");
    EXPECT_EQ(rtest::Counted<12>::GetTypeId(), VAzoreva::ComputeTypeId("rtest::Counted<12>"));
    EXPECT_EQ(&VAzoreva::GetTypeInfo<rtest::Counted<12>>(), &info) << "the traits forward to the class";
    EXPECT_NE(&rtest::Counted<13>::GetTypeInfo(), &info);
    const rtest::Counted<12> object;
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&object, info, false), "{\"count\":12}");
}

TEST(TemplateDeclaration, EnumArgumentText) {
    const auto& mode = VAzoreva::VAzorevaTypeTraits<rtest::Mode>::GetTypeInfo();
    const auto& unscoped = VAzoreva::VAzorevaTypeTraits<rtest::Unscoped>::GetTypeInfo();
    std::string out = "x,";
    // The flag decides whether the enum's name stands before the item: true gives
    // rtest::Mode::Slow, false gives rtest::Fast for the same enum. Text is appended to what out
    // already holds, hence the clear() between calls.
    EXPECT_STREQ(detail::AppendTemplateArgStr_EnumValue(mode, 2, true, out), "x,rtest::Mode::Slow");
    out.clear();
    EXPECT_STREQ(detail::AppendTemplateArgStr_EnumValue(mode, 1, false, out), "rtest::Fast");
    out.clear();
    EXPECT_STREQ(detail::AppendTemplateArgStr_EnumValue(unscoped, 1, false, out), "rtest::PlainOne");
}

TEST(StructBuilders, BaseClassRefusals) {
    OwnedStruct leaf = MakeStruct("rtest::Leaf", typeid(rtest::Leaf));
    OwnedStruct middle = MakeStruct("rtest::Middle", typeid(rtest::Middle));
    OwnedStruct top = MakeStruct("rtest::Top", typeid(rtest::Top));
    OwnedStruct other = MakeStruct("rtest::Other", typeid(rtest::Other));
    // Without a field Leaf would count as empty, and the refusal of a non-empty base at offset 8
    // would not be reached.
    leaf.AddField("leafValue", VAzoreva::GetTypeInfo<int32_t>());

    ExpectRuntimeError([&] { detail::AddBaseClass(*middle.info, *leaf.info, 8); },
                       "Multiple inheritence of non-empty base classes is not supported!");
    ExpectRuntimeError([&] { detail::AddBaseClass(*leaf.info, *leaf.info, 0); }, "Cannot add a base class to itself.");

    // Links run from the base upwards: Top takes over the bases and fields Middle has at the time
    // of the call, so Middle must have received Leaf first. The direct base then comes before the
    // inherited one.
    detail::AddBaseClass(*middle.info, *leaf.info, 0);  // Middle : Leaf
    detail::AddBaseClass(*top.info, *middle.info, 0);   // Top : Middle
    ASSERT_EQ(top.info->baseClasses.size(), 2u);
    EXPECT_EQ(top.info->baseClasses[0], middle.info.get());
    EXPECT_EQ(top.info->baseClasses[1], leaf.info.get());
    ASSERT_EQ(top.info->fields.size(), 1u);
    EXPECT_EQ(top.info->fields[0], leaf.info->fields[0]);

    // Leaf may not derive from Top, which already derives from Leaf.
    ExpectRuntimeError([&] { detail::AddBaseClass(*leaf.info, *top.info, 0); }, "Cannot add a base class cycle.");
    // Other : Leaf, then Other : Middle shares the ancestor Leaf.
    detail::AddBaseClass(*other.info, *leaf.info, 0);
    ExpectRuntimeError([&] { detail::AddBaseClass(*other.info, *middle.info, 0); },
                       "Diamond inheritence is not supported");
}

TEST(StructBuilders, FieldsAndTheirAttributes) {
    OwnedStruct owned = MakeStruct("rtest::Leaf", typeid(rtest::Leaf));
    const VAzoreva::TypeInfo& int32 = VAzoreva::GetTypeInfo<int32_t>();
    owned.AddField("a", int32);
    // The name alone makes it a repeat; the different offset of 4 does not help.
    ExpectRuntimeError([&] { detail::AddField(*owned.info, "a", 4, int32); }, "Adding the same field more than once");

    const VAzoreva::Attribute_JsonString first;
    const VAzoreva::Attribute_JsonString second;
    // With a field already present, the attribute goes to the latest field and not to the struct,
    // whose own list is checked to be empty below.
    detail::AddAttribute(*owned.info, &first);
    ExpectRuntimeError([&] { detail::AddAttribute(*owned.info, &second); },
                       "Adding an attribute of the same type more than once");
    // The pointer is kept because removal compares addresses; a second literal "b" need not have
    // the same one.
    const char* bName = "b";
    owned.AddField(bName, int32);
    detail::AddAttribute(*owned.info, &second);  // the next field takes the same type
    EXPECT_EQ(owned.info->fields[0]->attributes.size(), 1u);
    EXPECT_EQ(owned.info->fields[1]->attributes.size(), 1u);
    EXPECT_TRUE(owned.info->attributes.empty());

    // Removal goes by the very text, not by equal characters.
    const std::string equalText = "b";
    ExpectRuntimeError([&] { detail::RemoveField(*owned.info, equalText.c_str()); }, "Field not found");
    detail::RemoveField(*owned.info, bName);
    ASSERT_EQ(owned.info->fields.size(), 1u);
    EXPECT_STREQ(owned.info->fields[0]->name, "a");
}

TEST(StructBuilders, FinalizeAndClone) {
    OwnedStruct owned = MakeStruct("rtest::Leaf", typeid(rtest::Leaf));
    owned.AddField("a", VAzoreva::GetTypeInfo<int32_t>());
    VAzoreva::FinalizeStruct(owned.info.get());
    EXPECT_TRUE(owned.info->IsMemCopySafe());
    owned.AddField("name", VAzoreva::GetTypeInfo<std::string>());
    // Whether a memcpy will do is worked out from the fields at the time of the call, so a struct
    // that gains a field has to be finalized again. The int32 alone allows it, the added string
    // does not.
    VAzoreva::FinalizeStruct(owned.info.get());
    EXPECT_FALSE(owned.info->IsMemCopySafe());

    // The clone points to the same field objects, which owned frees; only the struct itself
    // belongs to this pointer.
    std::unique_ptr<VAzoreva::StructTypeInfoImpl> clone(detail::CloneStructImpl(owned.info.get()));
    EXPECT_EQ(clone->fields, owned.info->fields);
    EXPECT_EQ(clone->typeId, owned.info->typeId);
    clone->fields.pop_back();
    EXPECT_EQ(owned.info->fields.size(), 2u) << "the clone's lists are its own";
}

TEST(EnumBuilders, ItemsAndAliases) {
    std::unique_ptr<VAzoreva::EnumTypeInfoImpl> info(
        detail::MakeEnum("rtest::Mode", typeid(rtest::Mode), VAzoreva::GetTypeInfo<int32_t>()));
    EXPECT_EQ(info->sizeInBytes, 4u);
    // No item exists yet, so this attribute lands on the enum itself; later ones go to the last
    // item added.
    const VAzoreva::Attribute_JsonString onEnum;
    detail::AddAttribute(*info, &onEnum);
    EXPECT_EQ(info->attributes.size(), 1u);
    ExpectRuntimeError([&] { detail::AddAttribute(*info, nullptr); }, "Attribute must not be null.");

    detail::AddEnumItem(*info, "Fast", 1);
    detail::AddEnumItem(*info, "Slow", 1);  // items may share a value
    // Names are compared without regard to case, so "fast" repeats "Fast" even though its value 3
    // is new.
    ExpectRuntimeError([&] { detail::AddEnumItem(*info, "fast", 3); },
                       "Attempting to add the same enum value more than once!");

    // One empty name is enough to refuse the whole attribute, although "Old" alone would be
    // acceptable.
    const VAzoreva::Attribute_PreviouslyKnownAs empty({"Old", ""});
    ExpectRuntimeError([&] { detail::AddAttribute(*info, &empty); },
                       "Empty string not allowed for attribute PreviouslyKnownAs.");
    // Slow is the last item, so each alias would be its own; it clashes with the other item's
    // name, in the same or another case.
    for (const char* clash : {"Fast", "FAST"}) {
        const VAzoreva::Attribute_PreviouslyKnownAs alias({clash});
        ExpectRuntimeError([&] { detail::AddAttribute(*info, &alias); },
                           "Enum alias name clashes with an existing item or alias name.");
    }
    const VAzoreva::Attribute_PreviouslyKnownAs good({"Slowly"});
    detail::AddAttribute(*info, &good);
    // A count of 1 also shows that the refused attributes above left nothing behind on Slow.
    EXPECT_EQ(info->items[1].attributes.size(), 1u);
    // An accepted alias takes up its name as an item does, so no later item may use it.
    ExpectRuntimeError([&] { detail::AddEnumItem(*info, "Slowly", 4); },
                       "Attempting to add the same enum value more than once!");
}

}  // namespace
