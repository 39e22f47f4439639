/*
 * Destroys either a whole instance entity, its Filament components before the entity itself, or
 * just its renderable, leaving the entity alive for further use.
 */
#include "vokra_renderer/instance_links.h"

#include <filament/Engine.h>
#include <filament/RenderableManager.h>
#include <utils/EntityManager.h>

namespace vokra_renderer::detail {

void DestroyInstanceEntity(filament::Engine& engine, utils::Entity entity) {
    engine.destroy(entity);
    utils::EntityManager::get().destroy(entity);
}

void DestroyInstanceRenderable(filament::Engine& engine, utils::Entity entity) {
    engine.getRenderableManager().destroy(entity);
}

}  // namespace vokra_renderer::detail
