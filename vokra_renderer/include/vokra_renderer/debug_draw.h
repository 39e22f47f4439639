#pragma once

#include <filament/Box.h>
#include <math/vec3.h>
#include <math/vec4.h>
#include <utils/Entity.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace filament {
class Engine;
class IndexBuffer;
class Material;
class MaterialInstance;
class VertexBuffer;
}  // namespace filament

namespace vokra_renderer {

enum class DebugDrawSetKind : uint8_t { Lines = 0, Solid = 1, Overlay = 2 };

// What one set holds and draws, for callers that watch its growth.
struct DebugDrawSetInfo {
    uint32_t vertexCount = 0;      // vertices drawn into the set so far
    uint32_t indexCount = 0;       // indices drawn into the set so far
    uint32_t drawnIndexCount = 0;  // indices the renderable draws since the last upload
    uint32_t vertexCapacity = 0;
    uint32_t indexCapacity = 0;
    uint64_t uploadCount = 0;
};

// Immediate-mode debug drawing for one scene: draw calls during a frame, Commit before it is
// rendered, Clear after. Three renderables: unlit coloured lines, lit coloured triangles that
// respect depth, and the same triangles drawn over the scene (sorted back to front when Commit
// is given the camera position). Colours are RGBA floats that reach the materials unchanged.
class DebugDraw {
public:
    static std::unique_ptr<DebugDraw> Create(filament::Engine* engine);
    ~DebugDraw();
    DebugDraw(const DebugDraw&) = delete;
    DebugDraw& operator=(const DebugDraw&) = delete;

    utils::Entity GetEntity() const { return _lines.entity; }
    utils::Entity GetSolidEntity() const { return _solid.entity; }
    utils::Entity GetOverlayEntity() const { return _overlay.entity; }

    // Depth test and depth write of the lines; off until changed.
    void EnableLineDepthTest(bool enable);

    void DrawLine(const filament::math::float3& a, const filament::math::float3& b,
                  const filament::math::float4& color);
    // Three great circles in the XY, XZ and YZ planes.
    void DrawSphere(const filament::math::float3& center, float radius, const filament::math::float4& color,
                    int segments);
    void DrawBox(const filament::Box& box, const filament::math::float4& color);

    void DrawSolidCylinder(const filament::math::float3& base, const filament::math::float3& axis, float radius,
                           const filament::math::float4& color, int segments, bool caps, bool overlay);
    void DrawSolidAxisAlignedBox(const filament::Box& box, const filament::math::float4& color, bool overlay);
    void DrawSolidOrientedBox(const filament::math::float3& center, const filament::math::float3& halfAxisX,
                              const filament::math::float3& halfAxisY, const filament::math::float3& halfAxisZ,
                              const filament::math::float4& color, bool overlay);
    // A ring sector between radii r1 and r2 from the start direction, sweeping about the
    // normal; both sides are drawn, each wound so its lit side faces where its normal points.
    void DrawSolidArc(const filament::math::float3& center, const filament::math::float3& normal,
                      const filament::math::float3& startDirection, float sweep, float r1, float r2,
                      const filament::math::float4& color, int segments, bool overlay);
    void DrawSolidCone(const filament::math::float3& base, const filament::math::float3& axis, float radius,
                       const filament::math::float4& color, int segments, bool cap, bool overlay);
    // Poles on the Y axis.
    void DrawSolidSphere(const filament::math::float3& center, float radius, const filament::math::float4& color,
                         int stacks, int slices, bool overlay);

    // Uploads each set drawn into since its last upload.
    void Commit(std::optional<filament::math::float3> cameraPosition);
    // Empties every set; its renderable then draws nothing.
    void Clear();

    DebugDrawSetInfo GetSetInfo(DebugDrawSetKind kind) const;
    const std::vector<uint32_t>& GetIndices(DebugDrawSetKind kind) const;
    const std::vector<filament::math::float3>& GetPositions(DebugDrawSetKind kind) const;
    // Empty for the line set.
    const std::vector<filament::math::float3>& GetNormals(DebugDrawSetKind kind) const;

    // Two unit vectors that complete the normalised direction to a right-handed basis.
    static void BuildOrthonormalBasis(const filament::math::float3& n, filament::math::float3& b1,
                                      filament::math::float3& b2);

private:
    struct Set {
        utils::Entity entity;
        filament::VertexBuffer* vertexBuffer = nullptr;
        filament::IndexBuffer* indexBuffer = nullptr;
        std::vector<filament::math::float3> positions;
        std::vector<filament::math::float3> normals;
        std::vector<filament::math::float4> colors;
        std::vector<uint32_t> indices;
        uint32_t vertexCapacity = 65536;
        uint32_t indexCapacity = 65536;
        uint32_t drawnIndexCount = 0;
        uint64_t uploadCount = 0;
        bool lit = false;
        bool triangles = false;
        bool dirty = false;
    };

    explicit DebugDraw(filament::Engine* engine);
    void InitSet(Set& set, bool lit, const filament::MaterialInstance* material);
    filament::VertexBuffer* BuildVertexBuffer(const Set& set, uint32_t capacity) const;
    void UploadSet(Set& set);
    void FitSet(Set& set, uint32_t vertexCount, uint32_t indexCount);
    void PointPrimitive(Set& set, uint32_t indexCount);
    void SortOverlayTrianglesBackToFront(const filament::math::float3& cameraPosition);
    Set& SolidTarget(bool overlay);
    const Set& SetOf(DebugDrawSetKind kind) const;

    filament::Engine* _engine = nullptr;
    filament::Material* _lineMaterial = nullptr;
    filament::Material* _litMaterial = nullptr;
    filament::MaterialInstance* _overlayInstance = nullptr;
    Set _lines;
    Set _solid;
    Set _overlay;
    std::optional<filament::math::float3> _cameraPosition;
};

}  // namespace vokra_renderer
