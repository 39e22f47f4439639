// A client of the shared library that links nothing but it (and the Filament interface it
// exports), as another program would: gltfio's copy of stb_image, which cannot decode Radiance
// HDR, is also in the process, and the library's image calls must still reach libstb. Decodes a
// valid .hdr of 64 x 30 pixels through the library: decoded, it is refused as no equirectangular
// image (no prefiltering, so no GL needed); not decoded, as an image that could not be decoded.
// Exits 0 when the first happened.

#include <filament/Engine.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/ibl.h"

namespace {

// Radiance RGBE, flat scan lines (stb reads a line that does not start 2, 2 as flat pixels).
bool WriteRadiance(const std::string& file, int width, int height) {
    std::ofstream out(file, std::ios::binary);
    out << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << height << " +X " << width << "\n";
    const std::vector<char> pixel = {char(128), char(64), char(32), char(129)};
    for (int i = 0; i < width * height; ++i) out.write(pixel.data(), std::streamsize(pixel.size()));
    return bool(out);
}

}  // namespace

int main() {
    char folder[] = "/tmp/vokra_hdr_client_XXXXXX";
    if (mkdtemp(folder) == nullptr) return 2;
    const std::string file = std::string(folder) + "/narrow.hdr";
    if (!WriteRadiance(file, 64, 30)) return 2;

    std::vector<std::string> errors;
    vokra::SetLogCallback([&](vokra::LogChannel channel, const char* message, const char*, int) {
        if (channel == vokra::LogChannel::Error) errors.emplace_back(message);
    });
    filament::Engine* engine = filament::Engine::create(filament::Engine::Backend::NOOP);
    bool loaded = false;
    {
        vokra_renderer::IBL ibl(engine, "narrow", file);
        loaded = ibl.LoadFromEquirect(file);
    }
    filament::Engine::destroy(&engine);
    vokra::SetLogCallback({});
    std::remove(file.c_str());
    rmdir(folder);

    const std::string expected = "[IBL] Not an equirectangular image: " + file;
    const bool decoded = !loaded && errors.size() == 1 && errors[0].rfind(expected, 0) == 0;
    if (!decoded) {
        std::printf("expected only \"%s\", got %zu error(s)%s\n", expected.c_str(), errors.size(), loaded ? ", and a light" : "");
        for (const std::string& e : errors) std::printf("  %s", e.c_str());
        return 1;
    }
    std::printf("the .hdr was decoded\n");
    return 0;
}
