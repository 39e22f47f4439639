#pragma once

#include <utils/Entity.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "vokra_core/utils/span.h"
#include "vokra_renderer/scene_object.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {

// A source's record of its live instances. An instance draws the source's buffers and points at
// it without owning it, and the two may be destroyed in any order: when the source goes first it
// detaches every live instance (Instance::DetachFromSource), which then draws nothing and no
// longer touches the source.
template <typename Instance>
class InstanceLinks {
public:
    InstanceLinks() = default;
    InstanceLinks(const InstanceLinks&) = delete;
    InstanceLinks& operator=(const InstanceLinks&) = delete;
    ~InstanceLinks() { DetachAll(); }

    void Add(Instance* instance) { _live.push_back(instance); }
    void Remove(Instance* instance) { _live.erase(std::remove(_live.begin(), _live.end(), instance), _live.end()); }
    int32_t Count() const { return static_cast<int32_t>(_live.size()); }
    const std::vector<Instance*>& Live() const { return _live; }

    // Called first thing by the source's destructor, while its buffers still exist.
    void DetachAll() {
        for (Instance* instance : std::exchange(_live, {})) instance->DetachFromSource();
    }

private:
    std::vector<Instance*> _live;
};

namespace detail {
// Out of line, so that this header needs none of the engine's.
void DestroyInstanceEntity(filament::Engine& engine, utils::Entity entity);
void DestroyInstanceRenderable(filament::Engine& engine, utils::Entity entity);
}  // namespace detail

// A further renderable of a source's buffers on an entity of its own, made only by the source's
// GetInstance; the source keeps it in its InstanceLinks<SourceInstance<Source>> _instances, which
// it lets this class reach as a friend.
template <typename Source>
class SourceInstance : public SceneObject {
public:
    SourceInstance(filament::Engine* engine, utils::Entity entity, Source* source)
        : SceneObject(engine), _source(source), _entity(entity) {}
    ~SourceInstance() override {
        if (_source != nullptr) _source->_instances.Remove(this);
        detail::DestroyInstanceEntity(*GetEngine(), _entity);
    }

    utils::Entity GetRootEntity() const override { return _entity; }
    vokra::Span<const utils::Entity> GetEntities() const override { return {&_entity, 1}; }
    IInstanceable* GetInstanceable() override { return _source; }
    const PickGeometry* GetPickGeometry() const override {
        return _source != nullptr ? _source->GetPickGeometry() : nullptr;
    }
    // The source is being destroyed: the renderable over its buffers goes with it.
    void DetachFromSource() {
        detail::DestroyInstanceRenderable(*GetEngine(), _entity);
        _source = nullptr;
    }

private:
    Source* _source = nullptr;
    utils::Entity _entity;
};

}  // namespace vokra_renderer
