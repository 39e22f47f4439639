#pragma once

// Embree 3 scenes of one geometry answering closest-point queries (rtcPointQuery), the peers of
// our closest-element searches: a triangle geometry, and a user geometry over any BVH object
// (its elements' boxes as the primitives' bounds). The callback measures with the given BVH
// object's distance, so that only the hierarchies differ. Runs on one thread ("threads=1"), as
// our searches do.

#include <embree3/rtcore.h>

#include <cmath>
#include <limits>

#include "bench_meshes.h"
#include "vokra_core/geometry/bvh_object.h"

namespace vokra::bench {

// A triangle geometry of the mesh, not yet committed.
inline RTCGeometry NewTriangleGeometry(RTCDevice device, const BenchMesh& mesh) {
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                 3 * sizeof(float), mesh.coordinates.size()));
    for (size_t i = 0; i < mesh.coordinates.size(); ++i)
        for (int k = 0; k < 3; ++k) vertices[3 * i + k] = mesh.coordinates[i][k];
    auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                   3 * sizeof(unsigned), mesh.triangles.size()));
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) indices[3 * t + k] = static_cast<unsigned>(mesh.triangles[t][k]);
    return geometry;
}

class EmbreeScene {
public:
    // A triangle geometry of the mesh.
    EmbreeScene(const BenchMesh& mesh, const BvhObject<Aabb>* distances) : EmbreeScene(distances) {
        Commit(NewTriangleGeometry(_device, mesh));
    }
    // A user geometry of the object's elements.
    struct UserGeometry {};
    EmbreeScene(const BvhObject<Aabb>* elements, UserGeometry) : EmbreeScene(elements) {
        RTCGeometry geometry = rtcNewGeometry(_device, RTC_GEOMETRY_TYPE_USER);
        rtcSetGeometryUserPrimitiveCount(geometry, static_cast<unsigned>(elements->GetNumElements()));
        rtcSetGeometryUserData(geometry, const_cast<BvhObject<Aabb>*>(elements));
        rtcSetGeometryBoundsFunction(geometry, &EmbreeScene::Bounds, nullptr);
        Commit(geometry);
    }
    ~EmbreeScene() {
        rtcReleaseScene(_scene);
        rtcReleaseDevice(_device);
    }
    EmbreeScene(const EmbreeScene&) = delete;
    EmbreeScene& operator=(const EmbreeScene&) = delete;

    // Squared distance to the nearest element, and its index through *element when given.
    float ClosestDistanceSqr(const NdArray<float, 3>& p, int* element = nullptr) const {
        RTCPointQuery query;
        query.x = p[0];
        query.y = p[1];
        query.z = p[2];
        query.time = 0.0f;
        query.radius = std::numeric_limits<float>::infinity();
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        Search search{this, p, std::numeric_limits<float>::infinity(), -1};
        rtcPointQuery(_scene, &query, &context, &EmbreeScene::Visit, &search);
        if (element != nullptr) *element = search.best;
        return search.bestDistanceSqr;
    }

private:
    explicit EmbreeScene(const BvhObject<Aabb>* distances) : _distances(distances) {
        _device = rtcNewDevice("threads=1");
        _scene = rtcNewScene(_device);
    }

    void Commit(RTCGeometry geometry) {
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(_scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(_scene);
    }

    struct Search {
        const EmbreeScene* scene;
        NdArray<float, 3> point;
        float bestDistanceSqr;
        int best;
    };

    static void Bounds(const RTCBoundsFunctionArguments* args) {
        const auto* elements = static_cast<const BvhObject<Aabb>*>(args->geometryUserPtr);
        const Aabb box = elements->GetBv(static_cast<int>(args->primID));
        args->bounds_o->lower_x = box.min[0];
        args->bounds_o->lower_y = box.min[1];
        args->bounds_o->lower_z = box.min[2];
        args->bounds_o->upper_x = box.max[0];
        args->bounds_o->upper_y = box.max[1];
        args->bounds_o->upper_z = box.max[2];
    }

    static bool Visit(RTCPointQueryFunctionArguments* args) {
        auto* search = static_cast<Search*>(args->userPtr);
        const int element = static_cast<int>(args->primID);
        const float d2 = search->scene->_distances->GetDistanceSqr(search->point, element);
        if (!(d2 < search->bestDistanceSqr)) return false;
        search->bestDistanceSqr = d2;
        search->best = element;
        args->query->radius = std::sqrt(d2);
        return true;
    }

    const BvhObject<Aabb>* _distances;
    RTCDevice _device = nullptr;
    RTCScene _scene = nullptr;
};

}  // namespace vokra::bench
