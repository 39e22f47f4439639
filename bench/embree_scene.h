#pragma once

// Embree 3 scene of one triangle geometry answering closest-point queries (rtcPointQuery), the
// peer of our closest-triangle searches. The callback measures with the given BVH object's
// point-triangle distance, so that only the hierarchies differ. Runs on one thread
// ("threads=1"), as our searches do.

#include <embree3/rtcore.h>

#include <cmath>
#include <limits>

#include "bench_meshes.h"
#include "vokra_core/geometry/bvh_object.h"

namespace vokra::bench {

class EmbreeScene {
public:
    EmbreeScene(const BenchMesh& mesh, const BvhObject<Aabb>* distances) : _distances(distances) {
        _device = rtcNewDevice("threads=1");
        _scene = rtcNewScene(_device);
        RTCGeometry geometry = rtcNewGeometry(_device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                     3 * sizeof(float), mesh.coordinates.size()));
        for (size_t i = 0; i < mesh.coordinates.size(); ++i)
            for (int k = 0; k < 3; ++k) vertices[3 * i + k] = mesh.coordinates[i][k];
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                       3 * sizeof(unsigned), mesh.triangles.size()));
        for (size_t t = 0; t < mesh.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) indices[3 * t + k] = static_cast<unsigned>(mesh.triangles[t][k]);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(_scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(_scene);
    }
    ~EmbreeScene() {
        rtcReleaseScene(_scene);
        rtcReleaseDevice(_device);
    }
    EmbreeScene(const EmbreeScene&) = delete;
    EmbreeScene& operator=(const EmbreeScene&) = delete;

    // Squared distance to the nearest triangle.
    float ClosestDistanceSqr(const NdArray<float, 3>& p) const {
        RTCPointQuery query;
        query.x = p[0];
        query.y = p[1];
        query.z = p[2];
        query.time = 0.0f;
        query.radius = std::numeric_limits<float>::infinity();
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        Search search{this, p, std::numeric_limits<float>::infinity()};
        rtcPointQuery(_scene, &query, &context, &EmbreeScene::Visit, &search);
        return search.bestDistanceSqr;
    }

private:
    struct Search {
        const EmbreeScene* scene;
        NdArray<float, 3> point;
        float bestDistanceSqr;
    };

    static bool Visit(RTCPointQueryFunctionArguments* args) {
        auto* search = static_cast<Search*>(args->userPtr);
        const float d2 = search->scene->_distances->GetDistanceSqr(search->point, static_cast<int>(args->primID));
        if (!(d2 < search->bestDistanceSqr)) return false;
        search->bestDistanceSqr = d2;
        args->query->radius = std::sqrt(d2);
        return true;
    }

    const BvhObject<Aabb>* _distances;
    RTCDevice _device = nullptr;
    RTCScene _scene = nullptr;
};

}  // namespace vokra::bench
