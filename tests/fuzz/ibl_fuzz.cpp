// Image-based-lighting files through the renderer's loaders on Filament's no-op backend. The
// first byte chooses what the rest is: a KTX 1 pair (both files the same bytes), the faces of a
// cube-map folder (every face file the same bytes, beside a good "sh.txt"), or a Radiance HDR
// image. An HDR that the check lets through is decoded by stb_image as LoadFromEquirect decodes
// it, without the prefiltering that needs a real device.
#include <filament/Engine.h>
#include <stb/stb_image.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/noop_renderer.h"
#include "fuzz/quiet_log.h"
#include "ibl_file_check.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/resource_manager.h"

namespace {

const bool s_quiet = vokra::fuzz::SilenceLog();

using Renderer = vokra::fuzz::NoopRenderer;

void Write(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    vokra::Error error;
    vokra::WriteFile(file, vokra::Span<const char>(reinterpret_cast<const char*>(data), size), error);
}

void LoadFolder(Renderer& renderer, const std::filesystem::path& folder) {
    renderer.manager->LoadIbl(folder.string());
    renderer.manager->UnloadResource(folder.string());
    renderer.engine->flushAndWait();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Renderer renderer("fuzz_ibl");
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    const std::filesystem::path folder = renderer.folder.GetPath() / "light";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (mode == 0) {
        Write(folder / "light_ibl.ktx", data, size);
        Write(folder / "light_skybox.ktx", data, size);
        LoadFolder(renderer, folder);
    } else if (mode == 1) {
        static const char kHarmonics[] = "(1,2,3)\n(1,2,3)\n(1,2,3)\n(1,2,3)\n(1,2,3)\n(1,2,3)\n(1,2,3)\n(1,2,3)\n(1,2,3)\n";
        Write(folder / "sh.txt", reinterpret_cast<const uint8_t*>(kHarmonics), sizeof(kHarmonics) - 1);
        for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
            Write(folder / (std::string("m0_") + face + ".rgb32f"), data, size);
            Write(folder / (std::string(face) + ".rgb32f"), data, size);
        }
        LoadFolder(renderer, folder);
    } else if (size <= size_t(INT32_MAX) && vokra_renderer::detail::RadianceDataFits(data, size)) {
        int width = 0, height = 0, channels = 0;
        float* pixels = stbi_loadf_from_memory(data, static_cast<int>(size), &width, &height, &channels, 3);
        stbi_image_free(pixels);
    }
    return 0;
}
