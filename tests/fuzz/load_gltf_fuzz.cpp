// glTF bytes (GLB or JSON text) through the renderer's own glTF loading, on Filament's no-op
// backend: ResourceManager::LoadGltf checks them and hands what it accepts to gltfio. The bytes
// are written to a file of their own in a fresh folder, so URIs find nothing but the file itself.
#include <filament/Engine.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/noop_renderer.h"
#include "fuzz/quiet_log.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/resource_manager.h"

namespace {

const bool s_quiet = vokra::fuzz::SilenceLog();

using Renderer = vokra::fuzz::NoopRenderer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Renderer renderer("fuzz_gltf");
    const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    const std::filesystem::path file = renderer.folder.GetPath() / (binary ? "model.glb" : "model.gltf");
    vokra::Error error;
    vokra::WriteFile(file, vokra::Span<const char>(reinterpret_cast<const char*>(data), size), error);
    if (!error.IsOK()) return 0;
    renderer.manager->LoadGltf(file.string(), false);
    renderer.manager->UnloadResource(file.string());
    return 0;
}
