// COLLADA text through the renderer's COLLADA loading on Filament's no-op backend:
// ResourceManager::LoadCollada reads it with the budget a file of this size gets, holds the whole
// load to it, writes what it read as GLB (whose writer checks that every section's arrays agree
// with its flags) and hands that to gltfio, which must take whatever the reader let through.
#include <filament/Engine.h>

#include <cstddef>
#include <cstdint>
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
    static Renderer renderer("fuzz_collada");
    const std::filesystem::path file = renderer.folder.GetPath() / "model.dae";
    vokra::Error error;
    vokra::WriteFile(file, vokra::Span<const char>(reinterpret_cast<const char*>(data), size), error);
    if (!error.IsOK()) return 0;
    renderer.manager->LoadCollada(file.string());
    renderer.manager->UnloadResource(file.string());
    renderer.engine->flushAndWait();
    return 0;
}
