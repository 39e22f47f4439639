/*
 * Computes where a glTF document's nodes and their GPU instances stand, as 4x4 float matrices
 * stored column by column. For nodes, LocalMatrix gives the transform relative to the parent,
 * FromTheRoots an order with parents first, and WorldMatrices combines the two. For instances,
 * InstanceCount validates the accessors that the attributes name, ReadInstances unpacks them, and
 * Trs or At then yields one instance's transform. The instance readers return false and put the
 * cause in problem when the data does not fit.
 */
#include "gltf_transforms.h"

#include <cfloat>
#include <cmath>

#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer::gltf {

// The product applies b first, then a, so a parent's matrix goes on the left. With a moving x by 5
// and b scaling by 2, x = 1 lands on 7; swapped, it would land on 12.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
            m[c * 4 + r] = sum;
        }
    }
    return m;
}

Matrix TrsMatrix(const float t[3], const float q[4], const float s[3]) {
    Matrix m{};
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // Three columns one after another, right only for a unit quaternion, as nothing normalises q
    // here. A quarter turn about z, q = (0, 0, 0.7071, 0.7071), makes the first column about (0,
    // 1, 0): x turns into y.
    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                        2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                        2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c) {
        // Each factor scales a whole column, so the scale acts along the node's own axes, before
        // the rotation.
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    }
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

Matrix LocalMatrix(const tinygltf::Node& node) {
    // A full matrix wins over translation, rotation and scale, which are then not looked at.
    if (node.matrix.size() == 16) {
        Matrix m{};
        for (size_t k = 0; k < 16; ++k) m[k] = static_cast<float>(node.matrix[k]);
        return m;
    }
    float t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
    if (node.translation.size() == 3) for (size_t k = 0; k < 3; ++k) t[k] = static_cast<float>(node.translation[k]);
    if (node.scale.size() == 3) for (size_t k = 0; k < 3; ++k) s[k] = static_cast<float>(node.scale[k]);
    if (node.rotation.size() == 4) for (size_t k = 0; k < 4; ++k) q[k] = static_cast<float>(node.rotation[k]);
    return TrsMatrix(t, q, s);
}

// Walks breadth first from the nodes whose parent is -1. With parents {2, -1, 1} and matching
// child lists the order is 1, 2, 0. Nodes that no root reaches are left out, and a node listed as
// a child twice would appear twice.
std::vector<int> FromTheRoots(const tinygltf::Model& model, const std::vector<int>& parents) {
    std::vector<int> order;
    order.reserve(parents.size());
    for (size_t n = 0; n < parents.size(); ++n) {
        if (parents[n] == -1) order.push_back(static_cast<int>(n));
    }
    // The list is its own queue: it grows while it is walked, hence the index and the size read
    // anew each round.
    for (size_t next = 0; next < order.size(); ++next) {
        for (int child : model.nodes[static_cast<size_t>(order[next])].children) order.push_back(child);
    }
    return order;
}

std::vector<Matrix> WorldMatrices(const tinygltf::Model& model, const std::vector<int>& parents) {
    std::vector<Matrix> world(model.nodes.size());
    for (int n : FromTheRoots(model, parents)) {
        const size_t node = static_cast<size_t>(n);
        const Matrix local = LocalMatrix(model.nodes[node]);
        // The parent's world matrix is already final here, because the order puts parents first.
        world[node] = parents[node] == -1 ? local : Multiply(world[static_cast<size_t>(parents[node])], local);
    }
    return world;
}

// Bounds each coordinate of every point whose absolute coordinates stay within magnitudes. A row
// with scale 2, no other factors and translation 10 gives 16 for a magnitude of 3.
bool PlacesWithinFloats(const Matrix& m, const std::array<double, 3>& magnitudes) {
    for (int row = 0; row < 3; ++row) {
        // An entry that is not finite gives NaN or infinity here, even against a magnitude of 0.
        double bound = std::fabs(static_cast<double>(m[12 + row]));
        for (int c = 0; c < 3; ++c) bound += std::fabs(static_cast<double>(m[c * 4 + row])) * magnitudes[static_cast<size_t>(c)];
        // Negated so that NaN, which fails every comparison, is refused too.
        if (!(bound < static_cast<double>(FLT_MAX))) return false;
    }
    return true;
}

namespace {

const tinygltf::Value* InstanceAttributes(const tinygltf::Node& node) {
    const auto found = node.extensions.find(kInstancingExtension);
    if (found == node.extensions.end() || !found->second.IsObject() || !found->second.Has("attributes")) return nullptr;
    const tinygltf::Value& attributes = found->second.Get("attributes");
    return attributes.IsObject() ? &attributes : nullptr;
}

struct TransformAttribute {
    const char* name;
    int type;
    const char* typeName;
    // Says which vector of Instances the unpacked values go to, so one loop serves all three
    // attributes.
    std::vector<float> Instances::*values;
};

constexpr TransformAttribute kTransformAttributes[] = {
    {"TRANSLATION", TINYGLTF_TYPE_VEC3, "VEC3", &Instances::translations},
    {"ROTATION", TINYGLTF_TYPE_VEC4, "VEC4", &Instances::rotations},
    {"SCALE", TINYGLTF_TYPE_VEC3, "VEC3", &Instances::scales},
};

}  // namespace

// An absent attribute gives its identity value. Otherwise i must be below count: instance 2 takes
// translations 6 to 8 and rotations 8 to 11.
void Instances::Trs(size_t i, float t[3], float q[4], float s[3]) const {
    for (size_t k = 0; k < 3; ++k) {
        t[k] = translations.empty() ? 0.0f : translations[3 * i + k];
        s[k] = scales.empty() ? 1.0f : scales[3 * i + k];
    }
    for (size_t k = 0; k < 4; ++k) q[k] = rotations.empty() ? (k == 3 ? 1.0f : 0.0f) : rotations[4 * i + k];
}

Matrix Instances::At(size_t i) const {
    float t[3], q[4], s[3];
    Trs(i, t, q, s);
    return TrsMatrix(t, q, s);
}

bool IsInstanced(const tinygltf::Node& node) { return node.extensions.count(kInstancingExtension) != 0; }

// Checks every attribute, not just the three transforms, since all must agree on one count: 100,
// 100 and 99 fail. After a failure count may already have been changed.
bool InstanceCount(const Document& document, int node, size_t& count, std::string& problem) {
    const tinygltf::Value* attributes = InstanceAttributes(document.model.nodes[static_cast<size_t>(node)]);
    if (attributes == nullptr || attributes->Keys().empty()) {
        problem = vokra::Format("the instances of node %d have no attributes", node);
        return false;
    }
    bool first = true;
    for (const std::string& name : attributes->Keys()) {
        const tinygltf::Value& accessor = attributes->Get(name);
        const int index = accessor.IsInt() ? accessor.GetNumberAsInt() : -1;
        if (index < 0 || static_cast<size_t>(index) >= document.model.accessors.size()) {
            problem = vokra::Format("the instance attribute %s of node %d names no accessor", name.c_str(), node);
            return false;
        }
        const size_t n = document.model.accessors[static_cast<size_t>(index)].count;
        if (!first && n != count) {
            problem = vokra::Format("the instance attributes of node %d differ in count", node);
            return false;
        }
        count = n;
        first = false;
    }
    return true;
}

bool ReadInstances(const Document& document, int node, Instances& instances, std::string& problem) {
    instances = {};
    // This must come first: it proves that the attributes exist and that their accessor indices
    // are in range, which the lines below rely on unchecked.
    if (!InstanceCount(document, node, instances.count, problem)) return false;
    const tinygltf::Value& attributes = *InstanceAttributes(document.model.nodes[static_cast<size_t>(node)]);
    for (const TransformAttribute& attribute : kTransformAttributes) {
        if (!attributes.Has(attribute.name)) continue;
        const int accessor = attributes.Get(attribute.name).GetNumberAsInt();
        if (document.model.accessors[static_cast<size_t>(accessor)].type != attribute.type) {
            problem = vokra::Format("the instance attribute %s of node %d is not of type %s", attribute.name, node,
                                    attribute.typeName);
            return false;
        }
        if (!UnpackFloats(document, accessor, instances.*attribute.values, problem)) return false;
    }
    return true;
}

}  // namespace vokra_renderer::gltf
