/*
 * Turns position, normal and index arrays into filled engine buffers and a bounding box. The mesh
 * factories all go through CreateMeshBuffers, which checks the input before it builds, so refused
 * input allocates nothing and yields an empty MeshBuffers. An array that comes with an owner is
 * lent to the engine together with that owner; others are copied. Normals are not uploaded as they
 * are but converted to tangent-frame quaternions, and model meshes get a third slot filled with
 * constant bytes for colour and texture coordinates.
 */
#include "vokra_renderer/mesh_buffers.h"

#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/VertexBuffer.h>
#include <geometry/SurfaceOrientation.h>

#include <cfloat>
#include <cstring>

#include "engine_upload.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/vertex_indices.h"

namespace vokra_renderer {
namespace {

using filament::IndexBuffer;
using filament::VertexAttribute;
using filament::VertexBuffer;
using filament::math::short4;

// Holds either one UBYTE4 or one USHORT2, which is what lets three attributes share a slot.
constexpr uint8_t kModelAttributeBytes = 4;

// Lent when it has an owner, else copied.
filament::backend::BufferDescriptor UploadOf(const void* data, size_t bytes, const std::shared_ptr<const void>& owner) {
    return owner != nullptr ? detail::LendToEngine(data, bytes, owner) : detail::CopyToEngine(data, bytes);
}

// Buffers 0 and 1 of every mesh: positions and tangent frames, the frames built straight into
// the block the engine takes.
void UploadPositionsAndTangents(filament::Engine& engine, VertexBuffer& vertices, const SharedSpan<float>& positions,
                                const float* normals, size_t n) {
    // The size comes from n, not from the span, so a partial triple is left out: 10 floats give n
    // = 3 and 36 bytes.
    vertices.setBufferAt(engine, 0, UploadOf(positions.values.data, n * 3 * sizeof(float), positions.owner));
    void* frames = nullptr;
    filament::backend::BufferDescriptor tangents = detail::MakeEngineBlock(n * sizeof(short4), &frames);
    // The block has to be filled before its descriptor moves to the engine below, because from
    // then on the engine may read and release it.
    WriteTangentFrames(normals, n, static_cast<short4*>(frames));
    vertices.setBufferAt(engine, 1, std::move(tangents));
}

MeshBuffers CreateMeshBuffers(filament::Engine& engine, const SharedSpan<float>& positions,
                              vokra::Span<const float> normals, const SharedSpan<int>& indices, bool modelLayout) {
    const size_t n = positions.values.size / 3;
    // An index past the last vertex would make the GPU read outside the vertex buffer, so the
    // indices are tested here along with the normals.
    if (!CheckMeshInput(n, normals, indices.values)) return {};

    VertexBuffer::Builder builder;
    // Tangent frames are quaternions with signed 16-bit components; normalization lets the shader
    // read 32767 as 1.0.
    builder.vertexCount(static_cast<uint32_t>(n))
        .bufferCount(modelLayout ? 3 : 2)
        .attribute(VertexAttribute::POSITION, 0, VertexBuffer::AttributeType::FLOAT3)
        .attribute(VertexAttribute::TANGENTS, 1, VertexBuffer::AttributeType::SHORT4)
        .normalized(VertexAttribute::TANGENTS);
    if (modelLayout) {
        // Three attributes over the same four bytes of each vertex.
        builder.attribute(VertexAttribute::COLOR, 2, VertexBuffer::AttributeType::UBYTE4, 0, kModelAttributeBytes)
            .normalized(VertexAttribute::COLOR)
            .attribute(VertexAttribute::UV0, 2, VertexBuffer::AttributeType::USHORT2, 0, kModelAttributeBytes)
            .normalized(VertexAttribute::UV0)
            .attribute(VertexAttribute::UV1, 2, VertexBuffer::AttributeType::USHORT2, 0, kModelAttributeBytes)
            .normalized(VertexAttribute::UV1);
    }
    MeshBuffers buffers;
    buffers.vertexBuffer = builder.build(engine);
    UploadPositionsAndTangents(engine, *buffers.vertexBuffer, positions, normals.data, n);
    if (modelLayout) {
        void* block = nullptr;
        filament::backend::BufferDescriptor white = detail::MakeEngineBlock(n * kModelAttributeBytes, &block);
        // Bytes of 0xFF read as 1.0 in each of the three normalized formats, as 255 / 255 for a
        // colour channel and 65535 / 65535 for a coordinate. Materials that use these attributes
        // thus get opaque white and coordinates of (1, 1).
        std::memset(block, 0xFF, n * kModelAttributeBytes);
        buffers.vertexBuffer->setBufferAt(engine, 2, std::move(white));
    }
    buffers.indexBuffer = CreateIndexBuffer(engine, indices);
    buffers.bounds = ComputeBounds(positions.values.data, n);
    return buffers;
}

}  // namespace

// Extra normals are accepted and too few are not: for 8 vertices 24 floats or more pass, while 23
// give 7 normals and fail.
bool CheckMeshInput(size_t vertexCount, vokra::Span<const float> normals, vokra::Span<const int> indices) {
    // Reading vertexCount normals from a shorter span would run past its end.
    if (!VOKRA_CHECK(normals.size / 3 >= vertexCount, "normals.size() / 3 >= vertexCount",
                     "%llu normals for %llu vertices", static_cast<unsigned long long>(normals.size / 3),
                     static_cast<unsigned long long>(vertexCount))) {
        return false;
    }
    return CheckIndicesInside(vertexCount, indices);
}

// The search gives the position of the first bad index, or the span's size when there is none.
// With 8 vertices the valid values are 0 to 7, so 8 is already outside.
bool CheckIndicesInside(size_t vertexCount, vokra::Span<const int> indices) {
    const size_t i = vokra::FindIndexOutside(indices, vertexCount);
    if (i == indices.size) return true;
    // The failure is known at this point; the constant false sends it through the usual check so
    // that the report can name the index and its position.
    return VOKRA_CHECK(false, "index >= 0 && index < vertexCount", "Index %d at %llu is outside the %llu vertices",
                       indices[i], static_cast<unsigned long long>(i), static_cast<unsigned long long>(vertexCount));
}

MeshBuffers CreateStaticMeshBuffers(filament::Engine& engine, vokra::Span<const float> positions,
                                    vokra::Span<const float> normals, vokra::Span<const int> indices) {
    return CreateMeshBuffers(engine, {positions, nullptr}, normals, {indices, nullptr}, false);
}

MeshBuffers CreateStaticMeshBuffers(filament::Engine& engine, const SharedSpan<float>& positions,
                                    vokra::Span<const float> normals, const SharedSpan<int>& indices) {
    return CreateMeshBuffers(engine, positions, normals, indices, false);
}

MeshBuffers CreateModelMeshBuffers(filament::Engine& engine, vokra::Span<const float> positions,
                                   vokra::Span<const float> normals, vokra::Span<const int> indices) {
    return CreateMeshBuffers(engine, {positions, nullptr}, normals, {indices, nullptr}, true);
}

std::unique_ptr<short4[]> BuildTangentFrames(const float* normals, size_t n) {
    // For n = 0 one element is allocated, and WriteTangentFrames leaves it untouched.
    std::unique_ptr<short4[]> frames(new short4[n > 0 ? n : 1]);
    WriteTangentFrames(normals, n, frames.get());
    return frames;
}

// Writes n quaternions to out, which must have room for them. With normals as the sole input the
// library chooses the tangent directions itself, so the frames carry the surface normal but follow
// no texture layout.
void WriteTangentFrames(const float* normals, size_t n, short4* out) {
    if (n == 0) return;
    // Three consecutive floats are read as one float3, and a stride of 0 means the normals are
    // tightly packed.
    filament::geometry::SurfaceOrientation* orientation =
        filament::geometry::SurfaceOrientation::Builder()
            .vertexCount(n)
            .normals(reinterpret_cast<const filament::math::float3*>(normals), 0)
            .build();
    if (orientation == nullptr) {
        VOKRA_ASSERT(orientation != nullptr);
        return;
    }
    orientation->getQuats(out, n, 0);
    // The builder hands over a heap object that the caller owns; the quaternions have been copied
    // to out, so it can go.
    delete orientation;
}

IndexBuffer* CreateIndexBuffer(filament::Engine& engine, const int* indices, size_t count) {
    // A bare pointer has no owner to hold on to, so the indices are copied.
    return CreateIndexBuffer(engine, {{indices, count}, nullptr});
}

// Indices name vertices from 0 up: their int bits are the unsigned ones the engine reads.
IndexBuffer* CreateIndexBuffer(filament::Engine& engine, const SharedSpan<int>& indices) {
    // Nothing is range-checked here: CreateMeshBuffers does so beforehand, and CheckIndicesInside
    // is there for direct callers.
    const size_t count = indices.values.size;
    IndexBuffer* buffer = IndexBuffer::Builder()
                              .indexCount(static_cast<uint32_t>(count))
                              .bufferType(IndexBuffer::IndexType::UINT)
                              .build(engine);
    // An empty list still gets a buffer object, but there is nothing to upload to it.
    if (count > 0) buffer->setBuffer(engine, UploadOf(indices.values.data, count * sizeof(uint32_t), indices.owner));
    return buffer;
}

// Returns the centre and half-extent that filament::Box stores: x values from 2 to 6 give centre 4
// and half-extent 2. The box is meaningful for a count of at least 1.
filament::Box ComputeBounds(const float* positions, size_t count) {
    filament::math::float3 lo(FLT_MAX), hi(-FLT_MAX);
    for (size_t i = 0; i < count; ++i) {
        const filament::math::float3 p(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
        lo = min(lo, p);
        hi = max(hi, p);
    }
    return filament::Box{(hi + lo) * 0.5f, (hi - lo) * 0.5f};
}

}  // namespace vokra_renderer
