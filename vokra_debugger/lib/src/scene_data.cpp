#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vokra_core/utils/spare_room.h"
#include "vokra_core/utils/vertex_indices.h"
#include "vokra_debugger/debug_client_state.h"

namespace vokra::dbg {
namespace {

using State = DebugClientState;

constexpr size_t kFloatsPerVertex = 3;
constexpr size_t kIndicesPerTriangle = 3;

template <typename T>
bool ElementsEqual(const T* a, size_t aSize, const T* b, size_t bSize) {
    return aSize == bSize && std::equal(a, a + aSize, b);
}

// A half-open element range of a reply; first >= end carries nothing.
struct Range {
    int64_t first;
    int64_t end;

    explicit Range(const NdArray<int32_t, 2>& pair) : first(pair[0]), end(pair[1]) {}
    bool HasData() const { return first < end; }
    size_t Count() const { return static_cast<size_t>(end - first); }
};

template <typename T>
using CachedArray = State::CachedArray<T>;

template <typename T>
size_t SizeOf(const std::shared_ptr<CachedArray<T>>& array) {
    return array == nullptr ? 0 : array->values.size();
}

// The array to write an actor's new data into: its own when it is neither lent nor shared (its
// pages are warm), else a new one, so that a reader keeping the old one past the lock keeps
// reading what it took. A reader lets go on another thread; the acquire pairs with the release
// of its lease, ordering its last reads before the writes that follow here.
template <typename T>
DynamicArray<T>& Writable(std::shared_ptr<CachedArray<T>>& array) {
    if (array != nullptr && !array->shared && array->lent.load(std::memory_order_acquire) == 0) return array->values;
    array = std::make_shared<CachedArray<T>>();
    return array->values;
}

template <typename T>
void Empty(std::shared_ptr<CachedArray<T>>& array) {
    if (array != nullptr) Writable(array).clear();
}

// A view owner's hold on a cached array: the array counts as lent while any copy of the owner
// is alive, wherever it went.
template <typename T>
class Lease {
public:
    explicit Lease(std::shared_ptr<CachedArray<T>> array) : _array(std::move(array)) {
        _array->lent.fetch_add(1, std::memory_order_relaxed);
    }
    ~Lease() { _array->lent.fetch_sub(1, std::memory_order_release); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    const DynamicArray<T>* Values() const { return &_array->values; }

private:
    std::shared_ptr<CachedArray<T>> _array;
};

template <typename T>
std::shared_ptr<const DynamicArray<T>> Lend(const std::shared_ptr<CachedArray<T>>& array) {
    const auto lease = std::make_shared<const Lease<T>>(array);
    return {lease, lease->Values()};
}

// Connectivity of one actor copied out of the reply and checked, for the merge to take over.
struct StagedIndices {
    size_t actor;
    DynamicArray<int32_t> indices;
};

// Where a checked reply's connectivity goes before the merge: the merge takes it over instead of
// copying, so the indices are read once; the storage comes from spare, warm from earlier replies.
struct IndexStaging {
    DynamicArray<DynamicArray<int32_t>>& spare;
    DynamicArray<StagedIndices> staged;

    DynamicArray<int32_t>& Take(size_t actor) {
        StagedIndices& entry = staged.emplace_back();
        entry.actor = actor;
        if (!spare.empty()) {
            entry.indices = std::move(spare.back());
            spare.pop_back();
        }
        return entry.indices;
    }
    // A refused reply hands every taken block back. After a merge the blocks are the ones the
    // cache let go of, and only those are kept: as many as the last reply needed, and only
    // those that hold storage (an actor new to the cache gives back an empty one).
    void GiveBack(bool merged) {
        if (merged) {
            spare.clear();
            ReleaseSpareRoom(spare, staged.size());
        }
        for (StagedIndices& entry : staged) {
            if (entry.indices.capacity() > 0) spare.push_back(std::move(entry.indices));
        }
        staged.clear();
    }
};

// Whether the indices lie below vertexCount; with staging they are copied there as they are read.
bool CheckIndices(Span<const int32_t> indices, size_t vertexCount, size_t actor, IndexStaging* staging) {
    if (staging == nullptr) return IndicesInside(indices, vertexCount);
    DynamicArray<int32_t>& out = staging->Take(actor);
    // Overwritten whole by the copy: no zero fill first.
    out.resize_for_overwrite(indices.size);
    return CopyIndicesInside(indices, vertexCount, out.data());
}

// Actors of one reply whose ranges are the same carry the same data: it is checked and copied
// once, and they share a key.
struct RangeKey {
    int64_t coordinatesFirst, coordinatesEnd, connectivityFirst, connectivityEnd;
    bool operator==(const RangeKey&) const = default;
};
struct RangeKeyHash {
    size_t operator()(const RangeKey& k) const {
        uint64_t h = static_cast<uint64_t>(k.coordinatesFirst) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(k.coordinatesEnd) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(k.connectivityFirst) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(k.connectivityEnd) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

RangeKey KeyOf(const Range& coordinates, const Range& connectivity) {
    return {coordinates.first, coordinates.end, connectivity.first, connectivity.end};
}

void CheckActorMesh(const protocol::MeshSyncRanges& ranges, const protocol::MeshSyncData& mesh,
                    const State::CachedMesh* cached, uint64_t meshVersion, size_t actor, IndexStaging* staging,
                    Error& error) {
    const Range coordinates(ranges.coordinatesRange);
    const Range connectivity(ranges.connectivityRange);
    if (coordinates.HasData()) {
        if (coordinates.first < 0 || static_cast<uint64_t>(coordinates.end) > mesh.coordinates.size()) {
            VOKRA_SET_ERROR(error, "mesh coordinates range outside the received coordinates");
            return;
        }
        if (coordinates.Count() % kFloatsPerVertex != 0) {
            VOKRA_SET_ERROR(error, "mesh coordinates range holds a partial vertex");
            return;
        }
    }
    if (connectivity.HasData()) {
        if (connectivity.first < 0 || static_cast<uint64_t>(connectivity.end) > mesh.connectivity.size()) {
            VOKRA_SET_ERROR(error, "mesh connectivity range outside the received connectivity");
            return;
        }
        if (connectivity.Count() % kIndicesPerTriangle != 0) {
            VOKRA_SET_ERROR(error, "mesh connectivity range holds a partial triangle");
            return;
        }
    }
    // A mesh that this reply leaves as it was was checked when it was stored.
    if (!coordinates.HasData() && !connectivity.HasData()) return;

    const bool keepsCache = cached != nullptr && cached->meshVersion == meshVersion;
    const size_t floatCount =
        coordinates.HasData() ? coordinates.Count() : (keepsCache ? SizeOf(cached->coordinates) : 0);
    Span<const int32_t> indices;
    if (connectivity.HasData()) {
        indices = {mesh.connectivity.data() + connectivity.first, connectivity.Count()};
    } else if (keepsCache && cached->connectivity != nullptr) {
        indices = cached->connectivity->values;
    }
    // Without vertices the actor shows no mesh, so nothing indexes with these yet; a copy is
    // still staged, since the merge stores the received indices all the same.
    const size_t vertexCount = floatCount / kFloatsPerVertex;
    IndexStaging* const copyTo = connectivity.HasData() ? staging : nullptr;
    if (vertexCount == 0 && copyTo == nullptr) return;
    const bool inside = CheckIndices(indices, vertexCount, actor, copyTo);
    if (vertexCount > 0 && !inside) VOKRA_SET_ERROR(error, "triangle index outside the actor's vertices");
}

void CheckMeshes(const protocol::SceneSyncReply& reply, const State::MeshCache& cache, IndexStaging* staging,
                 Error& error) {
    const DynamicArray<protocol::ActorSyncData>& actors = *reply.actors;
    const DynamicArray<protocol::MeshSyncRanges>& ranges = *reply.actorMeshRanges;
    if (ranges.size() < actors.size()) {
        VOKRA_SET_ERROR(error, "fewer mesh ranges than actors");
        return;
    }
    // Two actors with one handle would share one cache entry, and the second replacement
    // would move what the first one's view points at.
    DynamicArray<uint64_t> handles;
    handles.reserve(actors.size());
    for (const protocol::ActorSyncData& actor : actors) handles.push_back(actor.handle.value);
    // Servers tend to list actors in creation order, which is often handle order already.
    if (!std::is_sorted(handles.begin(), handles.end())) std::sort(handles.begin(), handles.end());
    if (std::adjacent_find(handles.begin(), handles.end()) != handles.end()) {
        VOKRA_SET_ERROR(error, "two actors with one handle");
        return;
    }
    // With both ranges given, the cache plays no part: the same ranges pass or fail alike.
    std::unordered_set<RangeKey, RangeKeyHash> checked;
    for (size_t k = 0; k < actors.size() && error.IsOK(); ++k) {
        const Range coordinates(ranges[k].coordinatesRange);
        const Range connectivity(ranges[k].connectivityRange);
        if (coordinates.HasData() && connectivity.HasData() && !checked.insert(KeyOf(coordinates, connectivity)).second) {
            continue;
        }
        const auto found = cache.find(actors[k].handle);
        const State::CachedMesh* cached = found == cache.end() ? nullptr : &found->second;
        CheckActorMesh(ranges[k], *reply.meshData, cached, reply.meshVersionCounter, k, staging, error);
    }
}

bool MergesMeshes(const protocol::SceneSyncReply& reply, const State::SyncSettings& settings) {
    return settings.syncActors && reply.actors.has_value() && settings.syncMeshes && reply.meshData.has_value() &&
           reply.actorMeshRanges.has_value();
}

// Keys are handed out process-wide, so that no two scenes or connections ever share one.
std::atomic<uint64_t> s_lastMeshKey{0};

uint64_t NewMeshKey() { return s_lastMeshKey.fetch_add(1, std::memory_order_relaxed) + 1; }

template <typename T>
void AssignElements(DynamicArray<T>& out, const DynamicArray<T>& source, const Range& range) {
    // Copied straight in: no zero fill of the storage first.
    out.clear();
    out.reserve(range.Count());
    out.append(source.data() + range.first, range.Count());
}

}  // namespace

bool operator==(const State::MeshView& a, const State::MeshView& b) {
    return ElementsEqual(a.coordinates.data, a.coordinates.size, b.coordinates.data, b.coordinates.size) &&
           ElementsEqual(a.connectivity.data, a.connectivity.size, b.connectivity.data, b.connectivity.size) &&
           a.meshVersion == b.meshVersion;
}

bool operator==(const State::SceneData& a, const State::SceneData& b) {
    return a.scene == b.scene && a.version == b.version && a.actors == b.actors && a.meshes == b.meshes &&
           a.debugDraw == b.debugDraw;
}

namespace {

void CheckReply(const protocol::SceneSyncReply& reply, const State::SyncSettings& settings,
                const State::MeshCache& cache, IndexStaging* staging, Error& error) {
    if (!error.IsOK()) return;
    if (MergesMeshes(reply, settings)) CheckMeshes(reply, cache, staging, error);
    if (settings.syncDebugDraw && reply.debugDraw.has_value()) protocol::CheckDebugDraw(*reply.debugDraw, error);
}

// What the first actor of some ranges took from the reply, and its view, which the actors of
// the same ranges after it get as well.
struct RangeData {
    uint64_t key = 0;
    std::shared_ptr<CachedArray<float>> coordinates;
    std::shared_ptr<CachedArray<int32_t>> connectivity;
    size_t view = 0;
};

void AddView(const State::CachedMesh& entry, DynamicArray<State::MeshView>& meshes) {
    State::MeshView& view = meshes.emplace_back();
    if (SizeOf(entry.coordinates) == 0 || SizeOf(entry.connectivity) == 0) return;
    view.coordinates = entry.coordinates->values;
    view.connectivity = entry.connectivity->values;
    view.meshVersion = entry.meshVersion;
    view.meshKey = entry.meshKey;
    view.coordinatesOwner = Lend(entry.coordinates);
    view.connectivityOwner = Lend(entry.connectivity);
}

// The view the last merge made of the entry's data, if it is still there to take.
State::MeshView* LastView(const State::CachedMesh& entry, DynamicArray<State::MeshView>& previous) {
    if (entry.view >= previous.size() || entry.meshKey == 0) return nullptr;
    State::MeshView& view = previous[entry.view];
    return view.meshKey == entry.meshKey ? &view : nullptr;
}

// The views of the last merge stay in previous until this one is done: an actor whose data stays
// as it was takes its view over, owners and all, so a reply that changes few meshes lends out no
// new ones. An actor that gets new data lets go of its old view first, so that the view does not
// keep its arrays from being written in place. previous comes back empty, with its storage kept
// for the next merge's views.
void MergeMeshes(const protocol::SceneSyncReply& reply, State::MeshCache& cache, DynamicArray<State::MeshView>& meshes,
                 DynamicArray<State::MeshView>& previous, IndexStaging* staging) {
    const DynamicArray<protocol::ActorSyncData>& actors = *reply.actors;
    const protocol::MeshSyncData& mesh = *reply.meshData;
    std::swap(meshes, previous);
    meshes.clear();
    // The views of a scene that shrank need not the room the large one took.
    ReleaseSpareRoom(meshes, actors.size());
    meshes.reserve(actors.size());
    for (auto& [handle, entry] : cache) entry.used = false;

    size_t nextStaged = 0;
    std::unordered_map<RangeKey, RangeData, RangeKeyHash> dataOfRanges;
    for (size_t k = 0; k < actors.size(); ++k) {
        const protocol::MeshSyncRanges& ranges = (*reply.actorMeshRanges)[k];
        State::CachedMesh& entry = cache[actors[k].handle];
        entry.used = true;
        const Range coordinates(ranges.coordinatesRange);
        const Range connectivity(ranges.connectivityRange);
        State::MeshView* const last = LastView(entry, previous);
        const bool keeps = entry.meshVersion == reply.meshVersionCounter && !coordinates.HasData() && !connectivity.HasData();
        if (keeps && last != nullptr) {
            entry.view = meshes.size();
            meshes.push_back(std::move(*last));
            continue;
        }
        if (last != nullptr) *last = State::MeshView();
        // A new mesh version invalidates what was cached; an empty range then means no mesh.
        if (entry.meshVersion != reply.meshVersionCounter) {
            Empty(entry.coordinates);
            Empty(entry.connectivity);
            entry.meshVersion = reply.meshVersionCounter;
            entry.meshKey = NewMeshKey();
        }
        RangeData* first = nullptr;
        if (coordinates.HasData() && connectivity.HasData()) {
            const auto [found, isFirst] = dataOfRanges.try_emplace(KeyOf(coordinates, connectivity));
            if (!isFirst) {
                // The ranges of an actor before it: that actor's arrays, shared, and its view.
                // Nothing was staged for it (the check saw these ranges already).
                RangeData& data = found->second;
                entry.meshKey = data.key;
                entry.coordinates = data.coordinates;
                entry.connectivity = data.connectivity;
                data.coordinates->shared = true;
                data.connectivity->shared = true;
                const State::MeshView view = meshes[data.view];
                entry.view = meshes.size();
                meshes.push_back(view);
                continue;
            }
            first = &found->second;
            first->key = NewMeshKey();
            entry.meshKey = first->key;
        } else if (coordinates.HasData() || connectivity.HasData()) {
            // Half of the mesh is new: data of its own.
            entry.meshKey = NewMeshKey();
        }
        if (coordinates.HasData()) AssignElements(Writable(entry.coordinates), mesh.coordinates, coordinates);
        if (connectivity.HasData()) {
            if (staging != nullptr && nextStaged < staging->staged.size() && staging->staged[nextStaged].actor == k) {
                // The replaced storage serves the next reply's copies.
                std::swap(Writable(entry.connectivity), staging->staged[nextStaged++].indices);
            } else {
                AssignElements(Writable(entry.connectivity), mesh.connectivity, connectivity);
            }
        }

        entry.view = meshes.size();
        if (first != nullptr) {
            first->coordinates = entry.coordinates;
            first->connectivity = entry.connectivity;
            first->view = entry.view;
        }
        AddView(entry, meshes);
    }
    std::erase_if(cache, [](const auto& item) { return !item.second.used; });
    ReleaseSpareBuckets(cache);
    previous.clear();
    ReleaseSpareRoom(previous, meshes.size());
    if (staging != nullptr) staging->GiveBack(true);
}

}  // namespace

void MergeMeshSyncData(const protocol::SceneSyncReply& reply, State::MeshCache& cache,
                       DynamicArray<State::MeshView>& meshes) {
    DynamicArray<State::MeshView> previous;
    MergeMeshes(reply, cache, meshes, previous, nullptr);
}

void State::ApplySyncReply(protocol::SceneSyncReply&& reply, Error& error) {
    if (!error.IsOK()) return;
    // With nothing selected no scene is the selected one, not even a scene 0 of the server's.
    if (selectedScene.value == 0 || reply.scene != selectedScene || !syncSettings.enableAutoSync) return;
    IndexStaging staging{spareConnectivity, DynamicArray<StagedIndices>()};
    CheckReply(reply, syncSettings, meshCache, &staging, error);
    if (!error.IsOK()) {
        staging.GiveBack(false);
        return;
    }

    bool changed = false;
    if (syncSettings.syncActors && reply.actors.has_value()) {
        if (MergesMeshes(reply, syncSettings)) {
            MergeMeshes(reply, meshCache, sceneData.meshes, spareViews, &staging);
        } else {
            sceneData.meshes.clear();
            ReleaseSpareRoom(sceneData.meshes);
        }
        sceneData.actors = std::move(*reply.actors);
        changed = true;
    }
    if (syncSettings.syncDebugDraw && reply.debugDraw.has_value()) {
        sceneData.debugDraw = std::move(*reply.debugDraw);
        changed = true;
    }
    if (changed) BumpVersion();
}

}  // namespace vokra::dbg
