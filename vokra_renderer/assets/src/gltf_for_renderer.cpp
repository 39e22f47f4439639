#include "vokra_renderer/gltf_for_renderer.h"

#include <picojson.h>

#include <algorithm>
#include <cstring>

#include "glb_reader_detail.h"
#include "vazoreva/json_text.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/glb_container.h"

namespace vokra_renderer::gltf {

namespace {

std::string Base64(const std::vector<unsigned char>& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < bytes.size()) v |= bytes[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

bool IsDataUri(const std::string& uri) { return uri.rfind("data:", 0) == 0; }

// The JSON array member of the root, or null.
picojson::array* ArrayMember(picojson::value& root, const char* key) {
    picojson::object& object = root.get<picojson::object>();
    const auto found = object.find(key);
    return found != object.end() && found->second.is<picojson::array>() ? &found->second.get<picojson::array>() : nullptr;
}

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

}  // namespace

bool PrepareForRenderer(const unsigned char* bytes, size_t size, const char* path,
                        std::vector<unsigned char>& rewritten, std::string& problem) {
    rewritten.clear();
    Document document;
    std::vector<int> parents;
    ImageBytes images;
    if (!LoadDocument(bytes, size, path, document, parents, &images)) {
        problem = "the GLB reader refuses it";
        return false;
    }
    if (!CheckData(document, problem)) return false;
    // gltfio 1.9.25 has no meshopt decoder: it reads such a view's empty fallback buffer through a
    // null pointer.
    for (const tinygltf::BufferView& view : document.model.bufferViews) {
        if (view.extensions.count("EXT_meshopt_compression") != 0) {
            problem = "the renderer's glTF loader cannot decode EXT_meshopt_compression";
            return false;
        }
    }

    // The JSON as the file has it (LoadDocument's parser may have seen a copy with stand-ins).
    GlbChunks chunks;
    const bool binary = IsGlb(bytes, size);
    std::string_view json(reinterpret_cast<const char*>(bytes), size);
    if (binary) {
        SplitGlb(bytes, size, chunks);
        json = chunks.json;
    }
    picojson::value root;
    std::string error;
    if (!VAzoreva::detail::ParseJson(json.data(), json.data() + json.size(), root, error) || !root.is<picojson::object>()) {
        problem = "its JSON does not parse";
        return false;
    }
    bool changed = false;
    if (picojson::array* buffers = ArrayMember(root, "buffers")) {
        for (size_t b = 0; b < buffers->size() && b < document.model.buffers.size(); ++b) {
            const std::string* uri = UriOf((*buffers)[b]);
            if (uri == nullptr || IsDataUri(*uri)) continue;
            (*buffers)[b].get<picojson::object>()["uri"] =
                picojson::value("data:application/octet-stream;base64," + Base64(document.model.buffers[b].data));
            changed = true;
        }
    }
    if (picojson::array* imageList = ArrayMember(root, "images")) {
        for (size_t i = 0; i < imageList->size() && i < document.model.images.size(); ++i) {
            const std::string* uri = UriOf((*imageList)[i]);
            if (uri == nullptr || IsDataUri(*uri)) continue;
            const auto found = images.find(static_cast<int>(i));
            if (found == images.end()) {
                problem = vokra::Format("image %zu names a file that is not a readable file inside the glTF's folder", i);
                return false;
            }
            const std::string type = ImageMimeType(document.model.images[i], *uri);
            (*imageList)[i].get<picojson::object>()["uri"] = picojson::value("data:" + type + ";base64," + Base64(found->second));
            changed = true;
        }
    }
    picojson::array* scenes = ArrayMember(root, "scenes");
    if (scenes == nullptr || scenes->empty()) {
        // gltfio makes no instance of a document without a scene (it dereferences a null one);
        // ReadGlbFromFile shows every node, so the renderer shows every root node.
        picojson::array roots;
        for (size_t n = 0; n < parents.size(); ++n) {
            if (parents[n] == -1) roots.emplace_back(static_cast<int64_t>(n));
        }
        picojson::object scene;
        scene["nodes"] = picojson::value(std::move(roots));
        root.get<picojson::object>()["scenes"] = picojson::value(picojson::array{picojson::value(std::move(scene))});
        root.get<picojson::object>()["scene"] = picojson::value(int64_t{0});
        changed = true;
    }
    if (!changed) return true;
    const std::string text = VAzoreva::detail::WriteJson(root, false);
    if (binary) {
        rewritten = JoinGlb(text, chunks.rest, chunks.restSize);
    } else {
        rewritten.assign(text.begin(), text.end());
    }
    return true;
}

}  // namespace vokra_renderer::gltf
