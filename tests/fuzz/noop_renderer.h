#pragma once

#include <filament/Engine.h>

#include <memory>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/resource_manager.h"

namespace vokra::fuzz {

// A resource manager on Filament's no-op engine, with a temporary folder for the files a run
// writes: the loads go through the renderer's whole path without a GL context.
struct NoopRenderer {
    explicit NoopRenderer(const char* label) : engine(filament::Engine::create(filament::Engine::Backend::NOOP)) {
        folder = vokra::CreateTempDirectory(label, vokra::ErrorAssert().Get());
        manager = vokra_renderer::ResourceManager::Create(engine, nullptr);
    }
    ~NoopRenderer() {
        manager.reset();
        filament::Engine::destroy(&engine);
    }
    filament::Engine* engine;
    vokra::TempDirCleanup folder;
    std::unique_ptr<vokra_renderer::ResourceManager> manager;
};

}  // namespace vokra::fuzz
