/*
 * Checks the harmonics arithmetic by itself and then the loading of environment lights from disk.
 * The arithmetic tests compare projected harmonics with a direct integral and cube directions with
 * the axes. The loading tests write KTX pairs, folders of faces or single images into the
 * fixture's directory, pass the path to the fixture's resource manager, and look at the light it
 * returns, the errors logged on the way and what stays registered. Broken inputs are mostly made
 * by writing a good set first and then spoiling one part, so that a refusal can be traced to that
 * part.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ibl_harmonics.h"
#include "renderer/ibl_fixtures.h"
#include "renderer/resource_manager_fixture.h"
#include "support/log_capture.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/ibl.h"
#include "vokra_renderer/render_model.h"
#include "vokra_renderer/resource_manager.h"

namespace {

using filament::math::float3;
using vokra::test::LogRecord;
using vokra_renderer::IBL;
using vokra_renderer::ResourceManager;

constexpr float kPi = 3.14159265358979f;

// The three channels of a texel are equal, so the tests below can compare the first channel alone.
std::vector<float> HalfBrightImage(uint32_t width, uint32_t height, float top, float bottom) {
    std::vector<float> rgb(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < size_t(width) * 3; ++i) rgb[size_t(y) * width * 3 + i] = y < height / 2 ? top : bottom;
    }
    return rgb;
}

// Irradiance over pi by direct integration of the cosine-weighted radiance, the harmonics' truth.
float BruteForceIrradianceOverPi(const std::vector<float>& rgb, uint32_t width, uint32_t height, float3 n) {
    double sum = 0;
    for (uint32_t y = 0; y < height; ++y) {
        // Both coordinates are taken at texel centres, hence the added half.
        const float v = (float(y) + 0.5f) / float(height);
        // Solid angle of a texel in this row: its step in longitude times its step in latitude,
        // shrunk by the sine towards the poles. Over the whole image these add up to about 4 pi.
        const double area = (2.0 * kPi / width) * (kPi / height) * std::sin(v * kPi);
        for (uint32_t x = 0; x < width; ++x) {
            const float3 d = vokra_renderer::detail::EquirectDirection((float(x) + 0.5f) / float(width), v);
            // Directions behind the surface give a negative cosine and must add nothing, so they
            // are clamped to zero.
            const double cosine = std::max(0.0f, d.x * n.x + d.y * n.y + d.z * n.z);
            sum += rgb[(size_t(y) * width + x) * 3] * cosine * area;
        }
    }
    // The cosine integrates to pi over a hemisphere, so after the division a uniform radiance of 2
    // gives 2 for any normal.
    return static_cast<float>(sum / kPi);
}

TEST(IblHarmonics, IrradianceMatchesDirectIntegration) {
    struct Case { const char* name; float top, bottom; };
    const Case cases[] = {{"uniform", 2.0f, 2.0f}, {"bright sky", 4.0f, 0.5f}, {"bright ground", 0.0f, 3.0f}};
    // All are of unit length, as the cosine needs. For a horizontal normal half of the weight
    // falls on either side of the horizon, so "bright sky" gives (4 + 0.5) / 2 = 2.25 there.
    const float3 normals[] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}, {0.6f, 0.8f, 0}};
    constexpr uint32_t kW = 128, kH = 64;
    for (const Case& c : cases) {
        const std::vector<float> rgb = HalfBrightImage(kW, kH, c.top, c.bottom);
        const vokra_renderer::detail::Harmonics sh = vokra_renderer::detail::ProjectEquirect(rgb.data(), kW, kH);
        for (const float3& n : normals) {
            // The tolerance below scales with the brighter half: 0.12 for "uniform", 0.24 for
            // "bright sky" and 0.18 for "bright ground".
            const float expected = BruteForceIrradianceOverPi(rgb, kW, kH, n);
            // Three bands approximate a hemisphere step to a few per cent of its range.
            EXPECT_NEAR(vokra_renderer::detail::IrradianceOverPi(sh, n).x, expected,
                        0.06f * std::max(c.top, c.bottom))
                << c.name << " normal " << n.x << "," << n.y << "," << n.z;
        }
    }
}

TEST(IblHarmonics, CubeFaceCentresPointAlongTheirAxes) {
    const float3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int face = 0; face < 6; ++face) {
        // Texel 1, 1 of a 3 x 3 face is its exact middle; a face of even size has no texel there.
        const float3 d = vokra_renderer::detail::CubeFaceDirection(face, 1, 1, 3);
        EXPECT_NEAR(d.x, axes[face].x, 1e-6f) << face;
        EXPECT_NEAR(d.y, axes[face].y, 1e-6f) << face;
        EXPECT_NEAR(d.z, axes[face].z, 1e-6f) << face;
    }
}

// Adds writers for the two folder layouts that the manager loads as a light: a KTX pair named
// after its folder, and loose faces with a harmonics text.
class IblLoadTest : public vokra::test::ResourceManagerFixture {
protected:
    // A directory that already exists is accepted, so a name can be used again within a test.
    std::string MakeDir(const std::string& name) const {
        std::filesystem::create_directories(File(name));
        return File(name);
    }
    // `prefix` is the path up to the suffix, so a folder "studio" needs the prefix "studio/studio"
    // to be found by its folder name. The harmonics go into the "_ibl" file; the skybox file is
    // written without them. An empty `sh` leaves them out of both.
    void WriteKtxPair(const std::string& prefix, const std::string& sh) const {
        vokra::test::WriteBytes(prefix + "_ibl.ktx", vokra::test::MakeKtxCube(4, sh));
        vokra::test::WriteBytes(prefix + "_skybox.ktx", vokra::test::MakeKtxCube(4, ""));
    }
    // Faces of every reflections level from `size` down to 1, the skybox faces, and "sh.txt".
    void WriteFaces(const std::string& directory, int size) const {
        static const char* kFaces[] = {"px", "nx", "py", "ny", "pz", "nz"};
        int level = 0;
        // A size of 8 writes the levels m0 to m3 with sides 8, 4, 2 and 1. The contents are
        // four-channel PNG images whatever the extension says.
        for (int s = size; s >= 1; s /= 2, ++level) {
            for (const char* f : kFaces) {
                vokra::test::WritePng(directory + "/m" + std::to_string(level) + "_" + f + ".rgb32f", s, s, 4);
            }
        }
        for (const char* f : kFaces) vokra::test::WritePng(directory + "/" + f + ".rgb32f", size, size, 4);
        vokra::test::WriteText(directory + "/sh.txt", vokra::test::HarmonicsText(9));
    }
};

// Nine coefficients of three channels, counted up so that a shifted or swapped value shows:
// coefficient i starts at 3 * i + 1, and the last is 25, 26, 27.
const char* const kKtxHarmonics = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27";

TEST_F(IblLoadTest, AKtxPairBringsItsHarmonicsAndNoFog) {
    const std::string studio = MakeDir("studio");
    WriteKtxPair(studio + "/studio", kKtxHarmonics);
    // Faces and "sh.txt" beside the pair do not take its place.
    WriteFaces(studio, 4);
    // The folder is given, not a file, and its name becomes the light's name. The harmonics 1, 2,
    // 3 checked below can come only from the pair, since the text file would start with 0.5, 0.25,
    // -1.
    IBL* ibl = manager->LoadIbl(studio);
    ASSERT_NE(ibl, nullptr);
    EXPECT_EQ(ibl->GetName(), "studio");
    EXPECT_TRUE(ibl->HasSphericalHarmonics());
    EXPECT_EQ(ibl->GetSphericalHarmonics()[0], float3(1, 2, 3));
    EXPECT_EQ(ibl->GetSphericalHarmonics()[8], float3(25, 26, 27));
    EXPECT_EQ(ibl->GetFogTexture(), nullptr);
    EXPECT_NE(ibl->GetIndirectLight(), nullptr);
    EXPECT_NE(ibl->GetSkybox(), nullptr);

    // Goes round the manager: LoadFromKtx takes the prefix itself and reports failure by its
    // return value.
    IBL direct(engine.get(), "direct", File("direct"));
    EXPECT_TRUE(direct.LoadFromKtx(studio + "/studio"));
    EXPECT_FALSE(direct.LoadFromKtx(File("nowhere/x")));
}

TEST_F(IblLoadTest, FacesAndHarmonicsText) {
    const std::string faces = MakeDir("faces");
    WriteFaces(faces, 8);
    // Damage below the base level is logged but does not stop the load: the light still comes back
    // with its texture and skybox. The next test shows that a missing base face does.
    std::filesystem::remove(faces + "/m2_nx.rgb32f");
    vokra::test::WritePng(faces + "/m3_px.rgb32f", 2, 2, 4);  // level 3 of an 8 x 8 map is 1 x 1
    vokra::test::LogCapture sink;
    IBL* ibl = manager->LoadIbl(faces);
    ASSERT_NE(ibl, nullptr);
    EXPECT_EQ(ErrorsOf(sink), (std::vector<std::string>{
                                  "[IBL] The face m2_nx.rgb32f does not exist",
                                  "[IBL] Face m3_px.rgb32f has a wrong size 2 x 2, instead of 1 x 1"}));
    EXPECT_TRUE(ibl->HasSphericalHarmonics());
    EXPECT_EQ(ibl->GetSphericalHarmonics()[3], float3(3.5f, 0.25f, -1));
    EXPECT_EQ(ibl->GetFogTexture(), nullptr);
    EXPECT_NE(ibl->GetIndirectLight(), nullptr);
    EXPECT_NE(ibl->GetSkybox(), nullptr);
}

// Each input is spoiled in one way. The expected list holds all errors of a load in their order,
// so an additional message fails the test as much as a missing one.
TEST_F(IblLoadTest, EveryFailureLogsItsMessagesAndRegistersNothing) {
    // 64 x 30 is not twice as wide as high, which is what marks an equirectangular image.
    vokra::test::WriteEquirectHdr(File("narrow.hdr"), 64, 30, 1, 1);
    vokra::test::WritePng(File("rgba.png"), 64, 32, 4);
    vokra::test::WritePng(File("grey.png"), 64, 32, 1);
    vokra::test::WriteText(File("text.hdr"), "not an image");
    // Radiance files that end before their pixels: stb_image would make them whole, in black.
    vokra::test::WriteText(File("headeronly.hdr"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 9000 +X 18000\n");
    vokra::test::WriteEquirectHdr(File("cut.hdr"), 64, 32, 1, 1);
    std::filesystem::resize_file(File("cut.hdr"), std::filesystem::file_size(File("cut.hdr")) - 200);
    const std::string eight = MakeDir("eight");
    WriteFaces(eight, 4);
    vokra::test::WriteText(eight + "/sh.txt", vokra::test::HarmonicsText(8));
    const std::string badLine = MakeDir("badline");
    WriteFaces(badLine, 4);
    // There are nine lines here, as required, so it is the first line's missing brackets that the
    // load must refuse and not the count.
    vokra::test::WriteText(badLine + "/sh.txt", "1,2,3\n" + vokra::test::HarmonicsText(8));
    const std::string noSkybox = MakeDir("noskybox");
    WriteFaces(noSkybox, 4);
    // A missing skybox face is fatal even though all reflection levels are there.
    std::filesystem::remove(noSkybox + "/px.rgb32f");
    const std::string noBase = MakeDir("nobase");
    WriteFaces(noBase, 4);
    std::filesystem::remove(noBase + "/m0_py.rgb32f");
    const std::string oblong = MakeDir("oblong");
    WriteFaces(oblong, 4);
    vokra::test::WritePng(oblong + "/m0_px.rgb32f", 4, 2, 4);
    const std::string rgbFaces = MakeDir("rgbfaces");
    WriteFaces(rgbFaces, 4);
    // Right in size but with three channels, where the faces that load have four.
    vokra::test::WritePng(rgbFaces + "/m0_pz.rgb32f", 4, 4, 3);
    // A truncated pair, and a pair without harmonics, are refused without a message.
    const std::string truncated = MakeDir("truncated");
    WriteKtxPair(truncated + "/truncated", kKtxHarmonics);
    // Overwrites the good "_ibl" file with one lacking its last 10 bytes; the skybox file stays
    // whole.
    std::vector<uint8_t> cut = vokra::test::MakeKtxCube(4, kKtxHarmonics);
    cut.resize(cut.size() - 10);
    vokra::test::WriteBytes(truncated + "/truncated_ibl.ktx", cut);
    const std::string bare = MakeDir("bare");
    WriteKtxPair(bare + "/bare", "");

    // The closing message of a load that got as far as reading the path. A path that does not
    // exist gets its own message instead and not this one.
    const auto failed = [](const std::string& path) { return "Failed to load IBL: " + path; };
    struct Case { std::string path; std::vector<std::string> errors; };
    const Case cases[] = {
        {File("missing.hdr"), {"The specified IBL path does not exist: " + File("missing.hdr")}},
        {File("narrow.hdr"), {"[IBL] Not an equirectangular image: " + File("narrow.hdr"), failed(File("narrow.hdr"))}},
        {File("rgba.png"), {"[IBL] Could not decode image: " + File("rgba.png"), failed(File("rgba.png"))}},
        {File("grey.png"), {"[IBL] Could not decode image: " + File("grey.png"), failed(File("grey.png"))}},
        {File("text.hdr"), {"[IBL] Could not decode image: " + File("text.hdr"), failed(File("text.hdr"))}},
        {File("headeronly.hdr"), {"[IBL] Could not decode image: " + File("headeronly.hdr"), failed(File("headeronly.hdr"))}},
        {File("cut.hdr"), {"[IBL] Could not decode image: " + File("cut.hdr"), failed(File("cut.hdr"))}},
        {eight, {failed(eight)}},
        {badLine, {failed(badLine)}},
        {noSkybox, {"[IBL] The face px.rgb32f does not exist", failed(noSkybox)}},
        {noBase, {"[IBL] The face m0_py.rgb32f does not exist", failed(noBase)}},
        {oblong, {"[IBL] Cubemap face width != height", failed(oblong)}},
        {rgbFaces, {"[IBL] Could not decode face m0_pz.rgb32f", failed(rgbFaces)}},
        {truncated, {failed(truncated)}},
        {bare, {failed(bare)}},
    };
    for (const Case& c : cases) {
        vokra::test::LogCapture sink;
        EXPECT_EQ(manager->LoadIbl(c.path), nullptr) << c.path;
        EXPECT_EQ(ErrorsOf(sink), c.errors) << c.path;
    }
    // Failed loads must leave no entry behind, or a later load of the same path would find it.
    int count = 0;
    manager->ForEachResource([&](vokra_renderer::Resource*, const vokra::Path&) { ++count; });
    EXPECT_EQ(count, 0);
}

// A pair made by Filament's own cmgen (mip levels of packed floats, harmonics as metadata)
// passes the check that refuses malformed files.
TEST_F(IblLoadTest, APairMadeByCmgenLoads) {
    vokra::test::WriteEquirectHdr(File("env.hdr"), 64, 32, 2, 0.5f);
    // Needs cmgen on the search path and a POSIX shell. The single quotes keep a path with spaces
    // in one piece.
    const std::string command = "cmgen --format=ktx --size=16 -x '" + File("cmgen") + "' '" + File("env.hdr") + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    IBL* ibl = manager->LoadIbl(File("cmgen"));
    ASSERT_NE(ibl, nullptr);
    EXPECT_TRUE(ibl->HasSphericalHarmonics());
    EXPECT_GT(ibl->GetSphericalHarmonics()[0].x, 0.0f);
}

// Filament's KTX reader walks each key/value entry by its own size and the upload reads what
// width, height and format say: a file whose sizes disagree is refused before either runs.
TEST_F(IblLoadTest, KtxFilesWhoseSizesDisagreeAreRefused) {
    const std::vector<uint8_t> good = vokra::test::MakeKtxCube(4, kKtxHarmonics);
    // Overwrites four bytes in place, through memcpy because the byte buffer promises no alignment
    // for a 32-bit word.
    const auto word = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
    // The word at byte 60 is the length of the key/value block, which starts at 64. The size of
    // the first image therefore stands at 64 + keyValueBytes.
    uint32_t keyValueBytes = 0;
    std::memcpy(&keyValueBytes, good.data() + 60, 4);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    // The good file has one level of 4 x 4 texels at 4 bytes, so 64 bytes a face. That makes an
    // image size of 16 too small, 1024 squared ask for 4 MiB a face, and 10 levels too many where
    // 4, 2, 1 allow three. Filling the first entry with 'x' from byte 68 on leaves its key without
    // a terminating zero.
    const Case cases[] = {
        {"entry past its block", [&](std::vector<uint8_t>& b) { word(b, 64, 0x7ffffff0u); }},
        {"entry without a key end", [&](std::vector<uint8_t>& b) { std::fill(b.begin() + 68, b.begin() + 64 + keyValueBytes, 'x'); }},
        {"faces of 1024 squared", [&](std::vector<uint8_t>& b) { word(b, 36, 1024); word(b, 40, 1024); }},
        {"image smaller than its texels", [&](std::vector<uint8_t>& b) { word(b, 64 + keyValueBytes, 16); }},
        {"more levels than its size has", [&](std::vector<uint8_t>& b) { word(b, 56, 10); }},
        {"unknown pixel type", [&](std::vector<uint8_t>& b) { word(b, 16, 0x1234); }},
        {"oblong cube map", [&](std::vector<uint8_t>& b) { word(b, 40, 2); }},
    };
    for (const Case& c : cases) {
        const std::string dir = MakeDir("pair");
        WriteKtxPair(dir + "/pair", kKtxHarmonics);
        std::vector<uint8_t> bad = good;
        c.change(bad);
        vokra::test::WriteBytes(dir + "/pair_ibl.ktx", bad);
        EXPECT_EQ(manager->LoadIbl(dir), nullptr) << c.name;
        // The next case uses the same folder name, so nothing of this one may remain.
        std::filesystem::remove_all(dir);
    }
    // The unchanged pair loads from the very path refused before, which shows that the changed
    // words caused the refusals and that a failure does not stick to a path.
    const std::string dir = MakeDir("pair");
    WriteKtxPair(dir + "/pair", kKtxHarmonics);
    EXPECT_NE(manager->LoadIbl(dir), nullptr);
}

TEST_F(IblLoadTest, TheSamePathInAnotherCaseIsTheSameLight) {
    const std::string studio = MakeDir("studio");
    WriteKtxPair(studio + "/studio", kKtxHarmonics);
    IBL* first = manager->LoadIbl(studio);
    ASSERT_NE(first, nullptr);
    // The channel switch outlives the test, so it is turned off again before the first ASSERT
    // after it, which could leave the test early.
    vokra::SetLogChannelEnabled(vokra::LogChannel::Verbose, true);
    vokra::test::LogCapture sink;
    // No folder of this spelling was made. The manager must find the loaded light by comparing
    // paths without regard to case, and returns the same pointer.
    EXPECT_EQ(manager->LoadIbl(File("STUDIO")), first);
    vokra::SetLogChannelEnabled(vokra::LogChannel::Verbose, false);
    EXPECT_TRUE(ErrorsOf(sink).empty());
    ASSERT_FALSE(sink.Records().empty());
    EXPECT_EQ(sink.Records().front().channel, vokra::LogChannel::Verbose);
    EXPECT_EQ(sink.Records().front().message, "Resource is already loaded from path: " + File("STUDIO") + "\n");
}

TEST_F(IblLoadTest, APathHoldingAModelIsNoLight) {
    const std::string glb = File("model.glb");
    vokra::test::WriteBytes(glb, vokra::test::MakeTriangleGlb(1, 0, 0, false));
    // The model takes the path first. LoadIbl then finds a resource of another kind there and must
    // return null with a message instead of handing it out as a light.
    ASSERT_NE(manager->LoadGltf(glb, false), nullptr);
    vokra::test::LogCapture sink;
    EXPECT_EQ(manager->LoadIbl(glb), nullptr);
    EXPECT_EQ(ErrorsOf(sink), std::vector<std::string>{"Failed to cast resource to IBL: " + glb});
}

}  // namespace
