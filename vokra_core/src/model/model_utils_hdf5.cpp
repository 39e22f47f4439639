/*
 * Moves a model between its in-memory record and an HDF5 file, with one read function and one
 * write function for each root group. A load takes the global HDF5 mutex, opens a reader, resets
 * the record and runs the section readers in a fixed order until one sets the error. A save first
 * refuses what could not be stored, then runs the matching section writers for the parts that are
 * present and closes the writer. Extents and names are checked here, while most stored values are
 * taken as they are. A separate probe warns before an existing file with unsupported groups is
 * replaced.
 */
#include "vokra_core/model/model_utils_hdf5.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "vazoreva/enum_type_info.h"
#include "vazoreva/type_builders.h"
#include "vokra_core/hdf5/group_rw_h5.h"
#include "vokra_core/hdf5/hdf5_utils.h"
#include "vokra_core/utils/string_utils.h"

namespace vokra::model {
namespace {

using ReaderGroup = GroupScopeGuard<GroupReader>;
using WriterGroup = GroupScopeGuard<GroupWriter>;

// Root groups of data a ModelData does not keep.
constexpr const char* kExperimentalGroups[] = {"rom", "sample_meshes", "bsh"};

// Extents from the file become int32 counts of the records.
constexpr uint64_t kMaxInt32 = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// A view of the vector's own three elements, not a copy, so the vector must outlive the span. This
// overload serves the writers.
template <typename T>
Span<const T> SpanOf(const NdArray<T, 3>& vector) {
    return Span<const T>(vector.data(), 3);
}

// The writable counterpart: attribute reads through this span land directly in the record's field.
template <typename T>
Span<T> SpanOf(NdArray<T, 3>& vector) {
    return Span<T>(vector.data(), 3);
}

// These two tables serve both directions: the readers look up values by name, the writers names by
// value.
const VAzoreva::EnumTypeInfo& SoftMaterialTypeInfo() { return VAzoreva::GetTypeInfo<SoftMaterialType>(); }
const VAzoreva::EnumTypeInfo& PsdStrategyInfo() { return VAzoreva::GetTypeInfo<MaterialPsdStrategy>(); }

// The item name of an enumeration value, empty when it has none.
template <typename Enum>
std::string_view ItemName(const VAzoreva::EnumTypeInfo& info, Enum value) {
    // The value goes in through a pointer to the parameter, since the type info works on untyped
    // enumeration storage.
    return VAzoreva::detail::EnumToStringImpl(info, info.GetValue(&value));
}

// ---------------------------------------------------------------------------------------------
// Reading

// The text of a fixed-length string attribute less one final zero byte, recorded in a local error
// of its own: false when the attribute is not such a string.
bool ReadStringAttribute(GroupReader& reader, const char* name, std::string& text) {
    // Failures stay in this local error, so the caller's error remains clear. ReadMaterialType
    // depends on that to try the integer encoding next, and ReadPsdStrategy to report a message of
    // its own.
    Error local;
    const uint64_t length = reader.GetStringAttributeLength(name, local);
    if (!local.IsOK()) return false;
    // The length comes from the file and may be too large to allocate; that counts as an
    // unreadable string here and does not escape as an exception.
    try {
        text.assign(static_cast<size_t>(length), '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    reader.ReadAttribute(name, Span<char>(text.data(), text.size()), local);
    if (!local.IsOK()) return false;
    // One zero byte at most is dropped, so a stored "ab\0" gives "ab", while text written without
    // a terminator, as WriteMaterialSection does, is left alone. A leftover zero byte would make
    // the name lookup miss.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return true;
}

// Turns an item name into its enumeration value. An unknown name returns false and leaves the
// value as it was, so the caller chooses the error message.
template <typename Enum>
bool LookUp(const VAzoreva::EnumTypeInfo& info, const std::string& text, Enum& value) {
    const VAzoreva::EnumItem* item = info.FindItemByName(text);
    if (item == nullptr) return false;
    info.SetValue(&value, item->value);
    return true;
}

// A dimension read from the file that a record keeps as an int32.
bool FitsInt32(uint64_t dimension, Error& error) {
    // The limit itself passes: 2147483647 is accepted and 2147483648 is not. The result reflects
    // the whole error state, so an error set earlier also gives false.
    if (dimension > kMaxInt32) VOKRA_SET_ERROR(error, "Dataset dimensions are too large");
    return error.IsOK();
}

template <typename T>
void Read1D(GroupReader& reader, const char* name, DynamicArray<T>& out, Error& error) {
    // The one-element array asks for a rank of one. The extent is then dropped, because the filled
    // array knows its own size.
    uint64_t dims[1] = {};
    reader.ReadDataSet(name, out, dims, error);
}

// Reads two tables of one row per node and one column per influence. The column count becomes
// weightsPerNode, which is how the flat arrays are later split into nodes again.
void ReadSkinningGroup(GroupReader& reader, SkinningData& skinning, Error& error) {
    uint64_t weightDims[2] = {};
    uint64_t indexDims[2] = {};
    reader.ReadDataSet("weights", skinning.weights, weightDims, error);
    reader.ReadDataSet("indices", skinning.indices, indexDims, error);
    // The range check comes before the cast below, as a column count above the int32 limit would
    // not survive the conversion.
    if (!error.IsOK() || !FitsInt32(weightDims[1], error)) return;
    skinning.weightsPerNode = static_cast<int32_t>(weightDims[1]);
    // Both extents are compared, not the element counts: a 4x2 and a 2x4 table hold eight values
    // each but would pair weights with the wrong nodes. Equality also extends the range check on
    // the weights' columns to those of the indices.
    if (weightDims[0] != indexDims[0] || weightDims[1] != indexDims[1]) {
        VOKRA_SET_ERROR(error, "Skinning weights and indices should be the same size");
    }
}

// Reads the mesh layout shared by the simulation mesh and the visual mesh from the group the
// reader is in. Coordinates are required; connectivity and skinning are optional.
void ReadMeshGroupH5(GroupReader& reader, MeshData& mesh, Error& error) {
    if (!error.IsOK()) return;
    // Everything is cleared first, so that a dataset or group absent from the file cannot leave
    // data of an earlier mesh behind.
    mesh.nodesPerElement = 0;
    mesh.coordinates.clear();
    mesh.connectivity.clear();
    mesh.skinning.reset();
    uint64_t dims[2] = {};
    reader.ReadDataSet("coordinates", mesh.coordinates, dims, error);
    if (error.IsOK() && dims[1] != 3) VOKRA_SET_ERROR(error, "Mesh coordinates should be an Nx3 dataset for N nodes.");
    if (!error.IsOK()) return;
    if (reader.HasDataSet("connectivity")) {
        uint64_t connectivityDims[2] = {};
        reader.ReadDataSet("connectivity", mesh.connectivity, connectivityDims, error);
        if (!error.IsOK() || !FitsInt32(connectivityDims[1], error)) return;
        mesh.nodesPerElement = static_cast<int32_t>(connectivityDims[1]);
    } else {
        // Without connectivity there is no column count to take, so two is used. The writer leaves
        // out empty connectivity, so a mesh saved that way with four nodes per element comes back
        // with two. The value also passes the writer's test for at least one.
        mesh.nodesPerElement = 2;
    }
    // Either group name is accepted for either kind of mesh, although the writer uses "embedding"
    // for the visual mesh alone. When both are there, "embedding" wins and "skinning" is not read.
    const char* skinningGroup = reader.HasGroup("embedding") ? "embedding" : "skinning";
    if (!reader.HasGroup(skinningGroup)) return;
    ReaderGroup group = reader.EnterGroup(skinningGroup, error);
    if (!error.IsOK()) return;
    // The optional is filled only once the group has been entered, so a mesh without such a group
    // keeps no skinning at all.
    ReadSkinningGroup(reader, mesh.skinning.emplace(), error);
}

void ReadBlendingEntry(GroupReader& reader, BlendingData& entry, Error& error) {
    uint64_t weightDims[2] = {};
    uint64_t indexDims[2] = {};
    reader.ReadDataSet("weights", entry.weights, weightDims, error);
    reader.ReadDataSet("indices", entry.indices, indexDims, error);
    if (!error.IsOK()) return;
    // With the two extents known to agree, the column test below needs to look at the weights
    // alone to cover the indices too. A node has two weights and two indices, so 5 nodes need 5x2
    // tables.
    if (weightDims[0] != indexDims[0] || weightDims[1] != indexDims[1]) {
        VOKRA_SET_ERROR(error, "Blending dataset dimensions do not match for weights and indices.");
    }
    if (weightDims[1] != 2) {
        VOKRA_SET_ERROR(error, "Blending weights and indices datasets should have dimension Nx2 for N nodes.");
    }
}

// Expects the reader to be inside the mesh group, where "blending" is looked up. Each subgroup
// becomes one entry, and the subgroup's name is itself data: it is kept as the source shape.
void ReadBlending(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("blending")) return;
    ReaderGroup group = reader.EnterGroup("blending", error);
    if (!error.IsOK()) return;
    // A blending group without subgroups gives a present but empty list. The writer skips an empty
    // list, so after a save and a load it is absent.
    DynamicArray<BlendingData>& blending = model.blending.emplace();
    const DynamicArray<std::string> names = reader.GetGroupNames(error);
    blending.resize(names.size());
    for (size_t i = 0; i < names.size() && error.IsOK(); ++i) {
        // The guard belongs to one turn of the loop, so an entry's group is left before the next
        // name is looked up beside it.
        ReaderGroup entry = reader.EnterGroup(names[i], error);
        blending[i].sourceShape = DynamicString(names[i].data(), names[i].size());
        ReadBlendingEntry(reader, blending[i], error);
    }
}

// Blending, constrained nodes and frame axes live inside the mesh group, so they are read while
// its guard is held, and a file without a mesh group yields none of them.
void ReadMeshSection(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("mesh")) return;
    ReaderGroup group = reader.EnterGroup("mesh", error);
    if (!error.IsOK()) return;
    ReadMeshGroupH5(reader, model.mesh.emplace(), error);
    if (!error.IsOK()) return;
    ReadBlending(reader, model, error);
    // The presence test precedes emplace, so an absent dataset leaves the optional unset. The same
    // holds for the frame axes below.
    if (error.IsOK() && reader.HasDataSet("constrained_nodes")) {
        Read1D(reader, "constrained_nodes", model.constrainedNodes.emplace(), error);
    }
    if (error.IsOK() && reader.HasDataSet("element_frame_axes")) {
        uint64_t dims[2] = {};
        reader.ReadDataSet("element_frame_axes", model.elementFrameAxes.emplace(), dims, error);
        if (error.IsOK() && dims[1] != 3) {
            VOKRA_SET_ERROR(error, "The element_frame_axes dataset should have dimensions Nx3 for N elements.");
        }
    }
}

void ReadVisualMeshSection(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("visual_mesh")) return;
    ReaderGroup group = reader.EnterGroup("visual_mesh", error);
    // A group with no datasets directly in it counts as no visual mesh: the optional stays unset
    // and the required coordinates are not asked for.
    if (reader.GetDataSetNames(error).empty()) return;
    ReadMeshGroupH5(reader, model.visualMesh.emplace(), error);
}

// Reads the grid first and then its bounds, which are required, followed by scale, rotation and
// translation, which stay unset when their attributes are absent.
void ReadSdfSection(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("sdf")) return;
    ReaderGroup group = reader.EnterGroup("sdf", error);
    if (!error.IsOK()) return;
    GridSdfData& sdf = model.sdf.emplace();
    // The extent is checked before the grid is read, so that a file cannot make us allocate for a
    // grid the record could not describe.
    const DynamicArray<uint64_t> extent = reader.GetDataSetDims("grid", error);
    if (!error.IsOK()) return;
    for (uint64_t dimension : extent) {
        if (dimension > kMaxInt32) {
            VOKRA_SET_ERROR(error, "Grid SDF data is too large");
            return;
        }
    }
    uint64_t dims[3] = {};
    reader.ReadDataSet("grid", sdf.values, dims, error);
    if (!error.IsOK()) return;
    // No cast can overflow here, since each extent was held against the int32 limit before the
    // grid was read.
    for (int k = 0; k < 3; ++k) sdf.dims[k] = static_cast<int32_t>(dims[k]);
    reader.ReadAttribute("grid_min", SpanOf(sdf.bounds.min), error);
    reader.ReadAttribute("grid_max", SpanOf(sdf.bounds.max), error);
    // The stored names differ from the field: the collider attributes hold the negative-value
    // bounds. Both sides of the format must keep this pairing.
    reader.ReadAttribute("collider_min", SpanOf(sdf.negativeValueBounds.min), error);
    reader.ReadAttribute("collider_max", SpanOf(sdf.negativeValueBounds.max), error);
    if (error.IsOK() && reader.HasAttribute("scale")) {
        NdArray<float, 3>& scale = sdf.scale.emplace();
        // A single stored number is a uniform scale and is copied to the three axes, so 2 becomes
        // {2, 2, 2}. Any other count goes through the three-element read. The writer stores three
        // values in either case.
        if (reader.GetAttributeElementCount("scale", error) == 1) {
            float value = 0.0f;
            reader.ReadScalarAttribute("scale", value, error);
            scale = {value, value, value};
        } else {
            reader.ReadAttribute("scale", SpanOf(scale), error);
        }
    }
    if (error.IsOK() && reader.HasAttribute("rotation")) {
        // The four numbers are taken in the order in which WriteQuaternion stores them: x, y, z,
        // w.
        float rotation[4] = {};
        reader.ReadAttribute("rotation", Span<float>(rotation, 4), error);
        sdf.rotation = Quaternion{rotation[0], rotation[1], rotation[2], rotation[3]};
    }
    if (error.IsOK() && reader.HasAttribute("translation")) {
        reader.ReadAttribute("translation", SpanOf(sdf.translation.emplace()), error);
    }
}

// Reads the required material type in any of its accepted forms: under the current or the older
// attribute name, and as an item name or an integer. ReadMaterialSection must first have made sure
// that exactly one of the two attributes exists.
void ReadMaterialType(GroupReader& reader, PerElementSoftMaterialData& material, Error& error) {
    const bool older = !reader.HasAttribute("type");
    const char* name = older ? "material_type" : "type";
    if (older) {
        VOKRA_LOG_WARNING(
            "HDF5 attribute ['material']['material_type'] is deprecated. Support will be removed in a future release. "
            "Please rename to ['material']['type'] or use model::SaveToFile to re-export the HDF5 file with the new "
            "schema.");
    }
    std::string text;
    // The string form is tried first. Text that was read but names no item is an error and does
    // not fall through to the integer form.
    if (ReadStringAttribute(reader, name, text)) {
        if (!LookUp(SoftMaterialTypeInfo(), text, material.type)) {
            VOKRA_SET_ERROR(error, "Unknown SoftMaterialType in HDF5 file.");
        }
        return;
    }
    int32_t value = 0;
    reader.ReadScalarAttribute(name, value, error);
    // Returning here keeps a failed integer read from raising the deprecation warning or
    // overwriting the type with zero.
    if (!error.IsOK()) return;
    VOKRA_LOG_WARNING(
        "Integer-based encoding for HDF5 attribute ['material']['%s'] is deprecated. Support will be removed in a "
        "future release. Please use model::SaveToFile to re-export the HDF5 file with string-based encoding.",
        name);
    // Kept as stored: the checks of the loaded model judge it.
    material.type = static_cast<SoftMaterialType>(value);
}

// The strategy is optional, and an absent attribute leaves the record's default. Unlike the
// material type it has no integer fallback, so a failed string read ends in an error.
void ReadPsdStrategy(GroupReader& reader, PerElementSoftMaterialData& material, Error& error) {
    if (!error.IsOK() || !reader.HasAttribute("psd_strategy")) return;
    std::string text;
    if (!ReadStringAttribute(reader, "psd_strategy", text)) {
        VOKRA_SET_ERROR(error,
                        "Integer-based encoding for HDF5 attribute 'psd_strategy' is no longer supported. Please "
                        "update the HDF5 file to use string-based encoding.");
        return;
    }
    if (!LookUp(PsdStrategyInfo(), text, material.psdStrategy)) {
        VOKRA_SET_ERROR(error, "Unknown MaterialPsdStrategy in HDF5 file.");
    }
}

// A dataset under its name, else under its older name with a deprecation warning.
void ReadRenamed(GroupReader& reader, const char* name, const char* olderName, const char* warning,
                 DynamicArray<float>& out, uint64_t (&dims)[2], int rank, Error& error) {
    // The current name is preferred, but ReadMaterialSection has already refused files holding
    // both, so no dataset is passed over silently. With neither present, the output and dims keep
    // what they held.
    const char* found = reader.HasDataSet(name) ? name : reader.HasDataSet(olderName) ? olderName : nullptr;
    if (found == nullptr || !error.IsOK()) return;
    // Comparing pointers is enough, because found is a copy of one of the two arguments.
    if (found == olderName) VOKRA_LOG_WARNING("%s", warning);
    // The rank limits how much of dims is offered: with 1, as for the stiffness, only the first
    // extent is filled; with 2, as for the tensor, both are.
    reader.ReadDataSet(found, out, Span<uint64_t>(dims, static_cast<uint64_t>(rank)), error);
}

// Settles missing and conflicting names before any value is read, then reads the type, the
// strategy, the plain per-element lists and last the two datasets that have an older name.
void ReadMaterialSection(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("material")) return;
    ReaderGroup group = reader.EnterGroup("material", error);
    if (!error.IsOK()) return;
    PerElementSoftMaterialData& material = model.material.emplace();
    const bool type = reader.HasAttribute("type");
    const bool materialType = reader.HasAttribute("material_type");
    if (!type && !materialType) VOKRA_SET_ERROR(error, "Missing material type.");
    if (type && materialType) {
        VOKRA_SET_ERROR(error, "Both 'type' and 'material_type' found. Exactly one must be provided.");
    }
    if (reader.HasDataSet("arap_stiffness") && reader.HasDataSet("mu")) {
        VOKRA_SET_ERROR(error, "Both 'arap_stiffness' and 'mu' found. At most one may be provided.");
    }
    if (reader.HasDataSet("shape_target_tensor") && reader.HasDataSet("shape_targets")) {
        VOKRA_SET_ERROR(error, "Both 'shape_target_tensor' and 'shape_targets' found. At most one may be provided.");
    }
    // The readers below rely on these tests: ReadMaterialType takes the absence of "type" to mean
    // that "material_type" is there.
    if (!error.IsOK()) return;
    ReadMaterialType(reader, material, error);
    ReadPsdStrategy(reader, material, error);

    // Lists with a single accepted name. The ARAP stiffness is missing from this table because it
    // may also be stored as "mu" and goes through ReadRenamed.
    const struct {
        const char* name;
        DynamicArray<float>* field;
    } perElement[] = {{"youngs_modulus", &material.youngsModulus}, {"poisson_ratio", &material.poissonRatio},
                      {"aniso_alpha", &material.anisoAlpha},       {"aniso_length", &material.anisoLength},
                      {"aniso_theta", &material.anisoTheta},       {"aniso_phi", &material.anisoPhi}};
    for (const auto& entry : perElement) {
        // An absent dataset leaves its list empty, which is also how the writer decides to leave
        // one out.
        if (error.IsOK() && reader.HasDataSet(entry.name)) Read1D(reader, entry.name, *entry.field, error);
    }

    uint64_t dims[2] = {};
    ReadRenamed(reader, "arap_stiffness", "mu",
                "HDF5 dataset 'mu' for ARAP stiffness is deprecated. Support will be removed in a future release. "
                "Please rename to 'arap_stiffness' or use model::SaveToFile to re-export the HDF5 file with the new "
                "schema.",
                material.arapStiffness, dims, 1, error);
    // These flags record whether a tensor exists and under which name. Without one, dims[1] stays
    // 0, and an unconditional test for six columns would reject a valid file. The error then names
    // the dataset the file really has.
    const bool tensor = reader.HasDataSet("shape_target_tensor");
    const bool olderTensor = !tensor && reader.HasDataSet("shape_targets");
    ReadRenamed(reader, "shape_target_tensor", "shape_targets",
                "HDF5 dataset 'shape_targets' for shape target tensor is deprecated. Support will be removed in a "
                "future release. Please rename to 'shape_target_tensor' or use model::SaveToFile to re-export the "
                "HDF5 file with the new schema.",
                material.shapeTargetTensor, dims, 2, error);
    if (error.IsOK() && (tensor || olderTensor) && dims[1] != 6) {
        if (tensor) {
            VOKRA_SET_ERROR(error, "shape_target_tensor has incorrect number of columns.");
        } else {
            VOKRA_SET_ERROR(error, "shape_targets has incorrect number of columns.");
        }
    }
}

void ReadBoxSection(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("box")) return;
    ReaderGroup group = reader.EnterGroup("box", error);
    if (!error.IsOK()) return;
    Box& box = model.box.emplace();
    reader.ReadAttribute("center", SpanOf(box.center), error);
    reader.ReadAttribute("half_extents", SpanOf(box.halfExtents), error);
    float rotation[4] = {};
    reader.ReadAttribute("rotation", Span<float>(rotation, 4), error);
    // The rotation is assigned only after successful reads, so a failure does not put the zeroed
    // local array into the box.
    if (error.IsOK()) box.rotation = Quaternion{rotation[0], rotation[1], rotation[2], rotation[3]};
}

void ReadSphereSection(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("sphere")) return;
    ReaderGroup group = reader.EnterGroup("sphere", error);
    if (!error.IsOK()) return;
    Sphere& sphere = model.sphere.emplace();
    reader.ReadAttribute("center", SpanOf(sphere.center), error);
    reader.ReadScalarAttribute("radius", sphere.radius, error);
}

void ReadPlaneSection(GroupReader& reader, ModelData& model, Error& error) {
    if (!reader.HasGroup("plane")) return;
    ReaderGroup group = reader.EnterGroup("plane", error);
    if (!error.IsOK()) return;
    Plane& plane = model.plane.emplace();
    reader.ReadAttribute("normal", SpanOf(plane.normal), error);
    reader.ReadScalarAttribute("distance", plane.distance, error);
}

// Replaces the whole model with what the reader's root holds. After an error the model may be
// partly filled, so callers must look at the error before using it.
void ReadModelDataH5(GroupReader& reader, ModelData& model, Error& error) {
    if (!error.IsOK()) return;
    // A section without a group in the file just returns, so this reset is what clears the data of
    // an earlier load.
    model = ModelData();
    using Section = void (*)(GroupReader&, ModelData&, Error&);
    for (Section section : {ReadMeshSection, ReadVisualMeshSection, ReadSdfSection, ReadMaterialSection,
                            ReadBoxSection, ReadSphereSection, ReadPlaneSection}) {
        section(reader, model, error);
        // Stopping at the first failure keeps later sections from running on an error already set.
        if (!error.IsOK()) return;
    }
    // Groups the record cannot hold are noted by a flag and not read, so a later step can know
    // that the file had more than the model shows.
    for (const char* name : kExperimentalGroups) {
        if (reader.HasGroup(name)) model.experimentalDataDetected = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

template <typename T>
void WriteTable(GroupWriter& writer, const char* name, Span<const T> data, uint64_t columns, Error& error) {
    // The row count is derived: 12 values in 3 columns give 4x3. The size must be a multiple of
    // the columns, as 10 values would be described as 3x3, and columns must not be zero, which
    // callers ensure with constants or a prior check.
    const uint64_t dims[2] = {data.size / columns, columns};
    writer.WriteDataSet(name, data, dims, error);
}

template <typename T>
void WriteList(GroupWriter& writer, const char* name, Span<const T> data, Error& error) {
    const uint64_t dims[1] = {data.size};
    writer.WriteDataSet(name, data, dims, error);
}

void WriteQuaternion(GroupWriter& writer, const char* name, const Quaternion& rotation, Error& error) {
    // Listing the components fixes the stored order as x, y, z, w, whatever the layout of the
    // struct. The rotation readers depend on this order.
    const float values[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    writer.WriteAttribute(name, Span<const float>(values, 4), error);
}

void WriteMeshGroupH5(GroupWriter& writer, const MeshDataView& mesh, bool embedding, Error& error) {
    if (!error.IsOK()) return;
    // This count divides the connectivity in WriteTable, so zero would be a division by zero and a
    // negative one would turn into a huge unsigned number. It is required even when the
    // connectivity is empty.
    if (mesh.nodesPerElement < 1) {
        VOKRA_SET_ERROR(error, "Mesh data must have at least one node per element.");
        return;
    }
    WriteTable(writer, "coordinates", mesh.coordinates, 3, error);
    if (!mesh.connectivity.empty()) {
        WriteTable(writer, "connectivity", mesh.connectivity, static_cast<uint64_t>(mesh.nodesPerElement), error);
    }
    if (!mesh.skinning) return;
    WriterGroup group = writer.EnterGroup(embedding ? "embedding" : "skinning", error);
    const SkinningDataView& skinning = *mesh.skinning;
    // Tested before the cast and the divisions below, for the same reason as the nodes per
    // element.
    if (skinning.weightsPerNode < 1) {
        VOKRA_SET_ERROR(error, "Skinning data must have at least one weight per node.");
        return;
    }
    const auto perNode = static_cast<uint64_t>(skinning.weightsPerNode);
    WriteTable(writer, "weights", skinning.weights, perNode, error);
    // The indices take the extent of the weights, so the two counts must agree.
    const uint64_t dims[2] = {skinning.weights.size / perNode, perNode};
    writer.WriteDataSet("indices", skinning.indices, dims, error);
}

// Needs a model with a mesh, which the section table checks before calling. Blending is nested in
// this group, so it is saved only together with a mesh.
void WriteMeshSection(GroupWriter& writer, const ModelDataView& model, Error& error) {
    WriterGroup group = writer.EnterGroup("mesh", error);
    WriteMeshGroupH5(writer, *model.mesh, false, error);
    if (model.blending && !model.blending->empty()) {
        // The blending guard ends with this block, which puts the writer back in the mesh group
        // for the datasets that follow.
        WriterGroup blending = writer.EnterGroup("blending", error);
        for (const BlendingDataView& entry : *model.blending) {
            if (!error.IsOK()) return;
            // The source shape becomes the group name, which is why CheckSavable insists on plain
            // link names beforehand.
            WriterGroup shape = writer.EnterGroup(entry.sourceShape, error);
            WriteTable(writer, "weights", entry.weights, 2, error);
            const uint64_t dims[2] = {entry.weights.size / 2, 2};
            writer.WriteDataSet("indices", entry.indices, dims, error);
        }
    }
    // A present but empty list is not stored, so it comes back as unset. The frame axes below are
    // treated alike.
    if (model.constrainedNodes && !model.constrainedNodes->empty()) {
        WriteList(writer, "constrained_nodes", *model.constrainedNodes, error);
    }
    if (model.elementFrameAxes && !model.elementFrameAxes->empty()) {
        WriteTable(writer, "element_frame_axes", *model.elementFrameAxes, 3, error);
    }
}

void WriteVisualMeshSection(GroupWriter& writer, const ModelDataView& model, Error& error) {
    WriterGroup group = writer.EnterGroup("visual_mesh", error);
    WriteMeshGroupH5(writer, *model.visualMesh, true, error);
}

void WriteSdfSection(GroupWriter& writer, const ModelDataView& model, Error& error) {
    WriterGroup group = writer.EnterGroup("sdf", error);
    const GridSdfDataView& sdf = *model.sdf;
    // A negative extent would become enormous when cast to unsigned, and an empty axis leaves no
    // grid. The product of the three must match the number of values: 2x3x4 needs 24.
    if (sdf.dims[0] < 1 || sdf.dims[1] < 1 || sdf.dims[2] < 1) {
        VOKRA_SET_ERROR(error, "Invalid SDF grid dimensions");
        return;
    }
    const uint64_t dims[3] = {static_cast<uint64_t>(sdf.dims[0]), static_cast<uint64_t>(sdf.dims[1]),
                              static_cast<uint64_t>(sdf.dims[2])};
    writer.WriteDataSet("grid", sdf.values, dims, error);
    // Attributes of the grid dataset, written right after it.
    writer.WriteAttribute("grid_min", SpanOf(sdf.bounds.min), error);
    writer.WriteAttribute("grid_max", SpanOf(sdf.bounds.max), error);
    writer.WriteAttribute("collider_min", SpanOf(sdf.negativeValueBounds.min), error);
    writer.WriteAttribute("collider_max", SpanOf(sdf.negativeValueBounds.max), error);
    if (sdf.scale) writer.WriteAttribute("scale", SpanOf(*sdf.scale), error);
    if (sdf.rotation) WriteQuaternion(writer, "rotation", *sdf.rotation, error);
    if (sdf.translation) writer.WriteAttribute("translation", SpanOf(*sdf.translation), error);
}

void WriteMaterialSection(GroupWriter& writer, const ModelDataView& model, Error& error) {
    WriterGroup group = writer.EnterGroup("material", error);
    const PerElementSoftMaterialDataView& material = *model.material;
    // Types are stored by name, so files do not depend on the numeric values of the enumerations.
    // CheckSavable has already refused values without a name, so neither text is empty here.
    const std::string_view type = ItemName(SoftMaterialTypeInfo(), material.type);
    const std::string_view psdStrategy = ItemName(PsdStrategyInfo(), material.psdStrategy);
    writer.WriteAttribute("type", Span<const char>(type.data(), type.size()), error);
    writer.WriteAttribute("psd_strategy", Span<const char>(psdStrategy.data(), psdStrategy.size()), error);
    // Only the current dataset names are written, so loading a file with older names and saving it
    // again moves it to the present layout. The stiffness can therefore sit in this table, unlike
    // in the reader's.
    const struct {
        const char* name;
        Span<const float> values;
    } perElement[] = {{"youngs_modulus", material.youngsModulus}, {"poisson_ratio", material.poissonRatio},
                      {"aniso_alpha", material.anisoAlpha},       {"aniso_length", material.anisoLength},
                      {"aniso_theta", material.anisoTheta},       {"aniso_phi", material.anisoPhi},
                      {"arap_stiffness", material.arapStiffness}};
    for (const auto& entry : perElement) {
        if (!entry.values.empty()) WriteList(writer, entry.name, entry.values, error);
    }
    // Six columns per row, the width the reader insists on: 60 values make a 10x6 table.
    if (!material.shapeTargetTensor.empty()) WriteTable(writer, "shape_target_tensor", material.shapeTargetTensor, 6, error);
}

void WriteBoxSection(GroupWriter& writer, const ModelDataView& model, Error& error) {
    WriterGroup group = writer.EnterGroup("box", error);
    writer.WriteAttribute("center", SpanOf(model.box->center), error);
    writer.WriteAttribute("half_extents", SpanOf(model.box->halfExtents), error);
    WriteQuaternion(writer, "rotation", model.box->rotation, error);
}

void WriteSphereSection(GroupWriter& writer, const ModelDataView& model, Error& error) {
    WriterGroup group = writer.EnterGroup("sphere", error);
    writer.WriteAttribute("center", SpanOf(model.sphere->center), error);
    // A scalar is stored as a one-element attribute, with the span pointing at the field itself.
    // The plane's distance is handled in the same way.
    writer.WriteAttribute("radius", Span<const float>(&model.sphere->radius, 1), error);
}

void WritePlaneSection(GroupWriter& writer, const ModelDataView& model, Error& error) {
    WriterGroup group = writer.EnterGroup("plane", error);
    writer.WriteAttribute("normal", SpanOf(model.plane->normal), error);
    writer.WriteAttribute("distance", Span<const float>(&model.plane->distance, 1), error);
}

// What the writer would only find out after the file was begun: group names that are not plain
// link names, and material values that have no name to store.
void CheckSavable(const ModelDataView& model, Error& error) {
    // Blending is written only inside the mesh group, so without a mesh its names are never used
    // and need no check.
    if (model.mesh && model.blending) {
        for (const BlendingDataView& entry : *model.blending) {
            if (!hdf5::IsPlainLinkName(entry.sourceShape)) {
                VOKRA_SET_ERROR(error, "Blending source shape names must be usable as HDF5 group names.");
                return;
            }
        }
    }
    if (!model.material) return;
    if (ItemName(SoftMaterialTypeInfo(), model.material->type).empty()) {
        VOKRA_SET_ERROR(error, "Unknown SoftMaterialType enum value.");
    }
    if (ItemName(PsdStrategyInfo(), model.material->psdStrategy).empty()) {
        VOKRA_SET_ERROR(error, "Unknown MaterialPsdStrategy enum value.");
    }
}

void WriteModelDataH5(GroupWriter& writer, const ModelDataView& model, Error& error) {
    using Section = void (*)(GroupWriter&, const ModelDataView&, Error&);
    // The presence flag guards the dereference in each section writer, as those functions do not
    // test their optional themselves. A new section needs a row here and a reader in
    // ReadModelDataH5.
    const struct {
        bool present;
        Section write;
    } sections[] = {{model.mesh.has_value(), WriteMeshSection},     {model.visualMesh.has_value(), WriteVisualMeshSection},
                    {model.sdf.has_value(), WriteSdfSection},       {model.material.has_value(), WriteMaterialSection},
                    {model.box.has_value(), WriteBoxSection},       {model.sphere.has_value(), WriteSphereSection},
                    {model.plane.has_value(), WritePlaneSection}};
    for (const auto& section : sections) {
        if (!error.IsOK()) return;
        if (section.present) section.write(writer, model, error);
    }
}

}  // namespace

// Checks the file's layout but not whether the values make sense together, such as indices against
// node counts. If no reader can be made, the model keeps its earlier content.
void LoadFromFileUncheckedH5(ModelData& model, std::string_view path, Error& error) {
    if (!error.IsOK()) return;
    // The lock is declared before the reader, so the reader is destroyed first and its closing
    // work still happens under the mutex. The mutex is recursive, so a thread already holding it
    // may call in.
    std::lock_guard<std::recursive_mutex> lock(hdf5::GetGlobalMutex());
    std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(path, error, GetDefaultAllocator());
    if (reader != nullptr) ReadModelDataH5(*reader, model, error);
}

// The same load from memory. The bytes must stay valid for the duration of the call, since the
// reader works on them until it returns.
void LoadFromBytesUncheckedH5(ModelData& model, Span<const char> bytes, Error& error) {
    if (!error.IsOK()) return;
    std::lock_guard<std::recursive_mutex> lock(hdf5::GetGlobalMutex());
    std::unique_ptr<GroupReader> reader = CreateGroupReaderFromBytesHDF5(bytes, error, GetDefaultAllocator());
    if (reader != nullptr) ReadModelDataH5(*reader, model, error);
}

void SaveToFileH5(const ModelDataView& model, std::string_view path, Error& error) {
    // Runs before the writer exists, so a model that cannot be stored is refused without a file
    // being begun. It needs no lock.
    CheckSavable(model, error);
    if (!error.IsOK()) return;
    std::lock_guard<std::recursive_mutex> lock(hdf5::GetGlobalMutex());
    std::unique_ptr<GroupWriter> writer = CreateGroupWriterHDF5(path, error);
    if (writer == nullptr) return;
    // The error is not tested between this call and Close: Close has to run in both cases and
    // receives the error to tell them apart.
    WriteModelDataH5(*writer, model, error);
    // After a failure the new file is dropped and the old one stays.
    writer->Close(error);
}

// Must run before the save, while the earlier file is still at the path. It only logs: a failed
// probe is not reported to the caller and does not stop the save.
void WarnIfOverwritingExperimentalDataH5(std::string_view path) {
    // The error_code overload of status does not throw. A missing path is simply not a regular
    // file, so a first save passes without a warning.
    std::error_code failed;
    const std::filesystem::path target{std::string(path)};
    // Only a regular file can hold a model; probing anything else (a FIFO without a writer would
    // block the probe's open for good) is left to the save, which refuses it at once.
    if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::status(target, failed))) return;
    std::lock_guard<std::recursive_mutex> lock(hdf5::GetGlobalMutex());
    // What is at the path may be anything: the library's own report of a file it cannot read is
    // switched off for the probe (under the library mutex, so for nobody else), and ours is kept
    // to this thread.
    H5E_auto2_t printer = nullptr;
    void* printerData = nullptr;
    // The current handler and its data are saved as a pair, to be put back unchanged at the end.
    H5Eget_auto2(H5E_DEFAULT, &printer, &printerData);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    {
        hdf5::QuietExceptionsScope quiet;
        // A file that is not readable as HDF5 leaves its error here, where it is discarded; the
        // null reader then means that nothing was found.
        Error local;
        std::unique_ptr<GroupReader> reader = CreateGroupReaderHDF5(path, local, GetDefaultAllocator());
        // The views point at the string literals of kExperimentalGroups, so they stay valid
        // without copies.
        DynamicArray<std::string_view> found;
        for (const char* name : kExperimentalGroups) {
            if (reader != nullptr && reader->HasGroup(name)) found.push_back(name);
        }
        if (!found.empty()) {
            // One warning names the groups found, joined by commas: a file with the first and last
            // of them gives "rom, bsh".
            VOKRA_LOG_WARNING(
                "Model file \"%s\" is being overwritten in a way that will lose data. The file previously contained "
                "the following data types, which will not be preserved because they are not supported by the "
                "ModelData struct: %s. If this was a mistake, then revert the change.",
                std::string(path).c_str(),
                Join(Span<const std::string_view>(found.data(), found.size()), ", ").c_str());
        }
    }
    // Restored after the inner block, so the reader has been destroyed by then and its closing is
    // covered by the silence too. Skipping this would leave the library's error reports switched
    // off for later calls.
    H5Eset_auto2(H5E_DEFAULT, printer, printerData);
}

}  // namespace vokra::model
