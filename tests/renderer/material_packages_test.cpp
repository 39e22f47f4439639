/*
 * Checks each renderer material package against a hand-written table of what it should contain.
 * Cases() builds that table anew for each test, one row per package. Two tests load the packages
 * on a no-op engine and compare what Filament reports with the row, while the third needs no
 * engine and looks for shader chunks in the raw bytes through ChunkTags. A material whose
 * settings, attributes or parameters change must have its row changed too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "renderer/renderer_test_support.h"

namespace {

using filament::BlendingMode;
using filament::Shading;
using filament::VertexAttribute;
using filament::backend::CullingMode;

// Rows are filled by position, so the field order must match the initializers in Cases(). The
// three adjacent bools would swap without a compile error.
struct PackageCase {
    const char* symbol;
    const uint8_t* data;
    size_t size;
    const char* name;
    Shading shading;
    BlendingMode blending;
    CullingMode culling;
    bool depthTest;
    bool depthWrite;
    bool doubleSided;
    // Compared as a whole set, so an attribute the material requires beyond these fails as well as
    // a missing one.
    std::set<VertexAttribute> attributes;
    std::set<std::string> parameters;
};

// Fills symbol, data and size at once: the inner macro has to yield the last two, separated by a
// comma.
#define PACKAGE(ID) #ID, VOKRA_RENDERER_MATERIAL_PACKAGE(ID)

const std::set<std::string> kLitParameters = {"baseColor", "roughness", "metallic", "reflectance", "sheenColor",
                                              "sheenRoughness", "clearCoat", "clearCoatRoughness", "anisotropy",
                                              "emissive"};

// Takes the set by value, so kLitParameters keeps its ten names and the caller gets eleven.
std::set<std::string> With(std::set<std::string> names, const char* extra) {
    names.insert(extra);
    return names;
}

// Depth write "not declared" is Filament's default for the blending: on for opaque, off for
// the others.
std::vector<PackageCase> Cases() {
    using VA = VertexAttribute;
    const std::set<VA> positionTangents = {VA::POSITION, VA::TANGENTS};
    return {
        {PACKAGE(LITOPAQUE), "LitOpaque", Shading::LIT, BlendingMode::OPAQUE, CullingMode::BACK, true, true, true,
         positionTangents, kLitParameters},
        {PACKAGE(FLATLITOPAQUE), "FlatLitOpaque", Shading::LIT, BlendingMode::OPAQUE, CullingMode::BACK, true, true,
         true, positionTangents, kLitParameters},
        {PACKAGE(LITSEETHROUGH), "LitSeeThrough", Shading::LIT, BlendingMode::FADE, CullingMode::BACK, false, false,
         false, positionTangents, With(kLitParameters, "alpha")},
        {PACKAGE(FLATLITSEETHROUGH), "FlatLitSeeThrough", Shading::LIT, BlendingMode::FADE, CullingMode::BACK, false,
         false, true, positionTangents, With(kLitParameters, "alpha")},
        {PACKAGE(OUTLINE), "Outline", Shading::UNLIT, BlendingMode::OPAQUE, CullingMode::FRONT, true, true, false,
         positionTangents, {"color", "thickness"}},
        {PACKAGE(UNLITSEETHROUGH), "UnlitSeeThrough", Shading::UNLIT, BlendingMode::TRANSPARENT, CullingMode::NONE,
         false, false, false, {VA::POSITION}, {"color"}},
        {PACKAGE(WIREFRAME), "Wireframe", Shading::UNLIT, BlendingMode::TRANSPARENT, CullingMode::BACK, true, false,
         false, {VA::POSITION, VA::CUSTOM0}, {"color", "lineWidth", "depthBias"}},
        {PACKAGE(WIREFRAMEDEPTH), "WireframeDepth", Shading::UNLIT, BlendingMode::OPAQUE, CullingMode::BACK, true, true,
         false, {VA::POSITION}, {}},
        {PACKAGE(HIGHLIGHTCOMPOSITE), "HighlightComposite", Shading::UNLIT, BlendingMode::TRANSPARENT,
         CullingMode::NONE, false, false, false, {VA::POSITION, VA::UV0}, {"sourceTexture", "alpha"}},
        {PACKAGE(DISTORTION), "Distortion", Shading::UNLIT, BlendingMode::OPAQUE, CullingMode::NONE, false, false,
         false, {VA::POSITION, VA::UV0},
         {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "p1", "p2", "imageSize", "sourceTexture"}},
        {PACKAGE(GROUNDSHADOW), "GroundShadow", Shading::UNLIT, BlendingMode::TRANSPARENT, CullingMode::BACK, true,
         false, false, positionTangents, {"strength"}},
        {PACKAGE(LITVERTEXCOLOR), "LitVertexColor", Shading::LIT, BlendingMode::FADE, CullingMode::BACK, true, false,
         false, {VA::POSITION, VA::TANGENTS, VA::COLOR}, {}},
        {PACKAGE(UNLITVERTEXCOLOR), "UnlitVertexColor", Shading::UNLIT, BlendingMode::OPAQUE, CullingMode::NONE, false,
         true, false, {VA::POSITION, VA::COLOR}, {}},
    };
}

#undef PACKAGE

// Filament's chunk container, read by hand: a 64-bit tag, a 32-bit size, then the payload.
std::set<std::string> ChunkTags(const uint8_t* data, size_t size) {
    // A set, so a tag that occurs in several chunks is kept once.
    std::set<std::string> tags;
    size_t offset = 0;
    // 12 is the header alone, 8 bytes of tag and 4 of size; the loop stops when fewer remain.
    while (offset + 12 <= size) {
        uint64_t tag = 0;
        uint32_t length = 0;
        // Copied rather than cast, since payloads of any length can leave the offset unaligned.
        std::memcpy(&tag, data + offset, 8);
        std::memcpy(&length, data + offset + 8, 4);
        std::string text(8, '\0');
        // The first character sits in the tag's highest byte, so the lowest byte (i = 0) goes to
        // text[7].
        for (int i = 0; i < 8; ++i) text[7 - i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
        tags.insert(text);
        offset += 12 + length;
    }
    // Five stray bytes at the end, for instance, would stop the loop with offset at size - 5.
    EXPECT_EQ(offset, size) << "the chunks do not fill the package";
    return tags;
}

TEST(MaterialPackages, SettingsOfEveryPackage) {
    vokra::test::EnginePtr engine = vokra::test::CreateNoopEngine();
    ASSERT_TRUE(engine);
    for (const PackageCase& c : Cases()) {
        SCOPED_TRACE(c.symbol);
        // An ASSERT ends the whole test, so the packages after a failing one go unchecked; the
        // EXPECTs below let the loop go on.
        ASSERT_GT(c.size, 0u);
        vokra::test::PackageMaterial material(*engine, c.data, c.size);
        const filament::Material* m = material.Get();
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->getName(), c.name);
        EXPECT_EQ(m->getShading(), c.shading);
        EXPECT_EQ(m->getBlendingMode(), c.blending);
        EXPECT_EQ(m->getCullingMode(), c.culling);
        EXPECT_EQ(m->isDepthCullingEnabled(), c.depthTest);
        EXPECT_EQ(m->isDepthWriteEnabled(), c.depthWrite);
        EXPECT_EQ(m->isDoubleSided(), c.doubleSided);

        std::set<VertexAttribute> attributes;
        const filament::AttributeBitset required = m->getRequiredAttributes();
        // The bit's position is the attribute's enum value, which makes the cast valid.
        for (size_t a = 0; a < required.size(); ++a) {
            if (required[a]) attributes.insert(static_cast<VertexAttribute>(a));
        }
        EXPECT_EQ(attributes, c.attributes);

        // The vector must be sized first, because getParameters writes into memory the caller
        // provides.
        std::vector<filament::Material::ParameterInfo> infos(m->getParameterCount());
        m->getParameters(infos.data(), infos.size());
        std::set<std::string> names;
        // Names with a leading underscore are the ones Filament adds itself.
        for (const auto& info : infos) {
            if (info.name[0] != '_') names.insert(info.name);
        }
        EXPECT_EQ(names, c.parameters);
    }
}

TEST(MaterialPackages, LitPackagesAntiAliasSpecularAndTheShadowCatcherMultiplies) {
    vokra::test::EnginePtr engine = vokra::test::CreateNoopEngine();
    ASSERT_TRUE(engine);
    for (const PackageCase& c : Cases()) {
        vokra::test::PackageMaterial material(*engine, c.data, c.size);
        // LitVertexColor is the one lit row expected without specular anti-aliasing. The
        // std::string makes this compare text, not pointers.
        const bool lit = c.shading == Shading::LIT && std::string(c.name) != "LitVertexColor";
        EXPECT_EQ(material.Get()->hasSpecularAntiAliasing(), lit) << c.name;
        EXPECT_EQ(material.Get()->hasShadowMultiplier(), std::string(c.name) == "GroundShadow") << c.name;
    }
}

TEST(MaterialPackages, EveryPackageCarriesOpenGlVulkanAndMetalShaders) {
    for (const PackageCase& c : Cases()) {
        const std::set<std::string> tags = ChunkTags(c.data, c.size);
        // Each tag is exactly eight characters, the length ChunkTags builds; a shorter one would
        // carry zero bytes there and not match.
        for (const char* tag : {"MAT_GLSL", "MAT_SPIR", "MAT_METL"}) {
            EXPECT_TRUE(tags.count(tag)) << c.name << " lacks " << tag;
        }
    }
}

}  // namespace
