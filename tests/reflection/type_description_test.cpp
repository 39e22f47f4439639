// The type-description text is hashed into the protocol version, so it is compared here byte
// for byte with texts written out by hand. Type ids are spelled @full name@ and expanded to the
// 16 hexadecimal digits of that name's hash (the hash itself is checked in city_hash_test).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/city_hash.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/json_value_type_info.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/pair_type_info.h"
#include "vazoreva/type_description.h"
#include "vazoreva/variant_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace desc {

// The gap from 0 to 5 matters: On has to appear as 0000000000000005, so writing an item's position
// in place of its value would show up in StructWithAnEnumField.
enum class Mode : int32_t { Off = 0, On = 5 };
enum class Level : int32_t { Low = 0, High = 1 };

struct Holder {
    Mode mode;
};

// With no members the expected text has no "fields" key at all, and the size is 1 because C++
// gives an empty struct one byte.
struct Empty {};

struct Measured {
    float length;
};

// The attribute sits on an item of Level, one step away from the struct, so its types have to be
// found by going through the field's enum.
struct Graded {
    Level level;
};

// An attribute whose own type is never serialised: it appears with an empty object.
class Attribute_Secret : public VAzoreva::Attribute {
public:
    SR_DeclareObjectTypeInfo()
    explicit Attribute_Secret(int32_t secretLevel) : level(secretLevel) {}
    int32_t level;
};

struct Guarded {
    int32_t code;
};

}  // namespace desc

// In the declarations below, an SR_Attribute line belongs to the item or field declared just
// before it: "Top" lands on High and "m" on length. Placed ahead of the fields, as in
// Attribute_Secret, it belongs to the type itself.
SR_BeginEnum(desc::Mode)
    SR_EnumItem(Off)
    SR_EnumItem(On)
SR_EndEnum

SR_BeginEnum(desc::Level)
    SR_EnumItem(Low)
    SR_EnumItem(High)
    SR_Attribute(VAzoreva::Attribute_PreviouslyKnownAs, std::vector<std::string>{"Top"})
SR_EndEnum

SR_BeginStruct(desc::Holder)
    SR_Field(mode)
SR_EndStruct

SR_BeginStruct(desc::Empty)
SR_EndStruct

SR_BeginStruct(desc::Measured)
    SR_Field(length)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
SR_EndStruct

SR_BeginStruct(desc::Graded)
    SR_Field(level)
SR_EndStruct

SR_BeginClass(desc::Attribute_Secret)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(level)
SR_EndClass

SR_BeginStruct(desc::Guarded)
    SR_Field(code)
    SR_Attribute(desc::Attribute_Secret, 3)
SR_EndStruct

namespace {

using VAzoreva::TypeInfo;

// Replaces every @name@ with the type id of that name as 16 lowercase hexadecimal digits.
std::string Expand(const std::string& text) {
    // Text outside the marks is copied unchanged. For example, "@int32@" becomes
    // "55296aa0d24736b7", the id that type_info_test.cpp expects for int32.
    std::string out;
    size_t at = 0;
    while (true) {
        const size_t open = text.find('@', at);
        if (open == std::string::npos) break;
        // Marks must come in pairs, so a type name containing @ cannot be spelled this way.
        // Without a closing mark, close would be npos and close + 1 would wrap to 0, sending the
        // scan back to the start.
        const size_t close = text.find('@', open + 1);
        out.append(text, at, open - at);
        // Sixteen digits and the terminating zero.
        char hex[17];
        // The zero padding keeps an id with leading zero digits at the full sixteen characters,
        // which a byte-for-byte comparison needs.
        std::snprintf(hex, sizeof(hex), "%016lx",
                      static_cast<unsigned long>(VAzoreva::ComputeTypeId(text.substr(open + 1, close - open - 1).c_str())));
        out += hex;
        at = close + 1;
    }
    // Copies what follows the last mark, or the whole text if it holds no marks.
    out.append(text, at, std::string::npos);
    return out;
}

// TypeInfoListToJson takes a pointer and a count, so the braced list is first copied into a vector
// that lives until the text is returned.
std::string Describe(std::initializer_list<const TypeInfo*> types, bool pretty = false) {
    const std::vector<const TypeInfo*> list(types);
    return VAzoreva::TypeInfoListToJson(list.data(), list.size(), pretty);
}

// One member of the root object, without the outer braces, so that tests can join several with
// commas. The @ marks stay in until the joined text goes through Expand. Keys inside a member are
// in alphabetical order, as the output has them.
const std::string kInt32 =
    R"("int32":{"alignment":4,"coreType":"CT_int32","name":"int32","nameWithNamespace":"int32","sizeInBytes":4,)"
    R"("typeId":"@int32@"})";
const std::string kFloat =
    R"("float":{"alignment":4,"coreType":"CT_float","name":"float","nameWithNamespace":"float","sizeInBytes":4,)"
    R"("typeId":"@float@"})";
// The 32 bytes are the size of std::string in libstdc++ on a 64-bit target. Another standard
// library, such as libc++ with 24, would give a different text and so a different hash.
const std::string kStdString =
    R"("std::string":{"alignment":8,"coreType":"CT_string","isNullTerminated":true,"isReadOnly":false,)"
    R"("name":"string","nameWithNamespace":"std::string","sizeInBytes":32,"typeId":"@std::string@"})";
// The base of the attribute types. Its 8 bytes explain why the first field of a derived attribute
// is expected at offset 8 in the texts below.
const std::string kAttribute =
    R"("VAzoreva::Attribute":{"alignment":8,"coreType":"CT_struct","isMemCopySafe":false,"name":"Attribute",)"
    R"("nameWithNamespace":"VAzoreva::Attribute","sizeInBytes":8,"typeId":"@VAzoreva::Attribute@"})";

// A null list is accepted as long as its count is 0; NullInputs covers a null list with a count of
// 1. The pretty form ends in a newline even when empty, while the hash below is taken over the two
// bytes of the compact form.
TEST(TypeDescription, NoTypes) {
    EXPECT_EQ(VAzoreva::TypeInfoListToJson(nullptr, 0, false), "{}");
    EXPECT_EQ(VAzoreva::TypeInfoListToJson(nullptr, 0, true), "{}\n");
    // The protocol version of a channel that registers no message types.
    EXPECT_EQ(VAzoreva::CalcHash64("{}", 2), 0x618bba80173b0b75u);
}

TEST(TypeDescription, PrimitiveAloneCompactAndPretty) {
    const TypeInfo& int32 = VAzoreva::GetTypeInfo<int32_t>();
    EXPECT_EQ(Describe({&int32}), Expand("{" + kInt32 + "}"));
    // The member function must give the same text as a list holding just that type.
    EXPECT_EQ(int32.TypeInfoToJson(false), Expand("{" + kInt32 + "}"));
    // The raw string is compared as it stands, including the two-space indent and the final
    // newline, so reindenting it along with the code would break the test.
    EXPECT_EQ(Describe({&int32}, true), Expand(R"({
  "int32": {
    "alignment": 4,
    "coreType": "CT_int32",
    "name": "int32",
    "nameWithNamespace": "int32",
    "sizeInBytes": 4,
    "typeId": "@int32@"
  }
}
)"));
}

TEST(TypeDescription, StructWithAnEnumField) {
    // The innerType of an enum is its underlying integer type, and item values are strings of 16
    // hexadecimal digits, not JSON numbers.
    const std::string mode =
        R"("desc::Mode":{"alignment":4,"coreType":"CT_enum","innerType":"int32",)"
        R"("items":[{"name":"Off","value":"0000000000000000"},{"name":"On","value":"0000000000000005"}],)"
        R"("name":"Mode","nameWithNamespace":"desc::Mode","sizeInBytes":4,"typeId":"@desc::Mode@"})";
    const std::string holder =
        R"("desc::Holder":{"alignment":4,"coreType":"CT_struct",)"
        R"("fields":[{"innerType":"desc::Mode","name":"mode","offset":0}],"isMemCopySafe":true,"name":"Holder",)"
        R"("nameWithNamespace":"desc::Holder","sizeInBytes":4,"typeId":"@desc::Holder@"})";
    // Only Holder is passed in. Mode is reached through its field and int32 through Mode, and the
    // three come out in key order: "desc::Holder", "desc::Mode", "int32".
    EXPECT_EQ(Describe({&VAzoreva::GetTypeInfo<desc::Holder>()}), Expand("{" + holder + "," + mode + "," + kInt32 + "}"));

    // Starting from the enum still brings in its underlying type. This is also the pretty form's
    // check for objects nested in an array.
    EXPECT_EQ(Describe({&VAzoreva::GetTypeInfo<desc::Mode>()}, true), Expand(R"({
  "desc::Mode": {
    "alignment": 4,
    "coreType": "CT_enum",
    "innerType": "int32",
    "items": [
      {
        "name": "Off",
        "value": "0000000000000000"
      },
      {
        "name": "On",
        "value": "0000000000000005"
      }
    ],
    "name": "Mode",
    "nameWithNamespace": "desc::Mode",
    "sizeInBytes": 4,
    "typeId": "@desc::Mode@"
  },
  "int32": {
    "alignment": 4,
    "coreType": "CT_int32",
    "name": "int32",
    "nameWithNamespace": "int32",
    "sizeInBytes": 4,
    "typeId": "@int32@"
  }
}
)"));

    EXPECT_EQ(Describe({&VAzoreva::GetTypeInfo<desc::Empty>()}),
              Expand(R"({"desc::Empty":{"alignment":1,"coreType":"CT_struct","isMemCopySafe":true,"name":"Empty",)"
                     R"("nameWithNamespace":"desc::Empty","sizeInBytes":1,"typeId":"@desc::Empty@"}})"));
}

TEST(TypeDescription, FieldAttributeAddsItsTypes) {
    // A field's attributes form an object keyed by attribute type name, whose value holds the
    // attribute's own fields, here units with "m".
    const std::string measured =
        R"("desc::Measured":{"alignment":4,"coreType":"CT_struct","fields":[{"attributes":)"
        R"({"VAzoreva::Attribute_Units":{"units":"m"}},"innerType":"float","name":"length","offset":0}],)"
        R"("isMemCopySafe":true,"name":"Measured","nameWithNamespace":"desc::Measured","sizeInBytes":4,)"
        R"("typeId":"@desc::Measured@"})";
    // The size follows from the layout: 8 bytes of base, then a 32-byte std::string at offset 8,
    // which makes 40.
    const std::string units =
        R"("VAzoreva::Attribute_Units":{"alignment":8,"baseClasses":["VAzoreva::Attribute"],"coreType":"CT_struct",)"
        R"("fields":[{"innerType":"std::string","name":"units","offset":8}],"isMemCopySafe":false,)"
        R"("name":"Attribute_Units","nameWithNamespace":"VAzoreva::Attribute_Units","sizeInBytes":40,)"
        R"("typeId":"@VAzoreva::Attribute_Units@"})";
    // Measured leads to float through its field and to Attribute_Units through the attribute,
    // which in turn leads to its base class and std::string. Capitals sort before small letters,
    // so both VAzoreva members precede desc::Measured.
    EXPECT_EQ(Describe({&VAzoreva::GetTypeInfo<desc::Measured>()}),
              Expand("{" + kAttribute + "," + units + "," + measured + "," + kFloat + "," + kStdString + "}"));
}

TEST(TypeDescription, EnumItemAttribute) {
    // The checks below search for fragments, so they pin the attribute on High and the types it
    // brings in, but not the rest of the text.
    const std::string text = Describe({&VAzoreva::GetTypeInfo<desc::Graded>()});
    EXPECT_NE(text.find(R"({"attributes":{"VAzoreva::Attribute_PreviouslyKnownAs":{"previousNames":["Top"]}},)"
                        R"("name":"High","value":"0000000000000001"})"),
              std::string::npos)
        << text;
    // The short name drops namespaces inside the angle brackets too: "vector<string>" against
    // "std::vector<std::string>". The id is computed from the full name.
    const std::string names =
        R"("std::vector<std::string>":{"alignment":8,"canResize":true,"coreType":"CT_array",)"
        R"("innerType":"std::string","name":"vector<string>","nameWithNamespace":"std::vector<std::string>",)"
        R"("sizeInBytes":24,"typeId":"@std::vector<std::string>@"})";
    EXPECT_NE(text.find(Expand(names)), std::string::npos) << text;
    EXPECT_NE(text.find(R"("fields":[{"innerType":"std::vector<std::string>","name":"previousNames","offset":8}])"),
              std::string::npos);
}

TEST(TypeDescription, AttributeOfAnUnserialisedTypeIsAnEmptyObject) {
    const std::string text = Describe({&VAzoreva::GetTypeInfo<desc::Guarded>()});
    // The attribute was declared with level 3, yet its object must be empty: the attribute's name
    // reaches the text and its value does not.
    EXPECT_NE(text.find(R"({"attributes":{"desc::Attribute_Secret":{}},"innerType":"int32","name":"code","offset":0})"),
              std::string::npos)
        << text;
    // The attribute's own description lists its attribute, whose type has no fields.
    EXPECT_NE(text.find(R"("attributes":{"VAzoreva::Attribute_DoNotSerialize":{}},"baseClasses":["VAzoreva::Attribute"])"),
              std::string::npos)
        << text;
}

TEST(TypeDescription, EveryContainerKind) {
    // own is the member for the type under test; others are the members for further types it
    // refers to. Since the whole text is compared, a type missing from others fails the case just
    // as a superfluous one does.
    struct Case { const TypeInfo& type; std::string own; std::vector<std::string> others; };
    // Several numbers follow from layout. In the pair, the int32 ends at 4 but the string needs
    // 8-byte alignment, so offsetU is 8 and the size 8 + 32 = 40. The variant's innerTypes keep
    // declaration order, int32 then float, although the root's members are sorted.
    const Case cases[] = {
        {VAzoreva::GetTypeInfo<vokra::DynamicArray<float>>(),
         R"("vokra::DynamicArray<float>":{"alignment":8,"canResize":true,"coreType":"CT_array","innerType":"float",)"
         R"("name":"DynamicArray<float>","nameWithNamespace":"vokra::DynamicArray<float>","sizeInBytes":32,)"
         R"("typeId":"@vokra::DynamicArray<float>@"})",
         {kFloat}},
        {VAzoreva::GetTypeInfo<vokra::NdArray<float, 4>>(),
         R"("vokra::NdArray<float,4>":{"alignment":4,"canResize":false,"coreType":"CT_array","innerType":"float",)"
         R"("name":"NdArray<float,4>","nameWithNamespace":"vokra::NdArray<float,4>","numElements":4,)"
         R"("sizeInBytes":16,"typeId":"@vokra::NdArray<float,4>@"})",
         {kFloat}},
        {VAzoreva::GetTypeInfo<std::map<int32_t, std::string>>(),
         R"("std::map<int32,std::string>":{"alignment":8,"coreType":"CT_map","keyType":"int32",)"
         R"("name":"map<int32,string>","nameWithNamespace":"std::map<int32,std::string>","sizeInBytes":48,)"
         R"("typeId":"@std::map<int32,std::string>@","valueType":"std::string"})",
         {kInt32, kStdString}},
        {VAzoreva::GetTypeInfo<std::pair<int32_t, std::string>>(),
         R"("std::pair<int32,std::string>":{"alignment":8,"coreType":"CT_other","name":"pair<int32,string>",)"
         R"("nameWithNamespace":"std::pair<int32,std::string>","offsetT":0,"offsetU":8,"sizeInBytes":40,)"
         R"("typeId":"@std::pair<int32,std::string>@","typeT":"int32","typeU":"std::string"})",
         {kInt32, kStdString}},
        {VAzoreva::GetTypeInfo<std::optional<int32_t>>(),
         R"("std::optional<int32>":{"alignment":4,"coreType":"CT_optional","innerType":"int32",)"
         R"("name":"optional<int32>","nameWithNamespace":"std::optional<int32>","sizeInBytes":8,)"
         R"("typeId":"@std::optional<int32>@"})",
         {kInt32}},
        {VAzoreva::GetTypeInfo<std::variant<int32_t, float>>(),
         R"("std::variant<int32,float>":{"alignment":4,"coreType":"CT_variant","innerTypes":["int32","float"],)"
         R"("isMemCopySafe":true,"name":"variant<int32,float>","nameWithNamespace":"std::variant<int32,float>",)"
         R"("sizeInBytes":8,"typeId":"@std::variant<int32,float>@"})",
         {kFloat, kInt32}},
        {VAzoreva::GetTypeInfo<picojson::value>(),
         R"("picojson_value":{"alignment":8,"coreType":"CT_other","name":"picojson_value",)"
         R"("nameWithNamespace":"picojson_value","sizeInBytes":16,"typeId":"@picojson_value@"})",
         {}},
        {VAzoreva::GetTypeInfo<vokra::DynamicString>(),
         R"("vokra::DynamicString":{"alignment":8,"coreType":"CT_string","isNullTerminated":true,)"
         R"("isReadOnly":false,"name":"DynamicString","nameWithNamespace":"vokra::DynamicString",)"
         R"("sizeInBytes":40,"typeId":"@vokra::DynamicString@"})",
         {}},
    };
    for (const Case& c : cases) {
        // The root's members in key order.
        std::map<std::string, std::string> members;
        // The key is the quoted name up to and including its closing quote: in kFloat the text
        // "\":" is found at 6, so substr takes 7 characters. The map then sorts the members by
        // name, as the output does.
        members[c.own.substr(0, c.own.find("\":") + 1)] = c.own;
        for (const std::string& other : c.others) members[other.substr(0, other.find("\":") + 1)] = other;
        std::string expected = "{";
        // A size above 1 means that something already follows the opening brace, so a comma is
        // due.
        for (const auto& [key, member] : members) expected += (expected.size() > 1 ? "," : "") + member;
        expected += "}";
        EXPECT_EQ(Describe({&c.type}), Expand(expected)) << c.type.nameWithNamespace;
    }
}

// Descriptions built by hand, for what no declaration can express.
const VAzoreva::StructTypeInfo& SelfReferencingNode() {
    // The markers exist to give the two hand-built descriptions distinct typeid values; they have
    // nothing to do with the described layout.
    struct NodeMarker {};
    struct OptionalMarker {};
    // Built once, on the first call, and kept for the whole run, since the two descriptions refer
    // to each other.
    static const VAzoreva::StructTypeInfo* s_node = [] {
        auto* node = VAzoreva::detail::MakeStructImpl("desc::Node", typeid(NodeMarker), 16, 8, false);
        // The optional needs the node to refer to, so the node is made first, without fields.
        // Adding the field afterwards closes the loop from node to optional and back.
        const auto* next = VAzoreva::detail::MakeOptionalTypeInfo(typeid(OptionalMarker), *node, 16, 8, nullptr,
                                                                  nullptr, nullptr);
        VAzoreva::detail::AddField(*node, "next", 0, *next);
        return node;
    }();
    return *s_node;
}

// Following inner types without remembering the ones already met would go round this loop without
// end. Both types must appear exactly once.
TEST(TypeDescription, SelfReferenceIsDescribedOnce) {
    EXPECT_EQ(
        Describe({&SelfReferencingNode()}),
        Expand(R"({"desc::Node":{"alignment":8,"coreType":"CT_struct",)"
               R"("fields":[{"innerType":"std::optional<desc::Node>","name":"next","offset":0}],)"
               R"("isMemCopySafe":false,"name":"Node","nameWithNamespace":"desc::Node","sizeInBytes":16,)"
               R"("typeId":"@desc::Node@"},)"
               R"("std::optional<desc::Node>":{"alignment":8,"coreType":"CT_optional","innerType":"desc::Node",)"
               R"("name":"optional<Node>","nameWithNamespace":"std::optional<desc::Node>","sizeInBytes":16,)"
               R"("typeId":"@std::optional<desc::Node>@"}})"));
}

const TypeInfo& NamedStruct(const char* name) {
    struct Marker {};
    // Descriptions are kept by name, so a repeated name returns the same object and does not build
    // a second one. The map is left on the heap, so its entries stay valid until the process ends.
    static std::map<std::string, const TypeInfo*>* s_made = new std::map<std::string, const TypeInfo*>();
    // Indexing inserts a null pointer for a new name, and the reference lets the next line fill
    // that slot.
    const TypeInfo*& made = (*s_made)[name];
    if (made == nullptr) made = VAzoreva::detail::MakeStructImpl(name, typeid(Marker), 1, 1, true);
    return *made;
}

TEST(TypeDescription, NamesAreEscapedAndSortedAsUnsignedBytes) {
    const TypeInfo& odd = NamedStruct("desc::Q\"/\\\n\b\f\r\t\x01\x1f\x7f\xC3\xA9");
    const std::string text = Describe({&odd});
    const std::string key = R"("desc::Q\"/\\\n\b\f\r\t\u0001\u001f\u007f)" "\xC3\xA9\"";
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("{" + key + ":{", 0), 0u) << text;
    EXPECT_NE(text.find(R"("name":"Q\"/\\\n\b\f\r\t\u0001\u001f\u007f)" "\xC3\xA9\""), std::string::npos) << text;

    const std::string sorted =
        Describe({&NamedStruct("\xC3\xA9"), &NamedStruct("alpha"), &NamedStruct("Zeta"), &NamedStruct("Z")});
    // Searching with both quotes, the colon and the brace keeps "Z" from matching "Zeta" or a name
    // inside a member.
    const size_t z = sorted.find("\"Z\":{");
    const size_t zeta = sorted.find("\"Zeta\":{");
    const size_t alpha = sorted.find("\"alpha\":{");
    const size_t accent = sorted.find("\"\xC3\xA9\":{");
    // Checking the last position is enough. npos is the largest size_t, so if any of the other
    // three were missing, one of the comparisons below would fail.
    ASSERT_NE(accent, std::string::npos);
    EXPECT_LT(z, zeta) << "a shorter key before a longer one it begins";
    EXPECT_LT(zeta, alpha) << "capitals before small letters";
    // Comparing as signed char would make 0xC3 negative and put this key first.
    EXPECT_LT(alpha, accent) << "bytes above 0x7f after ASCII";
}

TEST(TypeDescription, NumberForms) {
    struct Marker {};
    struct Case { const char* name; uint64_t count; const char* text; };
    // The first two counts are printed digit for digit, the last two in exponent form as the
    // nearest double: 2^64 - 1 rounds to 2^64, hence 1.8446744073709552e+19. The comma at the end
    // of the expected text makes sure no further digits follow.
    const Case cases[] = {
        {"desc::Below53", (uint64_t{1} << 53) - 1, "\"numElements\":9007199254740991,"},
        {"desc::At53", uint64_t{1} << 53, "\"numElements\":9007199254740992,"},
        {"desc::At60", uint64_t{1} << 60, "\"numElements\":1.152921504606847e+18,"},
        {"desc::Max", ~uint64_t{0}, "\"numElements\":1.8446744073709552e+19,"},
    };
    static std::vector<const TypeInfo*>* s_made = new std::vector<const TypeInfo*>();
    for (const Case& c : cases) {
        // The size of 16 is unrelated to the huge counts; the description prints the count it was
        // given.
        s_made->push_back(VAzoreva::detail::MakeFixedArrayTypeInfoImpl(c.name, false, VAzoreva::GetTypeInfo<float>(),
                                                                       typeid(Marker), 16, 4, c.count, true));
        const std::string text = Describe({s_made->back()});
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

TEST(TypeDescription, OrderAndRepeatsDoNotMatter) {
    const TypeInfo* holder = &VAzoreva::GetTypeInfo<desc::Holder>();
    const TypeInfo* measured = &VAzoreva::GetTypeInfo<desc::Measured>();
    const TypeInfo* map = &VAzoreva::GetTypeInfo<std::map<int32_t, std::string>>();
    // The text depends on the set of types alone, so registering the same messages in another
    // order or more than once leaves the hash unchanged.
    const std::string once = Describe({holder, measured, map});
    EXPECT_EQ(Describe({map, holder, measured}), once);
    EXPECT_EQ(Describe({measured, map, measured, holder, holder}), once);
    EXPECT_EQ(Describe({map, holder, measured}, true), Describe({holder, measured, map}, true));
}

TEST(TypeDescription, NullInputs) {
    vokra::test::ExpectRuntimeError([] { VAzoreva::TypeInfoListToJson(nullptr, 1, false); }, "Null input array");
    // Here the array is valid and the null is its second entry, so a good first entry must not
    // hide it.
    const TypeInfo* types[] = {&VAzoreva::GetTypeInfo<int32_t>(), nullptr};
    vokra::test::ExpectRuntimeError([&] { VAzoreva::TypeInfoListToJson(types, 2, false); }, "Null input");
}

TEST(TypeDescription, NullAttributeEntriesAreLeftOut) {
    struct Marker {};
    static VAzoreva::StructTypeInfo* s_info = [] {
        auto* info = VAzoreva::detail::MakeStructImpl("desc::NullAttributes", typeid(Marker), 1, 1, true);
        info->attributes.emplace_back(VAzoreva::Attribute_Units::GetTypeId(), nullptr);
        return info;
    }();
    // A null entry must not even leave an empty "attributes" object behind. The search is
    // case-sensitive, so the type's own name, NullAttributes, does not match.
    EXPECT_EQ(Describe({s_info}).find("attributes"), std::string::npos);
}

}  // namespace
