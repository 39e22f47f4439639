// Mesh batches on a no-op engine: what the packed buffers hold as parts come, go and hide, the
// bounds of the posed parts, the refusals, and where a ray meets the parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "renderer/batch_geometry.h"
#include "renderer/noop_engine_fixture.h"
#include "support/assertion_recorder.h"
#include "vokra_renderer/mesh_batch.h"

namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::quatf;
using vokra_renderer::BatchGeometry;
using vokra_renderer::MeshBatch;

std::shared_ptr<const BatchGeometry> CubeGeometry(float half) {
    return vokra::test::BatchGeometryOf(vokra::test::small_mesh::Cube(half));
}

class MeshBatchTest : public vokra::test::NoopEngineTest {
protected:
    std::unique_ptr<MeshBatch> NewBatch() { return MeshBatch::Create(engine.get(), lit->NewInstance()); }
};

// A layout that writes one triangle into the room it is given, though it asks for room for two
// hundred, as a smooth layout asks for a vertex per corner and takes far fewer.
class TriangleLayout final : public vokra_renderer::BatchLayout {
public:
    size_t ExpectedVertexCount() const override { return 3; }
    size_t MaxVertexCount() const override { return 600; }
    size_t IndexCount() const override { return 3; }
    size_t Write(const vokra_renderer::BatchRoom& room) const override {
        for (size_t v = 0; v < 3; ++v) {
            room.positions[v] = float3(_positions[3 * v], _positions[3 * v + 1], _positions[3 * v + 2]);
            room.tangents[v] = filament::math::short4(0, 0, 0, 32767);
            room.indices[v] = room.first + static_cast<uint32_t>(v);
        }
        return 3;
    }
    vokra_renderer::SharedSpan<float> Positions() const override { return {{_positions, 9}, nullptr}; }
    vokra_renderer::SharedSpan<int> Indices() const override { return {{_indices, 3}, nullptr}; }

private:
    const float _positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int _indices[3] = {0, 1, 2};
};

std::vector<uint8_t> DrawnOrder(const MeshBatch& batch) {
    const vokra::Span<const uint8_t> order = batch.GetDrawnOrder();
    return {order.begin(), order.end()};
}

// Arrays whose indices leave the vertices are refused where the geometry is made, by the one
// index check of the meshes, which reports the first index outside: the batches trust them.
TEST_F(MeshBatchTest, GeometryIsRefusedWhenItCannotBeRead) {
    struct Case {
        const char* what;
        std::vector<float> positions, normals;
        std::vector<int> indices;
        bool made;
        size_t reports;
    };
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Case cases[] = {
        {"a triangle", p, p, {0, 1, 2}, true, 0},
        {"no vertices", {}, {}, {0, 1, 2}, false, 0},
        {"fewer normals than vertices", p, {0, 0, 1}, {0, 1, 2}, false, 0},
        {"a partial triangle", p, p, {0, 1}, false, 0},
        {"an index past the vertices", p, p, {0, 1, 3}, false, 1},
        {"a negative index", p, p, {0, 1, 2, -1, 0, 1}, false, 1},
    };
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder asserts;
        vokra::DynamicArray<float> positions;
        positions.append(c.positions.data(), c.positions.size());
        vokra::DynamicArray<int> indices;
        indices.append(c.indices.data(), c.indices.size());
        const auto geometry = vokra_renderer::MakeBatchGeometry(std::move(positions),
                                                                {c.normals.data(), c.normals.size()},
                                                                std::move(indices));
        EXPECT_EQ(geometry != nullptr, c.made) << c.what;
        EXPECT_EQ(asserts.Expressions(),
                  std::vector<std::string>(c.reports, "index >= 0 && index < vertexCount")) << c.what;
    }
}

// A batch is refused what it cannot draw: no engine or material, and for a batch of one shared
// mesh no geometry, or one written where it is drawn, which has no arrays to share.
TEST_F(MeshBatchTest, BatchesAreRefusedWhatTheyCannotDraw) {
    const auto cube = CubeGeometry(0.5f);
    const auto written = vokra_renderer::MakeWrittenBatchGeometry(
        std::make_shared<TriangleLayout>(), filament::Box().set(float3(0.0f), float3(1.0f, 1.0f, 0.0f)));
    struct Case {
        const char* what;
        bool shared;
        filament::Engine* engine;
        std::shared_ptr<vokra_renderer::MaterialInstance> material;
        std::shared_ptr<const BatchGeometry> geometry;
        const char* report;
    };
    const Case cases[] = {
        {"packed, no engine", false, nullptr, lit->NewInstance(), nullptr, "engine != nullptr"},
        {"packed, no material", false, engine.get(), nullptr, nullptr, "material != nullptr"},
        {"shared, no engine", true, nullptr, lit->NewInstance(), cube, "engine != nullptr"},
        {"shared, no material", true, engine.get(), nullptr, cube, "material != nullptr"},
        {"shared, no geometry", true, engine.get(), lit->NewInstance(), nullptr, "geometry != nullptr"},
        {"shared, a written geometry", true, engine.get(), lit->NewInstance(), written, "geometry->layout == nullptr"},
    };
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder asserts;
        const std::unique_ptr<MeshBatch> batch = c.shared ? MeshBatch::CreateShared(c.engine, c.material, c.geometry)
                                                          : MeshBatch::Create(c.engine, c.material);
        EXPECT_EQ(batch, nullptr) << c.what;
        EXPECT_EQ(asserts.Expressions(), std::vector<std::string>{c.report}) << c.what;
    }
    EXPECT_FALSE(cube->HasSharedBuffers()) << "a refused batch took the buffers";
}

TEST_F(MeshBatchTest, PartsComeGoAndHide) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    ASSERT_NE(batch, nullptr);
    const auto cube = CubeGeometry(0.5f);
    const int32_t a = batch->AddPart(cube);
    const int32_t b = batch->AddPart(cube);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(batch->AddPart(nullptr), -1);
    EXPECT_TRUE(batch->IsDirty());
    batch->Commit();
    EXPECT_FALSE(batch->IsDirty());
    EXPECT_EQ(batch->GetDrawnVertexCount(), 16u);
    EXPECT_EQ(batch->GetDrawnIndexCount(), 72u);

    batch->SetPartVisible(a, false);
    batch->Commit();
    EXPECT_EQ(batch->GetDrawnIndexCount(), 36u) << "a hidden part leaves the indices";
    EXPECT_EQ(batch->GetDrawnVertexCount(), 16u);
    batch->RemovePart(b);
    batch->Commit();
    EXPECT_EQ(batch->GetDrawnIndexCount(), 0u);
    EXPECT_EQ(batch->GetDrawnVertexCount(), 8u);
    EXPECT_EQ(batch->AddPart(cube), 1) << "a freed slot is taken again";
    // Slots that name no part change nothing.
    batch->RemovePart(-1);
    batch->RemovePart(200);
    batch->SetPartPose(7, quatf(1, 0, 0, 0), float3(1.0f));
    EXPECT_EQ(batch->GetPartCount(), 2u);
}

TEST_F(MeshBatchTest, AFullBatchRefusesMoreParts) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    const auto cube = CubeGeometry(0.5f);
    for (uint32_t k = 0; k < MeshBatch::kMaxParts; ++k) ASSERT_EQ(batch->AddPart(cube), static_cast<int32_t>(k));
    EXPECT_TRUE(batch->IsFull());
    EXPECT_EQ(batch->AddPart(cube), -1);
    batch->Commit();
    EXPECT_EQ(batch->GetDrawnVertexCount(), 8u * MeshBatch::kMaxParts);
}

// Batches that draw one geometry alone share its buffers: one vertex buffer however many there
// are, each with its own pose and visibility, and the buffers go with the last batch.
TEST_F(MeshBatchTest, SharedBatchesOfOneGeometryDrawFromOneCopy) {
    const auto cube = CubeGeometry(0.5f);
    std::vector<std::unique_ptr<MeshBatch>> batches;
    for (int k = 0; k < 4; ++k) {
        batches.push_back(MeshBatch::CreateShared(engine.get(), lit->NewInstance(), cube));
        MeshBatch& batch = *batches.back();
        ASSERT_TRUE(batch.SharesGeometry());
        EXPECT_EQ(batch.AddPart(CubeGeometry(0.5f)), -1) << "another geometry, alike or not";
        EXPECT_EQ(batch.AddPart(cube), 0);
        EXPECT_TRUE(batch.IsFull()) << "a shared batch holds its one part";
        EXPECT_EQ(batch.AddPart(cube), -1);
    }
    batches[1]->SetPartVisible(0, false);
    batches[2]->SetPartPose(0, quatf(1, 0, 0, 0), float3(5.0f, 0.0f, 0.0f));
    EXPECT_FALSE(batches[2]->NeedsBones()) << "a shared batch is placed by its transform";
    // The batch's own transform (the viewport's scale) stands above the part's pose.
    batches[3]->SetLocalTransform(vokra::Quaternion::Identity(), {0.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f}, nullptr);
    batches[3]->SetPartPose(0, quatf(1, 0, 0, 0), float3(0.0f, 3.0f, 0.0f));
    for (const std::unique_ptr<MeshBatch>& batch : batches) batch->Commit();
    for (const std::unique_ptr<MeshBatch>& batch : batches) {
        EXPECT_EQ(batch->GetVertexBuffer(), batches[0]->GetVertexBuffer()) << "one upload for all";
        EXPECT_EQ(batch->GetDrawnVertexCount(), 8u);
    }
    EXPECT_EQ(batches[0]->GetDrawnIndexCount(), 36u);
    EXPECT_EQ(batches[1]->GetDrawnIndexCount(), 0u) << "hidden";
    EXPECT_FALSE(batches[1]->HasBounds());
    EXPECT_NEAR(batches[0]->GetBoundsMin().x, -0.5f, 1e-5f);
    EXPECT_NEAR(batches[2]->GetBoundsMin().x, 4.5f, 1e-5f) << "posed by its own transform";
    EXPECT_NEAR(batches[2]->GetAABB().getMin().x, 4.5f, 1e-5f) << "drawn where it is posed";
    EXPECT_NEAR(batches[3]->GetAABB().getMin().y, 5.0f, 1e-5f) << "posed, then scaled with the batch";
    EXPECT_NEAR(batches[3]->GetAABB().getMax().y, 7.0f, 1e-5f);
    const std::optional<MeshBatch::RayHit> hit = batches[2]->IntersectRay(float3(5, 0, 10), float3(0, 0, -1));
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(hit->distance, 9.5f, 1e-4f);
    EXPECT_FALSE(batches[0]->IntersectRay(float3(5, 0, 10), float3(0, 0, -1)).has_value());

    const std::unique_ptr<MeshBatch> packed = NewBatch();
    packed->AddPart(cube);
    EXPECT_TRUE(packed->NeedsBones());
    packed->Commit();
    EXPECT_NE(packed->GetVertexBuffer(), batches[0]->GetVertexBuffer()) << "a packed batch has its own";

    while (!batches.empty()) {
        EXPECT_TRUE(cube->HasSharedBuffers()) << batches.size() << " batches left";
        batches.back()->RemovePart(0);
        batches.back()->Commit();
        EXPECT_EQ(batches.back()->GetDrawnIndexCount(), 0u);
        batches.pop_back();
    }
    EXPECT_FALSE(cube->HasSharedBuffers()) << "the buffers go with the last batch";
}

// Shared buffers belong to one engine: batches of the geometry on another draw from buffers of
// their own, and the buffers of each engine go with the last of its batches, not with another
// engine's.
TEST_F(MeshBatchTest, SharedBuffersStayWithTheBatchesOfTheirEngine) {
    const vokra::test::EnginePtr other = vokra::test::CreateNoopEngine();
    ASSERT_TRUE(other);
    vokra::test::PackageMaterial otherLit(*other, VOKRA_RENDERER_MATERIAL_PACKAGE(LITOPAQUE));
    const auto cube = CubeGeometry(0.5f);
    std::unique_ptr<MeshBatch> here = MeshBatch::CreateShared(engine.get(), lit->NewInstance(), cube);
    std::unique_ptr<MeshBatch> there = MeshBatch::CreateShared(other.get(), otherLit.NewInstance(), cube);
    EXPECT_NE(there->GetVertexBuffer(), here->GetVertexBuffer());
    here.reset();
    EXPECT_TRUE(cube->HasSharedBuffers()) << "the other engine's batch still draws from its own";
    std::unique_ptr<MeshBatch> beside = MeshBatch::CreateShared(other.get(), otherLit.NewInstance(), cube);
    EXPECT_EQ(beside->GetVertexBuffer(), there->GetVertexBuffer()) << "uploaded again";
    there.reset();
    EXPECT_TRUE(cube->HasSharedBuffers());
    beside.reset();
    EXPECT_FALSE(cube->HasSharedBuffers());
}

// A large mesh's shared buffers are uploaded from its geometry itself, not from a packed copy:
// the engine holds the geometry until it has read it, then lets it go, and nothing holds it
// once its batch is gone.
TEST_F(MeshBatchTest, SharedBuffersAreUploadedFromTheGeometryItself) {
    const auto cube = CubeGeometry(0.5f);
    std::unique_ptr<MeshBatch> batch = MeshBatch::CreateShared(engine.get(), lit->NewInstance(), cube);
    ASSERT_EQ(batch->AddPart(cube), 0);
    batch->Commit();
    const long whileUploading = cube.use_count();
    engine->flushAndWait();
    EXPECT_LT(cube.use_count(), whileUploading) << "the engine read a copy of the geometry";
    batch.reset();
    engine->flushAndWait();
    EXPECT_EQ(cube.use_count(), 1) << "held past its batch";
    EXPECT_FALSE(cube->HasSharedBuffers());
}

// The packed arrays hold the parts one after another, each index inside its own part's
// vertices: a written layout takes what it wrote, not the room it asked for, a part that goes
// is closed over, and the arrays are written in place only once the engine has let go of them.
TEST_F(MeshBatchTest, PackedPartsAreWrittenInPlaceOnlyOnceTheEngineLetsGo) {
    const auto small = CubeGeometry(0.25f);
    const auto large = CubeGeometry(1.0f);
    const auto ball = vokra::test::BatchGeometryOf(vokra::test::small_mesh::UvSphere(0.5f, 4, 6));
    const auto triangle = vokra_renderer::MakeWrittenBatchGeometry(
        std::make_shared<TriangleLayout>(), filament::Box().set(float3(0.0f), float3(1.0f, 1.0f, 0.0f)));
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    const int32_t a = batch->AddPart(small);
    batch->Commit();
    const vokra::Span<const float3> first = batch->GetPackedPositions();
    const std::vector<float3> firstValues(first.begin(), first.end());
    ASSERT_EQ(firstValues.size(), 8u);

    const int32_t b = batch->AddPart(ball);
    const int32_t c = batch->AddPart(triangle);
    EXPECT_EQ(batch->GetVertexCount(), 8u + ball->VertexCount() + 3u) << "what the layout expects";
    batch->Commit();
    EXPECT_EQ(batch->GetPartVertexCount(c), 3u) << "what it wrote";
    const vokra::Span<const float3> second = batch->GetPackedPositions();
    EXPECT_NE(second.data, first.data) << "written while the engine reads them";
    EXPECT_EQ(std::vector<float3>(first.begin(), first.end()), firstValues) << "the lent arrays changed";
    engine->flushAndWait();

    const int32_t d = batch->AddPart(large);
    batch->Commit();
    EXPECT_EQ(batch->GetPackedPositions().data, second.data) << "not written in place";
    engine->flushAndWait();

    batch->RemovePart(a);
    batch->Commit();
    EXPECT_EQ(batch->GetPackedPositions().data, second.data)
        << "not closed up in place: the room the triangle asked for counted as use";
    const uint32_t ballVertices = static_cast<uint32_t>(ball->VertexCount());
    ASSERT_EQ(batch->GetDrawnVertexCount(), ballVertices + 3u + 8u);
    const vokra::Span<const float3> packed = batch->GetPackedPositions();
    const vokra::Span<const uint32_t> indices = batch->GetPackedIndices();
    ASSERT_EQ(indices.size, ball->indices.size() + 3u + 36u);
    const auto positionOf = [](const BatchGeometry& geometry, size_t v) {
        return float3(geometry.positions[3 * v], geometry.positions[3 * v + 1], geometry.positions[3 * v + 2]);
    };
    for (uint32_t v = 0; v < ballVertices; ++v) EXPECT_EQ(packed[v], positionOf(*ball, v)) << v;
    EXPECT_EQ(packed[ballVertices + 1], float3(1.0f, 0.0f, 0.0f));
    for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(packed[ballVertices + 3 + v], positionOf(*large, v)) << v;
    size_t k = 0;
    for (const int index : ball->indices) EXPECT_EQ(indices[k++], static_cast<uint32_t>(index));
    for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(indices[k++], ballVertices + v);
    for (const int index : large->indices) EXPECT_EQ(indices[k++], ballVertices + 3 + static_cast<uint32_t>(index));
    EXPECT_EQ(batch->GetDrawnIndexCount(), indices.size);

    // A ray picks the written part from the triangles its layout keeps.
    batch->SetPartPose(b, quatf(1, 0, 0, 0), float3(10.0f, 0.0f, 0.0f));
    batch->SetPartPose(d, quatf(1, 0, 0, 0), float3(-10.0f, 0.0f, 0.0f));
    const std::optional<MeshBatch::RayHit> hit = batch->IntersectRay(float3(0.2f, 0.2f, 5.0f), float3(0, 0, -1));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->part, c);
    EXPECT_NEAR(hit->distance, 5.0f, 1e-5f);
}

// The batch's box holds every visible part at its pose, and only those.
TEST_F(MeshBatchTest, BoundsFollowThePosesOfTheVisibleParts) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    const int32_t a = batch->AddPart(CubeGeometry(0.5f));
    const int32_t b = batch->AddPart(CubeGeometry(1.0f));
    const float h = std::sqrt(0.5f);
    // An eighth of a turn about Z: the unit cube's box spreads to sqrt(2) / 2 in x and y.
    batch->SetPartPose(a, quatf(std::cos(0.3926991f), 0, 0, std::sin(0.3926991f)) * quatf(1, 0, 0, 0),
                       float3(10.0f, 0.0f, 0.0f));
    batch->SetPartPose(b, quatf(1, 0, 0, 0), float3(-5.0f, 0.0f, 0.0f));
    batch->Commit();
    ASSERT_TRUE(batch->HasBounds());
    EXPECT_NEAR(batch->GetBoundsMin().x, -6.0f, 1e-5f);
    EXPECT_NEAR(batch->GetBoundsMax().x, 10.0f + h, 1e-5f);
    EXPECT_NEAR(batch->GetBoundsMax().y, 1.0f, 1e-5f);
    batch->SetPartVisible(b, false);
    batch->Commit();
    EXPECT_NEAR(batch->GetBoundsMin().x, 10.0f - h, 1e-5f);
    batch->SetPartVisible(a, false);
    batch->Commit();
    EXPECT_FALSE(batch->HasBounds());
}

// A part thrown to infinity, or to NaN, is left out: the box, and the framing of the scene built
// on it, hold the finite parts.
TEST_F(MeshBatchTest, BoundsLeaveOutPartsBeyondTheFloats) {
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    const int32_t near = batch->AddPart(CubeGeometry(1.0f));
    const int32_t far = batch->AddPart(CubeGeometry(1.0f));
    const float3 throws[] = {float3(INFINITY, 0.0f, 0.0f), float3(0.0f, -INFINITY, 0.0f),
                             float3(0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN())};
    batch->SetPartPose(near, quatf(1, 0, 0, 0), float3(2.0f, 0.0f, 0.0f));
    for (const float3& at : throws) {
        batch->SetPartPose(far, quatf(1, 0, 0, 0), at);
        batch->Commit();
        ASSERT_TRUE(batch->HasBounds());
        EXPECT_NEAR(batch->GetBoundsMin().x, 1.0f, 1e-5f);
        EXPECT_NEAR(batch->GetBoundsMax().x, 3.0f, 1e-5f);
        EXPECT_NEAR(batch->GetBoundsMax().z, 1.0f, 1e-5f);
    }
}

// The nearest hit of a ray among posed triangles by brute force, in double precision, with a
// rotation of its own (v + 2w (q x v) + 2 q x (q x v)) and Moller and Trumbore's test rather than
// the batch's tree and sheared ray frame. A ray that passes within a hair of an edge, or meets
// two parts at nearly one distance, is ambiguous: rounding may honestly decide either way.
struct PosedPart {
    const vokra::test::small_mesh::IndexedMesh* mesh;
    quatf rotation;
    float3 translation;
    bool visible;
};

struct BruteHit {
    bool ambiguous = false;
    int32_t part = -1;
    double distance = INFINITY;
};

double3 Posed(const PosedPart& part, const float* p) {
    const double3 q(part.rotation.x, part.rotation.y, part.rotation.z), v(p[0], p[1], p[2]);
    const double3 u = cross(q, v);
    return v + 2.0 * double(part.rotation.w) * u + 2.0 * cross(q, u) + double3(part.translation);
}

BruteHit BruteForceHit(const std::vector<PosedPart>& parts, const double3& origin, const double3& direction) {
    constexpr double kHair = 1e-5;
    BruteHit best;
    double second = INFINITY;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (!parts[k].visible) continue;
        const auto& mesh = *parts[k].mesh;
        double nearest = INFINITY;
        for (size_t i = 0; i < mesh.indices.size(); i += 3) {
            const double3 a = Posed(parts[k], &mesh.positions[3 * mesh.indices[i]]);
            const double3 e1 = Posed(parts[k], &mesh.positions[3 * mesh.indices[i + 1]]) - a;
            const double3 e2 = Posed(parts[k], &mesh.positions[3 * mesh.indices[i + 2]]) - a;
            const double3 p = cross(direction, e2);
            const double det = dot(e1, p);
            if (std::abs(det) < 1e-12) continue;
            const double3 s = origin - a;
            const double3 q = cross(s, e1);
            const double u = dot(s, p) / det, v = dot(direction, q) / det, t = dot(e2, q) / det;
            if (t < 0.0) continue;
            const double margin = std::min({u, v, 1.0 - u - v});
            if (std::abs(margin) < kHair) best.ambiguous = true;
            if (margin >= 0.0) nearest = std::min(nearest, t);
        }
        if (nearest < best.distance) {
            second = best.distance;
            best.part = static_cast<int32_t>(k);
            best.distance = nearest;
        } else {
            second = std::min(second, nearest);
        }
    }
    if (std::isfinite(second) && second - best.distance < 1e-4 * second) best.ambiguous = true;
    return best;
}

// Random rays through a batch of turned cubes and spheres, some hidden, checked against brute
// force: the part and the distance of the first hit, and no hit where the ray passes between the
// parts, through the empty corners of a sphere's box, or through a hidden part only.
TEST_F(MeshBatchTest, ARayMeetsTheTrianglesOfTheNearestVisiblePart) {
    const auto cubeMesh = vokra::test::small_mesh::Cube(0.6f);
    const auto sphereMesh = vokra::test::small_mesh::UvSphere(0.8f, 8, 12);
    const auto cube = vokra::test::BatchGeometryOf(cubeMesh);
    const auto sphere = vokra::test::BatchGeometryOf(sphereMesh);
    const auto unpicked = CubeGeometry(0.1f);
    std::mt19937 random(49);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::unique_ptr<MeshBatch> batch = NewBatch();
    std::vector<PosedPart> parts;
    for (int k = 0; k < 24; ++k) {
        const bool isCube = k % 2 == 0;
        const quatf rotation = normalize(quatf(unit(random), unit(random), unit(random), unit(random)));
        const float3 translation(3.0f * unit(random), 3.0f * unit(random), 3.0f * unit(random));
        ASSERT_EQ(batch->AddPart(isCube ? cube : sphere), k);
        batch->SetPartPose(k, rotation, translation);
        const bool visible = k % 5 != 0;
        batch->SetPartVisible(k, visible);
        parts.push_back({isCube ? &cubeMesh : &sphereMesh, rotation, translation, visible});
    }
    // Far off every ray: its mesh is never reached, so it never gets a copy for picking.
    const int32_t aside = batch->AddPart(unpicked);
    batch->SetPartPose(aside, quatf(1, 0, 0, 0), float3(100.0f, 0.0f, 0.0f));

    int hits = 0, misses = 0, ambiguous = 0;
    for (const bool committed : {false, true}) {
        if (committed) batch->Commit();
        for (int r = 0; r < 3000; ++r) {
            const float3 origin = 9.0f * normalize(float3(unit(random), unit(random), unit(random)));
            const float3 target(3.5f * unit(random), 3.5f * unit(random), 3.5f * unit(random));
            // Not of unit length: the distance counts in lengths of the direction.
            const float3 direction = 0.5f * (target - origin);
            const BruteHit expected = BruteForceHit(parts, double3(origin), double3(direction));
            if (expected.ambiguous) {
                ++ambiguous;
                continue;
            }
            const std::optional<MeshBatch::RayHit> hit = batch->IntersectRay(origin, direction);
            ASSERT_EQ(hit.has_value(), expected.part >= 0) << "ray " << r << (committed ? " committed" : "");
            if (!hit) {
                ++misses;
                continue;
            }
            ++hits;
            EXPECT_EQ(hit->part, expected.part) << "ray " << r;
            EXPECT_NEAR(hit->distance, expected.distance, 1e-4 * expected.distance) << "ray " << r;
        }
    }
    // Both kinds of answer were really checked, and few rays were left to rounding.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
    EXPECT_LT(ambiguous, 60);
    EXPECT_NE(cube->pick, nullptr);
    EXPECT_EQ(unpicked->pick, nullptr);
}

// A see-through batch draws its visible parts farthest first along the view, so that a near part,
// which writes depth, does not hide the far one behind it; it uploads again only when the order
// changed. An opaque batch keeps slot order whatever the view.
TEST_F(MeshBatchTest, SeeThroughPartsAreDrawnFarthestFirst) {
    vokra::test::PackageMaterial seeThrough(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(LITSEETHROUGH));
    const std::unique_ptr<MeshBatch> glass = MeshBatch::Create(engine.get(), seeThrough.NewInstance());
    const std::unique_ptr<MeshBatch> opaque = NewBatch();
    const auto cube = CubeGeometry(0.5f);
    for (MeshBatch* batch : {glass.get(), opaque.get()}) {
        for (const float z : {0.0f, -4.0f, 2.0f, -1.0f}) {
            batch->SetPartPose(batch->AddPart(cube), quatf(1, 0, 0, 0), float3(0.0f, 0.0f, z));
        }
        batch->SetViewDepth(float3(0.0f, 0.0f, 10.0f), float3(0.0f, 0.0f, -1.0f));
        batch->Commit();
    }
    const std::vector<uint8_t> slotOrder = {0, 1, 2, 3};
    EXPECT_EQ(DrawnOrder(*glass), (std::vector<uint8_t>{1, 3, 0, 2})) << "seen from +z";
    EXPECT_EQ(DrawnOrder(*opaque), slotOrder);

    glass->SetViewDepth(float3(0.0f, 0.0f, 10.0f), float3(0.0f, 0.0f, -1.0f));
    EXPECT_FALSE(glass->IsDirty()) << "the same view";
    // From the other side, and in orthographic depth: the eye's place along the view is no matter.
    for (MeshBatch* batch : {glass.get(), opaque.get()}) {
        batch->SetViewDepth(float3(0.0f, 0.0f, -1000.0f), float3(0.0f, 0.0f, 1.0f));
        batch->Commit();
    }
    EXPECT_EQ(DrawnOrder(*glass), (std::vector<uint8_t>{2, 0, 3, 1})) << "seen from -z";
    EXPECT_EQ(DrawnOrder(*opaque), slotOrder);

    // A part moved past another, and a hidden part, change the order; a part thrown to NaN
    // still leaves an order of every visible part.
    glass->SetPartPose(2, quatf(1, 0, 0, 0), float3(0.0f, 0.0f, -3.0f));
    glass->SetPartVisible(1, false);
    glass->Commit();
    EXPECT_EQ(DrawnOrder(*glass), (std::vector<uint8_t>{0, 3, 2}));
    EXPECT_EQ(glass->GetDrawnIndexCount(), 3u * 36u);
    glass->SetPartPose(0, quatf(1, 0, 0, 0), float3(0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()));
    glass->Commit();
    std::vector<uint8_t> drawn = DrawnOrder(*glass);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<uint8_t>{0, 2, 3}));
}

}  // namespace
