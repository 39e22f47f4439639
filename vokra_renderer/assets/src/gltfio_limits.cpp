/*
 * Fits a glTF document to what gltfio can load, partly by editing its JSON tree in place and
 * partly by measuring the parsed model and refusing it. The dropping functions change the tree and
 * log warnings. The counting and checking functions return false with the reason in problem. Order
 * matters: DropUnreadImages marks images and cuts the references to them before
 * RemoveDroppedImages renumbers with the same flags, and CountGltfioObjects reads the texture
 * references still in the tree and fills the totals that CheckPlacedVertices judges. The counts
 * and the position check start from the same scene roots, so both cover the nodes gltfio would
 * instantiate.
 */
#include "gltfio_limits.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "gltf_json.h"
#include "gltf_transforms.h"
#include "image_header.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/section_budget.h"

namespace vokra_renderer::gltf {

namespace {

// The semantics of gltfio's parser; any other prefix reads as no semantic.
bool HasSemantic(const std::string& name) {
    // Without a '_' find returns npos and substr takes the whole name. TEXCOORD_12 gives TEXCOORD,
    // while _ID gives an empty prefix that matches no semantic.
    const std::string_view prefix = std::string_view(name).substr(0, name.find('_'));
    for (const char* semantic : {"POSITION", "NORMAL", "TANGENT", "TEXCOORD", "COLOR", "JOINTS", "WEIGHTS"}) {
        if (prefix == semantic) return true;
    }
    return false;
}

// The attributes that take a vertex-buffer slot of their own.
uint32_t SlotsOf(const std::map<std::string, int>& attributes) {
    return static_cast<uint32_t>(std::count_if(attributes.begin(), attributes.end(), [](const auto& attribute) {
        // Both tests are needed: GltfioTakesAttribute also accepts names without a semantic, which
        // take no slot, and a semantic alone would count a set such as COLOR_1. Filtering here
        // keeps the count right even where the parsed model still lists attributes that were
        // dropped from the tree.
        return HasSemantic(attribute.first) && GltfioTakesAttribute(attribute.first);
    }));
}

bool IsTextureReference(const picojson::value& v) { return MemberOf(v, "index") != nullptr; }

// A whole number, as an integer or a double of the JSON, read without converting the tree's value.
bool WholeNumber(const picojson::value& v, double& out) {
    // The integer case must come first: picojson answers is<double>() with true for an integer
    // too, and its get<double>() then rewrites the stored value as a double.
    if (v.is<int64_t>()) {
        out = static_cast<double>(v.get<int64_t>());
        return true;
    }
    if (!v.is<double>()) return false;
    out = v.get<double>();
    // 2.0 passes and 2.5 fails. out is written in both cases, so callers must look at the result
    // before they use it.
    return out == std::floor(out);
}

bool TexCoordTaken(const picojson::value& reference) {
    const picojson::value* texCoord = MemberOf(reference, "texCoord");
    double set = 0;
    // A reference without texCoord is kept, since glTF then means set 0. With eight sets, 7 is
    // kept, while 8, -1, 1.5 or a string is refused.
    return texCoord == nullptr || (WholeNumber(*texCoord, set) && set >= 0 && set < kGltfioUvSets);
}

// Every texture reference below the value (an object member that is itself an object with an
// "index", as texture infos are wherever a material or its extensions hold them) that keep refuses
// is removed; returns how many were.
size_t KeepTextureReferences(picojson::value& value, const std::function<bool(const picojson::value&)>& keep) {
    size_t removed = 0;
    if (value.is<picojson::array>()) {
        // Elements of an array are searched but never removed themselves, so the positions of the
        // others do not shift.
        for (picojson::value& element : value.get<picojson::array>()) removed += KeepTextureReferences(element, keep);
        return removed;
    }
    if (!value.is<picojson::object>()) return 0;
    picojson::object& object = value.get<picojson::object>();
    for (auto member = object.begin(); member != object.end();) {
        // A refused reference goes with everything nested in it and counts as one. A kept one is
        // still searched, since its own extensions may hold further references.
        if (IsTextureReference(member->second) && !keep(member->second)) {
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns and advances by itself only when the member stays.
            member = object.erase(member);
            ++removed;
        } else {
            removed += KeepTextureReferences(member->second, keep);
            ++member;
        }
    }
    return removed;
}

// Removes the attributes gltfio does not take from an attribute object, counting them by name.
void DropAttributes(picojson::value& attributes, std::map<std::string, size_t>& dropped) {
    if (!attributes.is<picojson::object>()) return;
    picojson::object& object = attributes.get<picojson::object>();
    for (auto attribute = object.begin(); attribute != object.end();) {
        if (GltfioTakesAttribute(attribute->first)) {
            ++attribute;
            continue;
        }
        // The name is counted before the erase, because the key is destroyed with its entry.
        ++dropped[attribute->first];
        attribute = object.erase(attribute);
    }
}

std::string Listed(const std::map<std::string, size_t>& counts) {
    std::string text;
    // The map keeps the names sorted, so the text is the same for the same file, for example
    // "COLOR_1 (2), JOINTS_1 (1)".
    for (const auto& [name, count] : counts) text += vokra::Format("%s%s (%zu)", text.empty() ? "" : ", ", name.c_str(), count);
    return text;
}

// The nodes gltfio instantiates first: the scene the document names, else its first; a document
// without scenes gets one of every root node on the way to gltfio.
std::vector<int> SceneRoots(const tinygltf::Model& model, const std::vector<int>& parents) {
    if (model.scenes.empty()) {
        std::vector<int> roots;
        for (size_t n = 0; n < parents.size(); ++n) {
            if (parents[n] == -1) roots.push_back(static_cast<int>(n));
        }
        return roots;
    }
    // A default scene that is absent (-1) or out of range falls back to scene 0, which exists
    // because the empty list returned above.
    const bool named = model.defaultScene >= 0 && static_cast<size_t>(model.defaultScene) < model.scenes.size();
    return model.scenes[named ? static_cast<size_t>(model.defaultScene) : 0].nodes;
}

// tinygltf writes -1 for a reference that is absent, so this one test covers both a missing
// reference and one past the end of the list.
template <typename T>
bool Exists(const std::vector<T>& list, int index) {
    return index >= 0 && static_cast<size_t>(index) < list.size();
}

}  // namespace

bool GltfioTakesAttribute(const std::string& name) {
    // Names without a semantic are accepted before the strict list below, which would otherwise
    // refuse custom attributes such as _ID.
    if (!HasSemantic(name)) return true;
    if (name == "POSITION" || name == "NORMAL" || name == "TANGENT" || name == "COLOR_0" || name == "JOINTS_0" ||
        name == "WEIGHTS_0") {
        return true;
    }
    static const std::string kTexCoord = "TEXCOORD_";
    // The length test allows exactly one character after the prefix, so TEXCOORD_10 and
    // TEXCOORD_07 are refused although their digits could be read as a number. With eight sets the
    // last name taken is TEXCOORD_7. Comparing a single digit holds only while kGltfioUvSets is at
    // most 10.
    return name.size() == kTexCoord.size() + 1 && name.compare(0, kTexCoord.size(), kTexCoord) == 0 &&
           name.back() >= '0' && name.back() < '0' + kGltfioUvSets;
}

void DropWhatGltfioCannotTake(picojson::value& root, const char* path) {
    std::map<std::string, size_t> dropped;
    if (picojson::array* meshes = ArrayMember(root, "meshes")) {
        for (picojson::value& mesh : *meshes) {
            picojson::array* primitives = ArrayMember(mesh, "primitives");
            for (size_t p = 0; primitives != nullptr && p < primitives->size(); ++p) {
                picojson::value& primitive = (*primitives)[p];
                if (primitive.is<picojson::object>() && primitive.contains("attributes")) {
                    // The contains test above matters: operator[] on the object would otherwise
                    // add an empty "attributes" member to a primitive that has none.
                    DropAttributes(primitive.get<picojson::object>()["attributes"], dropped);
                }
                if (picojson::array* targets = ArrayMember(primitive, "targets")) {
                    // Each morph target is itself an attribute object, without an "attributes"
                    // member around it. Its drops go into the same counts, so one warning covers
                    // the whole file.
                    for (picojson::value& target : *targets) DropAttributes(target, dropped);
                }
            }
        }
    }
    if (!dropped.empty()) {
        VOKRA_LOG_WARNING("[gltf] %s: attributes dropped that the renderer's glTF loader does not take (it takes "
                          "TEXCOORD_0 to TEXCOORD_%d and one set each of COLOR, JOINTS and WEIGHTS): %s",
                          path, kGltfioUvSets - 1, Listed(dropped).c_str());
    }
    size_t textures = 0;
    if (picojson::array* materials = ArrayMember(root, "materials")) {
        for (picojson::value& material : *materials) textures += KeepTextureReferences(material, TexCoordTaken);
    }
    if (textures != 0) {
        VOKRA_LOG_WARNING("[gltf] %s: %zu texture references dropped whose texCoord names none of the %d UV sets "
                          "the renderer's glTF loader takes",
                          path, textures, kGltfioUvSets);
    }
}

namespace {

// The image index a texture or one of its extensions takes as its source, or -1.
int64_t SourceOf(const picojson::value& holder, size_t images) {
    const picojson::value* source = MemberOf(holder, "source");
    double index = -1;
    // The range is tested while the index is still a double, because converting a double that does
    // not fit an int64_t is undefined. With 3 images, sources 0 to 2 pass and 3 gives -1.
    if (source == nullptr || !WholeNumber(*source, index) || index < 0 || index >= static_cast<double>(images)) return -1;
    return static_cast<int64_t>(index);
}

// Calls change on the texture and on each of its extensions' objects.
template <typename Change>
void ForEachSourceHolder(picojson::value& texture, const Change& change) {
    change(texture);
    if (!texture.is<picojson::object>()) return;
    const auto extensions = texture.get<picojson::object>().find("extensions");
    if (extensions == texture.get<picojson::object>().end() || !extensions->second.is<picojson::object>()) return;
    // change may edit the members of the extension it is given, but must not add or remove entries
    // of this list, which is being iterated.
    for (auto& [name, extension] : extensions->second.get<picojson::object>()) change(extension);
}

}  // namespace

void DropUnreadImages(const ImageBytes& images, picojson::value& root, const char* path, std::vector<bool>& dropped) {
    picojson::array* imageList = ArrayMember(root, "images");
    dropped.assign(imageList != nullptr ? imageList->size() : 0, false);
    for (size_t i = 0; i < dropped.size(); ++i) {
        const picojson::value* uri = MemberOf((*imageList)[i], "uri");
        // Only an image named by a file can be missing here. One without a uri string or with a
        // data URI is passed over, and so is one whose bytes were read. The keys of images are
        // positions in this list, so the list must still have its original order.
        if (uri == nullptr || !uri->is<std::string>() || IsDataUri(uri->get<std::string>()) || images.count(static_cast<int>(i)) != 0) {
            continue;
        }
        dropped[i] = true;
        VOKRA_LOG_WARNING("[gltf] %s: image %zu (\"%s\") left out: no readable file of that name inside the glTF's folder",
                          path, i, uri->get<std::string>().c_str());
    }
    // With nothing dropped, the textures and materials are left exactly as they were.
    if (std::find(dropped.begin(), dropped.end(), true) == dropped.end()) return;
    picojson::array* textures = ArrayMember(root, "textures");
    std::vector<bool> shown(textures != nullptr ? textures->size() : 0, true);
    for (size_t t = 0; t < shown.size(); ++t) {
        // One lost source is enough to mark the texture as not shown, even if its own source went
        // and an extension still names an image that was read.
        ForEachSourceHolder((*textures)[t], [&](picojson::value& holder) {
            const int64_t source = SourceOf(holder, dropped.size());
            if (source < 0 || !dropped[static_cast<size_t>(source)]) return;
            holder.get<picojson::object>().erase("source");
            shown[t] = false;
        });
        // An extension whose source went has nothing left to say (its source is required).
        picojson::value* extensions = (*textures)[t].is<picojson::object>() && (*textures)[t].contains("extensions")
                                          ? &(*textures)[t].get<picojson::object>()["extensions"]
                                          : nullptr;
        // Only textures that lost a source are tidied; the extensions of the others stay
        // untouched.
        if (shown[t] || extensions == nullptr || !extensions->is<picojson::object>()) continue;
        picojson::object& list = extensions->get<picojson::object>();
        for (auto e = list.begin(); e != list.end();) {
            e = e->second.is<picojson::object>() && e->second.contains("source") ? std::next(e) : list.erase(e);
        }
        if (list.empty()) (*textures)[t].get<picojson::object>().erase("extensions");
    }
    // The textures stay in their list even without a source, so the indices that materials hold
    // remain valid and only references to the marked textures have to go.
    picojson::array* materials = ArrayMember(root, "materials");
    for (size_t m = 0; materials != nullptr && m < materials->size(); ++m) {
        KeepTextureReferences((*materials)[m], [&](const picojson::value& reference) {
            double index = 0;
            // A reference is removed only when it certainly names a marked texture. An index that
            // is not whole or is out of range is kept as it stands, and the range tests must
            // precede the lookup in shown.
            return !WholeNumber(*MemberOf(reference, "index"), index) || index < 0 || index >= static_cast<double>(shown.size()) ||
                   shown[static_cast<size_t>(index)];
        });
    }
}

void RemoveDroppedImages(const std::vector<bool>& dropped, picojson::value& root) {
    picojson::array* imageList = ArrayMember(root, "images");
    // The flags must describe the list as it is now. After a removal the list is shorter or gone,
    // so a second call with the same flags changes nothing.
    if (imageList == nullptr || imageList->size() != dropped.size() ||
        std::find(dropped.begin(), dropped.end(), true) == dropped.end()) {
        return;
    }
    // Maps old positions to new ones: flags {false, true, false} give {0, -1, 1}, so a texture
    // with source 2 ends with source 1.
    std::vector<int64_t> renumbered(dropped.size(), -1);
    picojson::array kept;
    for (size_t i = 0; i < dropped.size(); ++i) {
        if (dropped[i]) continue;
        renumbered[i] = static_cast<int64_t>(kept.size());
        kept.push_back(std::move((*imageList)[i]));
    }
    // glTF allows no empty "images" array, so the member goes when no image is left. imageList
    // points into the erased member from then on and must not be used.
    if (kept.empty()) {
        root.get<picojson::object>().erase("images");
    } else {
        *imageList = std::move(kept);
    }
    picojson::array* textures = ArrayMember(root, "textures");
    for (size_t t = 0; textures != nullptr && t < textures->size(); ++t) {
        ForEachSourceHolder((*textures)[t], [&](picojson::value& holder) {
            // Sources still carry the old numbering, so they are checked against the old count,
            // not the length of the shortened list. A source that still named a dropped image
            // would be written as -1, which is why DropUnreadImages has to cut those first.
            const int64_t source = SourceOf(holder, dropped.size());
            if (source >= 0) holder.get<picojson::object>()["source"] = picojson::value(renumbered[static_cast<size_t>(source)]);
        });
    }
}

namespace {

// The vertices of the mesh's primitives, saturating: the accessors' counts are the file's word.
size_t MeshVertices(const tinygltf::Model& model, const tinygltf::Mesh& mesh) {
    size_t vertices = 0;
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
        const auto position = primitive.attributes.find("POSITION");
        // A primitive without usable positions adds nothing, and two primitives that share an
        // accessor count its vertices twice.
        if (position == primitive.attributes.end() || !Exists(model.accessors, position->second)) continue;
        if (__builtin_add_overflow(vertices, model.accessors[static_cast<size_t>(position->second)].count, &vertices)) {
            return SIZE_MAX;
        }
    }
    return vertices;
}

}  // namespace

bool CountGltfioObjects(const Document& document, const std::vector<int>& parents, picojson::value& root,
                        GltfioObjects& objects, std::string& problem) {
    const tinygltf::Model& model = document.model;
    objects = {};
    struct Visit {
        int node;
        size_t depth;
    };
    // An explicit stack keeps a deep hierarchy off the call stack. Roots and children are pushed
    // in reverse, so that nodes are popped in document order, each subtree before the next
    // sibling.
    std::vector<Visit> pending;
    const std::vector<int> roots = SceneRoots(model, parents);
    for (auto r = roots.rbegin(); r != roots.rend(); ++r) pending.push_back({*r, 1});
    std::vector<bool> drawn(model.meshes.size(), false);
    size_t visits = 0;
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        if (!Exists(model.nodes, visit.node)) continue;
        // Visits are counted, not distinct nodes: a node reached by two paths counts twice. There
        // is no seen set, so these two limits are also what ends the walk if the children form a
        // cycle.
        if (++visits > kGltfioMaxNodes) {
            problem = vokra::Format("its scene makes more than the %zu nodes the renderer's glTF loader takes", kGltfioMaxNodes);
            return false;
        }
        if (visit.depth > kGltfioMaxNodeDepth) {
            problem = vokra::Format("its node hierarchy is deeper than the %zu levels the renderer's glTF loader takes",
                                    kGltfioMaxNodeDepth);
            return false;
        }
        const tinygltf::Node& node = model.nodes[static_cast<size_t>(visit.node)];
        if (Exists(model.meshes, node.mesh)) {
            // Each instance becomes a node of its own under this one, drawing the mesh.
            size_t copies = 1;
            if (IsInstanced(node)) {
                if (!InstanceCount(document, visit.node, copies, problem)) return false;
                // copies is tested alone first so that adding it to visits cannot overflow. The
                // node itself was already counted, so one with 10 instances adds 11 in all.
                if (copies > kGltfioMaxNodes || (visits += copies) > kGltfioMaxNodes) {
                    problem = vokra::Format("its scene makes more than the %zu nodes the renderer's glTF loader takes",
                                            kGltfioMaxNodes);
                    return false;
                }
                // The instances sit one level below their node, so a node at the deepest level
                // allowed may draw its mesh but not have copies.
                if (copies != 0 && visit.depth + 1 > kGltfioMaxNodeDepth) {
                    problem = vokra::Format("its node hierarchy is deeper than the %zu levels the renderer's glTF loader takes",
                                            kGltfioMaxNodeDepth);
                    return false;
                }
            }
            drawn[static_cast<size_t>(node.mesh)] = true;
            const tinygltf::Mesh& mesh = model.meshes[static_cast<size_t>(node.mesh)];
            // Counts each placement: a mesh of 3 primitives under a node with 4 instances adds 12.
            objects.drawnPrimitives += copies * mesh.primitives.size();
            size_t placed = 0;
            if (__builtin_mul_overflow(copies, MeshVertices(model, mesh), &placed) ||
                __builtin_add_overflow(objects.placedVertices, placed, &objects.placedVertices)) {
                // The overflow builtins store the wrapped result, so it has to be replaced. Once
                // at SIZE_MAX the total stays there, since adding more overflows again.
                objects.placedVertices = SIZE_MAX;
            }
            if (Exists(model.skins, node.skin)) {
                const size_t joints = model.skins[static_cast<size_t>(node.skin)].joints.size();
                if (joints > kGltfioMaxBones) {
                    problem = vokra::Format("skin %d has %zu joints, more than the %zu bones the renderer takes", node.skin,
                                            joints, kGltfioMaxBones);
                    return false;
                }
                objects.skinnedRenderables += copies;
            }
        }
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
            pending.push_back({*child, visit.depth + 1});
        }
    }
    std::set<int> materials;
    bool defaultMaterial = false;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        // From here each drawn mesh counts once, however many nodes place it, unlike
        // drawnPrimitives above.
        if (!drawn[m]) continue;
        for (const tinygltf::Primitive& primitive : model.meshes[m].primitives) {
            // A primitive with POSITION, NORMAL, TEXCOORD_0 and _ID and one morph target with
            // POSITION gives 1 + 3 + 1 = 5 slots.
            uint32_t slots = 1 + SlotsOf(primitive.attributes);
            for (const auto& target : primitive.targets) slots += SlotsOf(target);
            objects.primitiveSlots.push_back(slots);
            if (Exists(model.materials, primitive.material)) {
                materials.insert(primitive.material);
            } else {
                defaultMaterial = true;
            }
        }
    }
    // Primitives without an existing material share one default: materials 0, 0, 2 and -1 make
    // three instances.
    objects.materialInstances = materials.size() + (defaultMaterial ? 1 : 0);
    std::set<double> textures;
    picojson::array* materialList = ArrayMember(root, "materials");
    for (const int m : materials) {
        if (materialList == nullptr || static_cast<size_t>(m) >= materialList->size()) continue;
        // Used here only to visit: the callback always keeps the reference, so the tree is
        // unchanged. The tree is read rather than the model because references dropped from it
        // must not count. The set makes a texture used by several materials count once.
        KeepTextureReferences((*materialList)[static_cast<size_t>(m)], [&](const picojson::value& reference) {
            double index = 0;
            if (WholeNumber(*MemberOf(reference, "index"), index)) textures.insert(index);
            return true;
        });
    }
    objects.textures = textures.size();
    return true;
}

namespace {

// What the mesh's primitives place at the matrix stays within the floats.
bool MeshPlacedWithinFloats(const Document& document, const tinygltf::Mesh& mesh, const Matrix& placement,
                            std::map<int, std::array<double, 3>>& magnitudes, bool& within, std::string& problem) {
    // Two answers are kept apart: the return value is false only when an accessor cannot be read,
    // with problem set, while within tells whether the positions stay finite.
    within = true;
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
        const auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end()) continue;
        auto found = magnitudes.find(position->second);
        // The caller shares this cache across nodes and instances, so an accessor's values are
        // scanned once and each further placement costs only a matrix bound.
        if (found == magnitudes.end()) {
            std::array<double, 3> m{};
            if (!MaxMagnitudes(document, position->second, m, problem)) return false;
            found = magnitudes.emplace(position->second, m).first;
        }
        within &= PlacesWithinFloats(placement, found->second);
    }
    return true;
}

}  // namespace

std::vector<bool> SceneNodes(const tinygltf::Model& model, const std::vector<int>& parents) {
    std::vector<bool> seen(model.nodes.size(), false);
    std::vector<int> pending = SceneRoots(model, parents);
    while (!pending.empty()) {
        const int n = pending.back();
        pending.pop_back();
        // Marking nodes ends the walk on shared children and cycles. Unlike the count in
        // CountGltfioObjects, each node is expanded once, as only reachability is asked.
        if (!Exists(model.nodes, n) || seen[static_cast<size_t>(n)]) continue;
        seen[static_cast<size_t>(n)] = true;
        const std::vector<int>& children = model.nodes[static_cast<size_t>(n)].children;
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return seen;
}

bool CheckPlacedPositions(const Document& document, const std::vector<int>& parents, std::string& problem) {
    const tinygltf::Model& model = document.model;
    const std::vector<Matrix> world = WorldMatrices(model, parents);
    std::map<int, std::array<double, 3>> magnitudes;
    // A node that the scene reaches twice is placed alike both times.
    const std::vector<bool> drawn = SceneNodes(model, parents);
    for (int n = 0; n < static_cast<int>(model.nodes.size()); ++n) {
        const tinygltf::Node& node = model.nodes[static_cast<size_t>(n)];
        if (!drawn[static_cast<size_t>(n)] || !Exists(model.meshes, node.mesh)) continue;
        const tinygltf::Mesh& mesh = model.meshes[static_cast<size_t>(node.mesh)];
        bool within = true;
        if (!IsInstanced(node)) {
            if (!MeshPlacedWithinFloats(document, mesh, world[static_cast<size_t>(n)], magnitudes, within, problem)) return false;
            if (!within) {
                problem = vokra::Format("node %d places vertex positions that are not finite", n);
                return false;
            }
            continue;
        }
        Instances instances;
        if (!ReadInstances(document, n, instances, problem)) return false;
        for (size_t i = 0; i < instances.count; ++i) {
            // The instance's matrix is the right-hand factor, so it applies to a vertex first and
            // the node's world matrix after it. A node with no copies places nothing and passes.
            const Matrix placement = Multiply(world[static_cast<size_t>(n)], instances.At(i));
            if (!MeshPlacedWithinFloats(document, mesh, placement, magnitudes, within, problem)) return false;
            if (!within) {
                problem = vokra::Format("instance %zu of node %d places vertex positions that are not finite", i, n);
                return false;
            }
        }
    }
    return true;
}

bool CheckPlacedVertices(const GltfioObjects& objects, size_t glbBytes, std::string& problem) {
    const size_t budget = LoadBudget(glbBytes);
    size_t bytes = 0;
    // Three floats make 12 bytes a vertex, so 1000 placed vertices need 12000 bytes. A count
    // saturated at SIZE_MAX overflows the product and is refused whatever the budget is.
    if (__builtin_mul_overflow(objects.placedVertices, sizeof(float) * 3, &bytes) || bytes > budget) {
        problem = vokra::Format("its nodes place %zu vertices, whose positions the renderer's glTF loader unpacks for each "
                                "node: more than the %zu bytes its data can describe",
                                objects.placedVertices, budget);
        return false;
    }
    return true;
}

bool CheckDecodedImages(const Document& document, const ImageBytes& images, size_t glbBytes, std::string& problem) {
    // A set, so that an image shared by several textures is counted once.
    std::set<int> sources;
    for (const tinygltf::Texture& texture : document.model.textures) {
        if (texture.source >= 0) sources.insert(texture.source);
    }
    size_t decoded = 0;
    for (const int image : sources) {
        const auto found = images.find(image);
        // An image without bytes gives the decoder nothing to allocate for.
        if (found == images.end() || found->second.empty()) continue;
        ImageSize declared;
        if (!ReadImageSize(found->second.data(), found->second.size(), declared)) {
            problem = vokra::Format("image %d is not a PNG or JPEG image whose size its header gives", image);
            return false;
        }
        size_t pixels = 0, bytes = 0;
        // The sides are widened to size_t before multiplying, so the product is not cut to their
        // own type. A 1024 by 1024 image adds 4194304 bytes.
        if (__builtin_mul_overflow(size_t{declared.width}, size_t{declared.height}, &pixels) ||
            __builtin_mul_overflow(pixels, size_t{4}, &bytes) || __builtin_add_overflow(decoded, bytes, &decoded)) {
            // Replaces the wrapped result with the largest value, so that the sum below overflows
            // for any document that has bytes. Further images could not change the outcome.
            decoded = SIZE_MAX;
            break;
        }
    }
    const size_t budget = LoadBudget(glbBytes);
    size_t load = 0;
    // For a document of 1000000 bytes with one 1024 by 1024 image the load is 3000000 + 4194304 =
    // 7194304 bytes. A load equal to the budget still passes.
    if (__builtin_mul_overflow(glbBytes, size_t{3}, &load) || __builtin_add_overflow(load, decoded, &load) || load > budget) {
        problem = vokra::Format("its images would take %zu bytes decoded, more than the %zu bytes its data can describe",
                                decoded, budget);
        return false;
    }
    return true;
}

}  // namespace vokra_renderer::gltf
