#include "viewport/scene_sync.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "vazoreva/type_builders.h"
#include "vokra_renderer/mesh_section.h"

namespace vokra::dbg {
namespace {

using SceneData = DebugClientState::SceneData;
using MeshView = DebugClientState::MeshView;

std::string LowerCaseTypeName(ActorType type) {
    const auto& info = VAzoreva::VAzorevaTypeTraits<ActorType>::GetTypeInfo();
    std::string name = VAzoreva::detail::EnumToStringImpl(info, static_cast<uint64_t>(static_cast<int64_t>(type)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string ToString(const DynamicString& text) { return std::string(text.data(), text.size()); }

MeshView MeshViewOf(const SceneData& data, size_t actorIndex) {
    return actorIndex < data.meshes.size() ? data.meshes[actorIndex] : MeshView();
}

bool HasMesh(const MeshView& view) { return view.coordinates.size != 0 && view.connectivity.size != 0; }

// The name under the parent's: "robot/arm" under "robot" is "arm"; an empty result takes the
// actor's type.
std::string MakeDisplayName(ActorHandle handle, const ActorEntry& entry, const ScenePanelState& state) {
    std::string display = entry.name;
    if (const ActorEntry* parent = FindParent(state, handle, entry)) {
        const std::string prefix = parent->name + "/";
        if (display.compare(0, prefix.size(), prefix) == 0) display.erase(0, prefix.size());
    }
    if (!display.empty()) return display;
    const std::string typeName = LowerCaseTypeName(entry.type);
    return "unnamed_" + (typeName.empty() ? std::string("actor") : typeName);
}

// Steps 2-4: the table follows the actors of the data; returns nothing, marks what is new.
void UpdateEntries(const SceneData& data, ScenePanelState& state) {
    for (auto& [handle, entry] : state.actors) entry.seen = false;
    DynamicArray<ActorHandle> added;
    for (size_t i = 0; i < data.actors.size(); ++i) {
        const protocol::ActorSyncData& actor = data.actors[i];
        auto [found, inserted] = state.actors.try_emplace(actor.handle);
        ActorEntry& entry = found->second;
        entry.seen = true;
        entry.hasMesh = HasMesh(MeshViewOf(data, i));
        if (!inserted) continue;
        entry.parent = actor.parent;
        entry.type = actor.type;
        entry.name = ToString(actor.name);
        state.treeDirty = true;
        added.push_back(actor.handle);
    }
    for (const ActorHandle& handle : added) {
        ActorEntry& entry = state.actors.at(handle);
        entry.displayName = MakeDisplayName(handle, entry, state);
    }
}

// A child's mesh is hidden while its parent shows one, unless the user pinned it. An actor in a
// parent cycle is nobody's child.
void UpdateAutomaticVisibility(ScenePanelState& state, SceneSyncTarget& target) {
    for (auto& [handle, entry] : state.actors) {
        if (entry.visibilityPinned) continue;
        const ActorEntry* parent = entry.inParentCycle ? nullptr : FindParent(state, handle, entry);
        const bool wanted = !(parent != nullptr && parent->hasMesh);
        if (wanted == entry.visible) continue;
        entry.visible = wanted;
        if (entry.objectId != 0) target.SetObjectVisible(entry.objectId, wanted);
    }
}

void SyncActorObject(const protocol::ActorSyncData& actor, const MeshView& view, ActorEntry& entry,
                     SceneSyncTarget& target, DynamicArray<float>& normals) {
    if (!entry.hasMesh) {
        if (entry.objectId != 0) target.RemoveObject(entry.objectId);
        entry.objectId = 0;
        return;
    }
    ObjectTransform transform;
    transform.rotation = {actor.rotation[0], actor.rotation[1], actor.rotation[2], actor.rotation[3]};
    transform.position = actor.position;
    const bool rigid = actor.type == ActorType::Rigid;
    const uint64_t vertices = view.coordinates.size / 3;
    if (entry.objectId != 0) {
        if (entry.meshVersion == view.meshVersion && entry.meshKey == view.meshKey && entry.wasRigid == rigid &&
            entry.vertexCount == vertices) {
            if (!rigid && entry.visible) {
                ComputeVertexNormals(view.coordinates, view.connectivity, normals);
                target.UpdateMeshGeometry(entry.objectId, view.coordinates.data, view.coordinates.size, normals.data(),
                                          normals.size());
            }
            target.SetObjectTransform(entry.objectId, transform);
            return;
        }
        target.RemoveObject(entry.objectId);
        entry.objectId = 0;
    }
    const Rgba8 color = ComputeActorColor(static_cast<int32_t>(static_cast<uint32_t>(actor.handle.value)));
    const Span<const int32_t> indices = view.connectivity;
    int32_t id = 0;
    if (rigid) {
        // The client's arrays are kept, not copied: the layout is built from them after its lock.
        id = target.AddMesh(view.coordinates.data, view.coordinates.size, nullptr, 0, transform, indices, color,
                            !actor.isStatic, false, view.meshKey, {view.coordinatesOwner, view.connectivityOwner, nullptr});
    } else {
        // The client's arrays and normals of the object's own are kept, not copied, and uploaded
        // as they are: a mesh that deforms every reply is copied only into the client's cache.
        auto ownNormals = std::make_shared<DynamicArray<float>>();
        ComputeVertexNormals(view.coordinates, view.connectivity, *ownNormals);
        id = target.AddMesh(view.coordinates.data, view.coordinates.size, ownNormals->data(), ownNormals->size(),
                            transform, indices, color, !actor.isStatic, true, 0,
                            {view.coordinatesOwner, view.connectivityOwner, ownNormals});
    }
    target.SetObjectVisible(id, entry.visible);
    entry.objectId = id;
    entry.vertexCount = vertices;
    entry.meshVersion = view.meshVersion;
    entry.meshKey = view.meshKey;
    entry.wasRigid = rigid;
}

void RemoveUnseen(ScenePanelState& state, SceneSyncTarget& target) {
    for (auto it = state.actors.begin(); it != state.actors.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        if (it->second.objectId != 0) target.RemoveObject(it->second.objectId);
        it = state.actors.erase(it);
        state.treeDirty = true;
    }
}

}  // namespace

const ActorEntry* FindParent(const ScenePanelState& state, ActorHandle handle, const ActorEntry& entry) {
    if (handle.value == 0 || entry.parent.value == 0) return nullptr;
    const auto parent = state.actors.find(entry.parent);
    return parent != state.actors.end() ? &parent->second : nullptr;
}

// One walk up from every actor, each actor visited once.
void MarkParentCycles(ScenePanelState& state) {
    enum class Mark { OnPath, Done };
    std::unordered_map<ActorHandle, Mark, HandleHash> marks;
    DynamicArray<ActorHandle> path;
    for (auto& [handle, entry] : state.actors) entry.inParentCycle = false;
    for (const auto& [start, startEntry] : state.actors) {
        path.clear();
        ActorHandle at = start;
        auto entry = state.actors.find(at);
        while (entry != state.actors.end() && marks.count(at) == 0) {
            marks[at] = Mark::OnPath;
            path.push_back(at);
            const bool hasParent = FindParent(state, at, entry->second) != nullptr;
            at = entry->second.parent;
            entry = hasParent ? state.actors.find(at) : state.actors.end();
        }
        // Back at an actor of this walk: the path from it on is a cycle.
        if (entry != state.actors.end() && marks[at] == Mark::OnPath) {
            bool cycle = false;
            for (const ActorHandle handle : path) {
                cycle = cycle || handle == at;
                if (cycle) state.actors.at(handle).inParentCycle = true;
            }
        }
        for (const ActorHandle handle : path) marks[handle] = Mark::Done;
    }
}

void SyncSceneData(const SceneData& data, bool showDebugDraw, ScenePanelState& state, SceneSyncTarget& target) {
    if (state.hasDataVersion && data.version == state.dataVersion) return;
    state.dataVersion = data.version;
    state.hasDataVersion = true;

    UpdateEntries(data, state);
    // The actors that left go before visibility is decided: the children of a parent that left
    // are roots in this very version, and a paused simulation may send no other to show them.
    RemoveUnseen(state, target);
    // Parents are kept from an actor's first reply: the cycles change only with the table.
    if (state.treeDirty) MarkParentCycles(state);
    UpdateAutomaticVisibility(state, target);
    DynamicArray<float> normals;
    for (size_t i = 0; i < data.actors.size(); ++i) {
        const protocol::ActorSyncData& actor = data.actors[i];
        SyncActorObject(actor, MeshViewOf(data, i), state.actors.at(actor.handle), target, normals);
    }
    if (state.selectedActor.value != 0 && state.actors.count(state.selectedActor) == 0) state.selectedActor = {};

    if (showDebugDraw) target.SetDebugDraw(data.debugDraw);
}

Rgba8 ComputeActorColor(int32_t index) {
    const float hue = std::fmod(static_cast<float>(index) * 137.5f, 360.0f);
    const float c = 0.55999994f;
    const float m = 0.32000005f;
    const float x = c * (1.0f - std::abs(std::fmod(hue / 60.0f, 2.0f) - 1.0f));
    float r = c, g = 0.0f, b = x;
    if (hue < 60.0f) {
        r = c, g = x, b = 0.0f;
    } else if (hue < 120.0f) {
        r = x, g = c, b = 0.0f;
    } else if (hue < 180.0f) {
        r = 0.0f, g = c, b = x;
    } else if (hue < 240.0f) {
        r = 0.0f, g = x, b = c;
    } else if (hue < 300.0f) {
        r = x, g = 0.0f, b = c;
    }
    // A negative hue makes the second component negative; going through a signed integer keeps
    // its low byte well defined, where a negative float converted to a byte would not be.
    const auto byteOf = [m](float component) {
        return static_cast<uint8_t>(static_cast<int32_t>((component + m) * 255.0f) & 0xFF);
    };
    return MakeRgba8(byteOf(r), byteOf(g), byteOf(b), 255);
}

void ComputeVertexNormals(Span<const float> positions, Span<const int32_t> connectivity, DynamicArray<float>& out) {
    out.resize(0);
    out.resize(positions.size);
    // The peer's units may be tiny: a sum is made unit down to 1e-20.
    vokra_renderer::ComputeVertexNormalsAreaWeighted(positions, connectivity, out, 1e-20f);
}

}  // namespace vokra::dbg
