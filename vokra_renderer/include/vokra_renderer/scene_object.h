#pragma once

#include <filament/Box.h>
#include <math/mat4.h>
#include <math/vec3.h>
#include <utils/Entity.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"
#include "vokra_core/utils/span.h"

namespace filament {
class Engine;
}

namespace vokra {
class CoordinateSpaceConverter;
struct TransformRT;
}  // namespace vokra

namespace vokra_renderer {

class IInstanceable;
class MaterialInstance;
class PickGeometry;

// Everything placed in a scene: one or more Filament entities, the first the root that carries
// the object's transform. The base keeps the local scale, rotation and translation, the name
// and the material, and applies the operations that act alike on every kind.
class SceneObject {
public:
    explicit SceneObject(filament::Engine* engine);
    virtual ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    // The first entity of GetEntities; kinds may call it, and it needs at least one entity.
    virtual utils::Entity GetRootEntity() const = 0;
    virtual vokra::Span<const utils::Entity> GetEntities() const = 0;
    // Sets the material on every primitive of every renderable; it must not be empty.
    virtual void SetMaterial(std::shared_ptr<MaterialInstance> material);
    virtual void SetShadows(bool castShadows, bool receiveShadows);
    virtual IInstanceable* GetInstanceable() = 0;
    // The triangles a pick ray is cast against, in the root entity's space; null for kinds that
    // are picked by their world box.
    virtual const PickGeometry* GetPickGeometry() const { return nullptr; }

    // Each stores what it is given, keeps what it is not, then applies. A null converter
    // leaves the transform in the scene's own space.
    void SetLocalTransform(const vokra::Quaternion& rotation, const vokra::NdArray<float, 3>& translation,
                           const vokra::NdArray<float, 3>& scale, const vokra::CoordinateSpaceConverter* converter);
    void SetLocalTransform(const vokra::TransformRT& transform, const vokra::NdArray<float, 3>& scale,
                           const vokra::CoordinateSpaceConverter* converter);
    void SetLocalTransform(const vokra::Quaternion& rotation, const vokra::NdArray<float, 3>& translation,
                           const vokra::CoordinateSpaceConverter* converter);
    void SetLocalTransform(const vokra::TransformRT& transform, const vokra::CoordinateSpaceConverter* converter);
    // Writes T x R x S of the stored values to the root; a zero rotation is the identity.
    void ApplyLocalTransform(const vokra::CoordinateSpaceConverter* converter);

    filament::math::mat4f GetLocalTransform() const;
    filament::math::mat4f GetWorldTransform() const;
    // World-space box over every renderable; a zero box when there is none.
    filament::Box GetAABB() const;
    // Centre of the renderables' box in the root's own space; empty without renderables.
    std::optional<filament::math::float3> GetLocalBoundsCenter() const;

    void SetName(const std::string& name) { _name = name; }
    const std::string& GetName() const { return _name; }

    void SetVisible(bool visible);
    void SetHighlightOverlay(bool highlight);
    void SetCulling(bool culling);
    void SetSortPriority(uint8_t priority);
    uint8_t GetSortPriority() const;
    void SetScreenSpaceContactShadows(bool enabled);
    bool GetCastShadows() const;
    bool GetReceiveShadows() const;
    bool GetVisible() const;
    bool GetCulling() const;
    bool GetScreenSpaceContactShadows() const;

    // Parents this root's transform to the parent's root and resets the local transform to the
    // identity until the next SetLocalTransform. The parent must not be null.
    void SetParent(SceneObject* parent) const;

    bool IsInternal() const { return _isInternal; }
    SceneObject* GetPickOwner() const { return _pickOwner; }

protected:
    filament::Engine* GetEngine() const { return _engine; }
    const std::shared_ptr<MaterialInstance>& GetMaterial() const { return _material; }

    vokra::NdArray<float, 3> _localScale = {{1.0f, 1.0f, 1.0f}};
    vokra::Quaternion _localRotation = {0.0f, 0.0f, 0.0f, 0.0f};
    vokra::NdArray<float, 3> _localTranslation = {{0.0f, 0.0f, 0.0f}};
    bool _isInternal = false;
    SceneObject* _pickOwner = nullptr;

private:
    // Flags this Filament cannot read back from a renderable, as last set on all of them;
    // the kinds build their renderables with these values.
    struct RenderableFlags {
        bool culling = true;
        uint8_t priority = 4;
        bool screenSpaceContactShadows = false;
    };

    bool HasRenderable() const;

    filament::Engine* _engine = nullptr;
    std::string _name;
    std::shared_ptr<MaterialInstance> _material;
    RenderableFlags _flags;
};

// The instancing interface of meshes, line-segment and wireframe meshes and render models.
class IInstanceable {
public:
    virtual ~IInstanceable() = default;
    // A new instance, owned by the caller (normally handed to a scene).
    virtual std::unique_ptr<SceneObject> GetInstance() = 0;
    virtual int32_t GetInstanceCount() const = 0;
};

// Rotation matrix of a quaternion scaled by 2 / |q|^2, so any length gives the unit rotation;
// a zero quaternion gives the identity.
filament::math::mat3f RotationMatrix(float x, float y, float z, float w);

}  // namespace vokra_renderer
