#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "assets/asset_test_support.h"
#include "support/log_capture.h"
#include "vokra_renderer/collada_reader.h"
#include "vokra_renderer/glb_reader.h"
#include "vokra_renderer/glb_writer.h"
#include "vokra_renderer/obj_io.h"
#include "vokra_renderer/stl_reader.h"

namespace {

// A path to a FIFO that no process has open: every reader and writer refuses it at once instead of
// waiting for a peer, and says so the way it reports a file it cannot open.
TEST(MeshFiles, AFifoWithoutAPeerIsRefusedAtOnce) {
    using vokra_renderer::MeshSection;
    const std::vector<MeshSection> triangle = {vokra::test::TriangleSection()};
    struct Case {
        const char* name;
        std::function<bool(const char*)> refused;
        std::string message;  // the warning, with FIFO for the path; empty: none
    };
    const Case cases[] = {
        {"ReadObjFromFile", [](const char* p) { return vokra_renderer::ReadObjFromFile(p).empty(); },
         "ReadObjFromFile: failed to read 'FIFO': Cannot open file [FIFO]\n\n"},
        {"ReadColladaFromFile", [](const char* p) { return vokra_renderer::ReadColladaFromFile(p).empty(); },
         "ReadColladaFromFile: failed to read 'FIFO'.\n"},
        {"ReadGlbFromFile", [](const char* p) { return vokra_renderer::ReadGlbFromFile(p).empty(); },
         "ReadGlbFromFile: failed to open 'FIFO'.\n"},
        {"ReadStlFromFile", [](const char* p) { return vokra_renderer::ReadStlFromFile(p).empty(); },
         "ReadStlFromFile: failed to read 'FIFO': Failed to open file for reading\n"},
        {"WriteObjToFile", [&](const char* p) { return !vokra_renderer::WriteObjToFile(p, triangle); }, ""},
        {"WriteGlbToFile", [&](const char* p) { return !vokra_renderer::WriteGlbToFile(p, triangle); }, ""},
    };
    vokra::test::AssetTempDir dir;
    const std::string fifo = dir.Path("peerless").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        vokra::test::LogCapture sink;
        std::future<bool> result = std::async(std::launch::async, c.refused, fifo.c_str());
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Give the blocked call its peer, so that the test can end, then fail.
            const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            ::close(peer);
            ADD_FAILURE() << c.name << " waited for a peer";
        }
        EXPECT_TRUE(result.get()) << c.name;
        std::string expected = c.message;
        for (size_t at = expected.find("FIFO"); at != std::string::npos; at = expected.find("FIFO", at + fifo.size())) {
            expected.replace(at, 4, fifo);
        }
        ASSERT_EQ(sink.Records().size(), expected.empty() ? 0u : 1u) << c.name;
        if (!expected.empty()) {
            EXPECT_EQ(sink.Records()[0].message, expected) << c.name;
        }
    }
}

// A material library that is a FIFO: the model is read with default colours instead of the read
// waiting for a writer.
TEST(MeshFiles, AFifoMaterialLibraryIsRefusedAtOnce) {
    vokra::test::AssetTempDir dir;
    ASSERT_EQ(::mkfifo(dir.Path("peerless.mtl").c_str(), 0600), 0);
    const std::string model = dir.Path("model.obj").string();
    vokra::test::WriteText(model, "mtllib peerless.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
    vokra::test::LogCapture sink;
    std::future<size_t> sections = std::async(std::launch::async, [&] {
        return vokra_renderer::ReadObjFromFile(model.c_str()).size();
    });
    if (sections.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int peer = ::open(dir.Path("peerless.mtl").c_str(), O_RDWR | O_NONBLOCK);
        ::close(peer);
        ADD_FAILURE() << "the material library's read waited for a peer";
    }
    EXPECT_EQ(sections.get(), 1u);
    const auto records = sink.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].message.find("Material file [ peerless.mtl ] not found"), std::string::npos)
        << records[0].message;
}

}  // namespace
