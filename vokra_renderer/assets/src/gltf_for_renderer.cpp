#include "vokra_renderer/gltf_for_renderer.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "glb_reader_detail.h"
#include "gltf_extensions.h"
#include "gltf_json.h"
#include "gltf_transforms.h"
#include "gltfio_limits.h"
#include "vazoreva/json_text.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/string_utils.h"
#include "vokra_renderer/glb_container.h"

namespace vokra_renderer::gltf {

namespace {

const std::string* UriOf(picojson::value& entry) {
    if (!entry.is<picojson::object>()) return nullptr;
    const auto found = entry.get<picojson::object>().find("uri");
    if (found == entry.get<picojson::object>().end() || !found->second.is<std::string>()) return nullptr;
    return &found->second.get<std::string>();
}

std::string ImageMimeType(const tinygltf::Image& image, const std::string& uri) {
    if (!image.mimeType.empty()) return image.mimeType;
    std::string lower = uri;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool jpeg = lower.size() >= 4 && (lower.compare(lower.size() - 4, 4, ".jpg") == 0 ||
                                            (lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".jpeg") == 0));
    return jpeg ? "image/jpeg" : "image/png";
}

// Every accessor inside its data, and every index of a primitive inside the vertices that all its
// attributes have.
bool CheckData(const Document& document, std::string& problem) {
    const tinygltf::Model& model = document.model;
    for (size_t a = 0; a < model.accessors.size(); ++a) {
        if (!CheckAccessor(document, static_cast<int>(a), problem)) return false;
    }
    for (const tinygltf::Mesh& mesh : model.meshes) {
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            if (primitive.indices < 0) continue;
            size_t vertices = SIZE_MAX;
            for (const auto& [semantic, accessor] : primitive.attributes) {
                if (accessor < 0 || static_cast<size_t>(accessor) >= model.accessors.size()) {
                    problem = vokra::Format("attribute %s names no accessor", semantic.c_str());
                    return false;
                }
                vertices = std::min(vertices, model.accessors[static_cast<size_t>(accessor)].count);
            }
            std::vector<uint32_t> indices;
            if (!UnpackIndices(document, primitive.indices, indices, problem)) return false;
            for (uint32_t index : indices) {
                if (index >= vertices) {
                    problem = vokra::Format("index %u is outside its primitive's %zu vertices", index, vertices);
                    return false;
                }
            }
        }
    }
    return true;
}

// The binary chunk that gltfio gets: slices of the checked buffers, each at an offset aligned
// for any accessor, copied once when the GLB is written.
class BinLayout {
public:
    size_t Add(const uint8_t* data, size_t size) {
        const size_t at = _size;
        _slices.push_back({data, size, at});
        _size = (at + size + kAlignment - 1) / kAlignment * kAlignment;
        return at;
    }
    size_t Size() const { return _size; }
    // Appended slice by slice, only the alignment gaps zeroed: the chunk is as large as the model.
    void AppendTo(std::vector<unsigned char>& out) const {
        const size_t start = out.size();
        for (const Slice& slice : _slices) {
            out.resize(start + slice.offset, 0);
            out.insert(out.end(), slice.data, slice.data + slice.size);
        }
        out.resize(start + _size, 0);
    }

private:
    static constexpr size_t kAlignment = 16;
    struct Slice {
        const uint8_t* data;
        size_t size, offset;
    };
    std::vector<Slice> _slices;
    size_t _size = 0;
};

picojson::value Number(size_t n) { return picojson::value(static_cast<int64_t>(n)); }

void PlaceView(picojson::object& view, size_t offset, size_t length) {
    view["buffer"] = Number(0);
    view["byteOffset"] = Number(offset);
    view["byteLength"] = Number(length);
}

void EraseExtension(picojson::object& object, const char* name) {
    const auto extensions = object.find("extensions");
    if (extensions == object.end() || !extensions->second.is<picojson::object>()) return;
    extensions->second.get<picojson::object>().erase(name);
    if (extensions->second.get<picojson::object>().empty()) object.erase(extensions);
}

void EraseFromList(picojson::value& root, const char* key, const std::string& name) {
    picojson::array* list = ArrayMember(root, key);
    if (list == nullptr) return;
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](const picojson::value& v) { return v.is<std::string>() && v.get<std::string>() == name; }),
                list->end());
    if (list->empty()) root.get<picojson::object>().erase(key);
}

// Every buffer view into the one buffer of the binary chunk: views inside their buffers keep
// their bytes where the buffer goes, decoded meshopt views get their decoded bytes and lose the
// extension, which gltfio cannot decode.
bool PlaceBufferViews(const Document& document, picojson::value& root, BinLayout& bin, std::string& problem) {
    const tinygltf::Model& model = document.model;
    std::vector<size_t> bufferOffsets;
    for (const tinygltf::Buffer& buffer : model.buffers) bufferOffsets.push_back(bin.Add(buffer.data.data(), buffer.data.size()));
    picojson::array* views = ArrayMember(root, "bufferViews");
    const size_t count = views != nullptr ? views->size() : 0;
    if (count != model.bufferViews.size()) {
        problem = "its buffer views do not read alike";
        return false;
    }
    for (size_t v = 0; v < count; ++v) {
        Bytes bytes;
        if (!(*views)[v].is<picojson::object>() || !ViewBytes(document, static_cast<int>(v), bytes)) {
            problem = vokra::Format("buffer view %zu lies outside its buffer", v);
            return false;
        }
        picojson::object& view = (*views)[v].get<picojson::object>();
        const tinygltf::BufferView& checked = model.bufferViews[v];
        if (document.viewDecoded[v]) {
            PlaceView(view, bin.Add(bytes.data, bytes.size), bytes.size);
            EraseExtension(view, "EXT_meshopt_compression");
        } else {
            PlaceView(view, bufferOffsets[static_cast<size_t>(checked.buffer)] + checked.byteOffset, checked.byteLength);
        }
    }
    EraseFromList(root, "extensionsUsed", "EXT_meshopt_compression");
    EraseFromList(root, "extensionsRequired", "EXT_meshopt_compression");
    return true;
}

// Images named by a file URI take the bytes the check read, from a buffer view of their own.
void PlaceImages(const Document& document, const ImageBytes& images, picojson::value& root, BinLayout& bin) {
    picojson::array* imageList = ArrayMember(root, "images");
    if (imageList == nullptr) return;
    for (size_t i = 0; i < imageList->size() && i < document.model.images.size(); ++i) {
        const std::string* uri = UriOf((*imageList)[i]);
        if (uri == nullptr || IsDataUri(*uri)) continue;
        // One the check did not read was dropped with its textures (DropUnreadImages).
        const auto found = images.find(static_cast<int>(i));
        if (found == images.end()) continue;
        picojson::object view;
        PlaceView(view, bin.Add(found->second.data(), found->second.size()), found->second.size());
        if (ArrayMember(root, "bufferViews") == nullptr) root.get<picojson::object>()["bufferViews"] = picojson::value(picojson::array{});
        picojson::array& views = *ArrayMember(root, "bufferViews");
        views.emplace_back(std::move(view));
        picojson::object& image = (*imageList)[i].get<picojson::object>();
        image["mimeType"] = picojson::value(ImageMimeType(document.model.images[i], *uri));
        image.erase("uri");
        image["bufferView"] = Number(views.size() - 1);
    }
}

// gltfio 1.9.25 crashes on a primitive whose indices accessor is sparse (it applies the
// substitutions to a vertex-buffer slot that does not exist): such an accessor gets the indices
// as the check unpacked them, as 32-bit values in a buffer view of their own. dense keeps them
// until the GLB is written.
bool DensifySparseIndices(const Document& document, picojson::value& root, BinLayout& bin,
                          std::vector<std::vector<uint32_t>>& dense, std::string& problem) {
    const tinygltf::Model& model = document.model;
    std::vector<bool> done(model.accessors.size(), false);
    picojson::array* accessors = ArrayMember(root, "accessors");
    picojson::array* views = ArrayMember(root, "bufferViews");
    dense.reserve(model.accessors.size());
    for (const tinygltf::Mesh& mesh : model.meshes) {
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            const int a = primitive.indices;
            if (a < 0 || static_cast<size_t>(a) >= model.accessors.size() || done[static_cast<size_t>(a)] ||
                !model.accessors[static_cast<size_t>(a)].sparse.isSparse) {
                continue;
            }
            done[static_cast<size_t>(a)] = true;
            if (accessors == nullptr || views == nullptr || !(*accessors)[static_cast<size_t>(a)].is<picojson::object>()) {
                problem = "its accessors do not read alike";
                return false;
            }
            std::vector<uint32_t>& values = dense.emplace_back();
            if (!UnpackIndices(document, a, values, problem)) return false;
            const size_t bytes = values.size() * sizeof(uint32_t);
            picojson::object view;
            PlaceView(view, bin.Add(reinterpret_cast<const uint8_t*>(values.data()), bytes), bytes);
            views->emplace_back(std::move(view));
            picojson::object& accessor = (*accessors)[static_cast<size_t>(a)].get<picojson::object>();
            accessor.erase("sparse");
            accessor.erase("byteOffset");
            accessor["bufferView"] = Number(views->size() - 1);
            accessor["componentType"] = Number(TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        }
    }
    return true;
}

// gltfio 1.9.25 reads no EXT_mesh_gpu_instancing and would draw an instanced node's mesh once,
// by the node's own transform. Each instance becomes a child node of its own that draws the mesh
// placed by the instance's transform, which the extension applies before the node's; the node
// keeps its transform and children and draws nothing itself.
// Only the nodes of the scene, whose instances the limits counted, are expanded: gltfio makes
// nothing of the others.
bool ExpandInstances(const Document& document, const std::vector<int>& parents, picojson::value& root, std::string& problem) {
    const tinygltf::Model& model = document.model;
    picojson::array* nodes = ArrayMember(root, "nodes");
    picojson::array added;
    const std::vector<bool> drawn = SceneNodes(model, parents);
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const int mesh = model.nodes[n].mesh;
        if (!drawn[n] || !IsInstanced(model.nodes[n]) || mesh < 0 || static_cast<size_t>(mesh) >= model.meshes.size()) continue;
        if (nodes == nullptr || nodes->size() != model.nodes.size() || !(*nodes)[n].is<picojson::object>()) {
            problem = "its nodes do not read alike";
            return false;
        }
        Instances instances;
        if (!ReadInstances(document, static_cast<int>(n), instances, problem)) return false;
        picojson::object& node = (*nodes)[n].get<picojson::object>();
        picojson::array children;
        if (node.count("children") != 0 && node["children"].is<picojson::array>()) children = node["children"].get<picojson::array>();
        for (size_t i = 0; i < instances.count; ++i) {
            picojson::object copy;
            for (const char* drawing : {"mesh", "skin", "weights"}) {
                if (node.count(drawing) != 0) copy[drawing] = node[drawing];
            }
            float t[3], q[4], scale[3];
            instances.Trs(i, t, q, scale);
            copy["translation"] = picojson::value(picojson::array{picojson::value(double{t[0]}), picojson::value(double{t[1]}),
                                                                  picojson::value(double{t[2]})});
            copy["rotation"] = picojson::value(picojson::array{picojson::value(double{q[0]}), picojson::value(double{q[1]}),
                                                               picojson::value(double{q[2]}), picojson::value(double{q[3]})});
            copy["scale"] = picojson::value(picojson::array{picojson::value(double{scale[0]}), picojson::value(double{scale[1]}),
                                                            picojson::value(double{scale[2]})});
            children.push_back(Number(model.nodes.size() + added.size()));
            added.push_back(picojson::value(std::move(copy)));
        }
        for (const char* drawing : {"mesh", "skin", "weights"}) node.erase(drawing);
        EraseExtension(node, kInstancingExtension);
        if (!children.empty()) node["children"] = picojson::value(std::move(children));
    }
    if (!added.empty()) nodes->insert(nodes->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    EraseFromList(root, "extensionsUsed", kInstancingExtension);
    EraseFromList(root, "extensionsRequired", kInstancingExtension);
    return true;
}

// The indices accessors that the Draco stage added for primitives without one reach gltfio too,
// which then decodes the triangles into them instead of drawing the decoded points in order.
bool AddDecodedIndices(const Document& document, picojson::value& root, std::string& problem) {
    if (document.addedIndices.empty()) return true;
    picojson::array* accessors = ArrayMember(root, "accessors");
    picojson::array* meshes = ArrayMember(root, "meshes");
    for (const Document::AddedIndices& added : document.addedIndices) {
        picojson::array* primitives =
            meshes != nullptr && added.mesh < meshes->size() ? ArrayMember((*meshes)[added.mesh], "primitives") : nullptr;
        if (accessors == nullptr || accessors->size() != static_cast<size_t>(added.accessor) || primitives == nullptr ||
            added.primitive >= primitives->size() || !(*primitives)[added.primitive].is<picojson::object>()) {
            problem = "its accessors do not read alike";
            return false;
        }
        picojson::object accessor;
        accessor["componentType"] = Number(TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        accessor["count"] = Number(document.model.accessors[static_cast<size_t>(added.accessor)].count);
        accessor["type"] = picojson::value("SCALAR");
        accessors->emplace_back(std::move(accessor));
        (*primitives)[added.primitive].get<picojson::object>()["indices"] = Number(static_cast<size_t>(added.accessor));
    }
    return true;
}

// glTF 2.0 forbids loading an asset that requires an extension the reader lacks; one that is only
// used is passed by after a word, as gltfio passes it by.
bool CheckExtensions(const Document& document, const char* path, std::string& problem) {
    const std::vector<std::string> required = ExtensionsNotRead(document.model.extensionsRequired, GltfReader::Renderer);
    if (!required.empty()) {
        problem = vokra::Format("it requires the extension %s, which the renderer's glTF loader does not read",
                                required[0].c_str());
        return false;
    }
    const std::vector<std::string> used = ExtensionsNotRead(document.model.extensionsUsed, GltfReader::Renderer);
    if (!used.empty()) {
        VOKRA_LOG_WARNING("[gltf] %s: it uses extensions that the renderer's glTF loader does not read, which are passed by: %s",
                          path, vokra::Join(vokra::Span<const std::string>(used.data(), used.size()), ", ").c_str());
    }
    return true;
}

// gltfio makes no instance of a document without a scene (it dereferences a null one);
// ReadGlbFromFile shows every node, so the renderer shows every root node.
void AddSceneOfRoots(const std::vector<int>& parents, picojson::value& root) {
    picojson::array* scenes = ArrayMember(root, "scenes");
    if (scenes != nullptr && !scenes->empty()) return;
    picojson::array roots;
    for (size_t n = 0; n < parents.size(); ++n) {
        if (parents[n] == -1) roots.emplace_back(static_cast<int64_t>(n));
    }
    picojson::object scene;
    scene["nodes"] = picojson::value(std::move(roots));
    root.get<picojson::object>()["scenes"] = picojson::value(picojson::array{picojson::value(std::move(scene))});
    root.get<picojson::object>()["scene"] = picojson::value(int64_t{0});
}

constexpr uint32_t kBinChunk = 0x004E4942;

// The GLB of the JSON and the binary chunk laid out, written once.
bool WriteGlb(picojson::value& root, const BinLayout& bin, std::vector<unsigned char>& glb, std::string& problem) {
    if (bin.Size() != 0) {
        picojson::object buffer;
        buffer["byteLength"] = Number(bin.Size());
        root.get<picojson::object>()["buffers"] = picojson::value(picojson::array{picojson::value(std::move(buffer))});
    } else {
        root.get<picojson::object>().erase("buffers");
    }
    const std::string text = VAzoreva::detail::WriteJson(root, false);
    const size_t chunk = bin.Size() != 0 ? 8 + bin.Size() : 0;
    if (text.size() + chunk > UINT32_MAX - 64) {
        problem = "it is too large for the renderer's glTF loader";
        return false;
    }
    glb = JoinGlb(text, nullptr, 0);
    if (chunk == 0) return true;
    glb.reserve(glb.size() + chunk);
    const uint32_t header[2] = {static_cast<uint32_t>(bin.Size()), kBinChunk};
    const auto* headerBytes = reinterpret_cast<const unsigned char*>(header);
    glb.insert(glb.end(), headerBytes, headerBytes + sizeof(header));
    bin.AppendTo(glb);
    const uint32_t total = static_cast<uint32_t>(glb.size());
    std::memcpy(glb.data() + 8, &total, sizeof(total));
    return true;
}

}  // namespace

bool PrepareForRenderer(const unsigned char* bytes, size_t size, const char* path,
                        std::vector<unsigned char>& rewritten, GltfioObjects& objects, std::string& problem) {
    rewritten.clear();
    Document document;
    std::vector<int> parents;
    ImageBytes images;
    picojson::value root;
    if (!LoadDocument(bytes, size, path, document, parents, &images, &root)) {
        problem = "the GLB reader refuses it";
        return false;
    }
    if (!CheckExtensions(document, path, problem) || !AddDecodedIndices(document, root, problem) ||
        !CheckData(document, problem) || !CheckPositions(document, problem)) {
        return false;
    }
    DropWhatGltfioCannotTake(root, path);
    std::vector<bool> droppedImages;
    DropUnreadImages(images, root, path, droppedImages);
    if (!CountGltfioObjects(document, parents, root, objects, problem) || !CheckPlacedPositions(document, parents, problem)) {
        return false;
    }
    // gltfio gets the tree that was checked, written anew, never the file's own text: its parser
    // reads escaped and repeated keys otherwise than the check's.
    BinLayout bin;
    std::vector<std::vector<uint32_t>> denseIndices;
    if (!PlaceBufferViews(document, root, bin, problem) || !DensifySparseIndices(document, root, bin, denseIndices, problem)) {
        return false;
    }
    PlaceImages(document, images, root, bin);
    RemoveDroppedImages(droppedImages, root);
    if (!ExpandInstances(document, parents, root, problem)) return false;
    AddSceneOfRoots(parents, root);
    if (!WriteGlb(root, bin, rewritten, problem) || !CheckPlacedVertices(objects, rewritten.size(), problem) ||
        !CheckDecodedImages(document, images, rewritten.size(), problem)) {
        rewritten.clear();
        return false;
    }
    return true;
}

}  // namespace vokra_renderer::gltf
