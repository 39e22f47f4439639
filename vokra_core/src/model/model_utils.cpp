/*
 * Loads models from files or from memory and saves them as JSON or HDF5. A file's reader is chosen
 * by its suffix and that of a byte buffer by the given type; JSON then splits into the current
 * layout and the older flat one. The unchecked loaders return what was read, and the checked ones
 * pass it on through correction and validation. A failed load still returns a ModelData, so the
 * error must be tested before the result is used.
 */
#include "vokra_core/model/model_utils.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "model_json_deprecated.h"
#include "vazoreva/serialization.h"
#include "vokra_core/hdf5/hdf5_utils.h"
#include "vokra_core/model/json_utils.h"
#include "vokra_core/model/model_utils_hdf5.h"
#include "vokra_core/model/model_utils_meshio.h"
#include "vokra_core/utils/string_utils.h"

namespace vokra::model {

namespace {

// Finds the first number in the value whose magnitude no float holds, with its JSON pointer.
bool FindNumberBeyondFloat(const picojson::value& value, std::string& pointer, double& number) {
    // picojson answers is<double>() for integers too. They are left out because the largest
    // int64_t, about 9.2e18, is far below the float limit of about 3.4e38.
    if (value.is<double>() && !value.is<int64_t>()) {
        number = value.get<double>();
        return std::fabs(number) > std::numeric_limits<float>::max();
    }
    const size_t length = pointer.size();
    if (value.is<picojson::array>()) {
        const picojson::array& array = value.get<picojson::array>();
        for (size_t i = 0; i < array.size(); ++i) {
            pointer.append("/").append(std::to_string(i));
            // A hit returns before the path is cut back, so the pointer still names the number
            // when the outermost call ends; otherwise it is reset to the parent's path for the
            // next sibling.
            if (FindNumberBeyondFloat(array[i], pointer, number)) return true;
            pointer.resize(length);
        }
    } else if (value.is<picojson::object>()) {
        for (const auto& [key, member] : value.get<picojson::object>()) {
            pointer += '/';
            // JSON Pointer reserves both characters, so the key a/b is written as a~1b and a~b as
            // a~0b; unescaped, a slash in a key would read as another level.
            for (const char c : key) pointer.append(c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c));
            if (FindNumberBeyondFloat(member, pointer, number)) return true;
            pointer.resize(length);
        }
    }
    return false;
}

// The reflection reader counts such a number as one issue among any, on standard output: the
// log says which number it was and where.
void WarnOfNumberBeyondFloat(const picojson::value& document) {
    std::string pointer;
    double number = 0.0;
    if (!FindNumberBeyondFloat(document, pointer, number)) return;
    VOKRA_LOG_WARNING("JSON model number %g at \"%s\" lies outside the range of a float.", number, pointer.c_str());
}

void ModelDataFromJson(const picojson::value& document, ModelData& model, Error& error) {
    if (!error.IsOK()) return;
    model = ModelData();
    // The object test must come first, because contains may only be asked of an object. A
    // top-level coordinates key is what tells the older layout apart.
    if (document.is<picojson::object>() && document.contains("coordinates")) {
        detail::ModelDataFromDeprecatedJson(document, model, error);
    } else {
        int issues = 0;
        ModelData::GetTypeInfo().Deserialize(document, &model, VAzoreva::DeserializeFlags::None, issues);
        if (issues > 0) VOKRA_SET_ERROR(error, "Failed to load model file.");
    }
    // The search walks the document until it finds such a number, so it is made only once loading
    // has failed.
    if (!error.IsOK()) WarnOfNumberBeyondFloat(document);
}

// The parent folders of a model file; one that exists is used whatever it is.
bool CreateParentDirectories(std::string_view path, Error& error) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // An empty parent means that the path is a bare file name, with no folder to create.
    if (parent.empty() || std::filesystem::exists(parent)) return true;
    std::error_code code;
    std::filesystem::create_directories(parent, code);
    if (code) {
        VOKRA_SET_ERROR(error, "Failed to create directory path for model file.");
        return false;
    }
    return true;
}

void SaveJson(const ModelData& model, std::string_view path, Error& error) {
    // A string_view need not end in a null character, which the C string passed below must have.
    const std::string target(path);
    if (!VAzoreva::detail::SaveToJsonFile(&model, ModelData::GetTypeInfo(), target.c_str(), true)) {
        VOKRA_SET_ERROR(error, "Failed to save model file.");
    }
}

// Warns first when saving would lose data of the old file that a model does not keep.
void SaveHdf5(const ModelDataView& model, std::string_view path, Error& error) {
    // Has to run before the save, while the old file is still there to be examined.
    WarnIfOverwritingExperimentalDataH5(path);
    SaveToFileH5(model, path, error);
}

}  // namespace

// Case does not matter, so Part.STL is taken as Stl. A name with none of these suffixes, or with
// no extension at all, counts as JSON.
ModelFileFormat ModelFileFormatOf(std::string_view path) {
    struct Row {
        std::string_view suffix;
        ModelFileFormat format;
    };
    static constexpr Row kRows[] = {
        {".h5", ModelFileFormat::Hdf5}, {".obj", ModelFileFormat::Obj}, {".stl", ModelFileFormat::Stl},
        {".ply", ModelFileFormat::Ply}, {".off", ModelFileFormat::Off},
    };
    for (const Row& row : kRows) {
        if (EndsWithCaseInsensitive(path, row.suffix)) return row.format;
    }
    return ModelFileFormat::Json;
}

ModelData LoadFromFileUnchecked(std::string_view path, Error& error) {
    ModelData model;
    if (!error.IsOK()) return model;
    switch (ModelFileFormatOf(path)) {
        case ModelFileFormat::Hdf5: LoadFromFileUncheckedH5(model, path, error); break;
        case ModelFileFormat::Obj: LoadObjFromFile(model, path, error); break;
        case ModelFileFormat::Stl: LoadStlFromFile(model, path, error); break;
        case ModelFileFormat::Ply: LoadPlyFromFile(model, path, error); break;
        case ModelFileFormat::Off: LoadOffFromFile(model, path, error); break;
        // The parse is an argument, so it is complete before ModelDataFromJson begins, and the
        // error test at the top of that function catches a parse failure.
        case ModelFileFormat::Json: ModelDataFromJson(ParseJsonFromFile(path, error), model, error); break;
    }
    return model;
}

ModelData LoadFromBytesUnchecked(Span<const char> bytes, MeshFileType type, Error& error) {
    if (bytes.size == 0) VOKRA_SET_ERROR(error, "Zero byte file data");
    ModelData model;
    if (!error.IsOK()) return model;
    switch (type) {
        case MeshFileType::Native:
            // Native stands for two encodings and there is no suffix to go by, so the content
            // decides.
            if (hdf5::LooksLikeHDF5(bytes)) {
                LoadFromBytesUncheckedH5(model, bytes, error);
            } else {
                ModelDataFromJson(ParseJsonFromString(bytes, error), model, error);
            }
            break;
        case MeshFileType::Ply: LoadPlyFromBytes(model, bytes, error); break;
        case MeshFileType::Off: LoadOffFromBytes(model, bytes, error); break;
        case MeshFileType::Stl: LoadStlFromBytes(model, bytes, error); break;
        case MeshFileType::Obj: LoadObjFromBytes(model, bytes, error); break;
        default: VOKRA_SET_ERROR(error, "Invalid MeshFileType"); break;
    }
    return model;
}

namespace {

// Correction comes first so that validation judges the data that is handed back. The view is made
// only afterwards, because correction may change arrays that an earlier view would refer to.
ModelData Checked(ModelData model, Error& error) {
    AutoCorrect(model, error);
    Validate(ModelDataView(model), error);
    return model;
}

}  // namespace

ModelData LoadFromFile(std::string_view path, Error& error) {
    if (!error.IsOK()) return ModelData();
    return Checked(LoadFromFileUnchecked(path, error), error);
}

ModelData LoadFromBytes(Span<const char> bytes, MeshFileType type, Error& error) {
    if (!error.IsOK()) return ModelData();
    return Checked(LoadFromBytesUnchecked(bytes, type, error), error);
}

// The format comes from the argument alone, while loading goes by the suffix: a JSON file saved
// under a .h5 name would later be given to the HDF5 reader. The error is tested before the
// folders, so a call that arrives with an error creates none.
void SaveToFile(const ModelData& model, std::string_view path, FileFormat format, Error& error) {
    if (!error.IsOK() || !CreateParentDirectories(path, error)) return;
    switch (format) {
        case FileFormat::Json: SaveJson(model, path, error); break;
        case FileFormat::Hdf5: SaveHdf5(ModelDataView(model), path, error); break;
        default: VOKRA_SET_ERROR(error, "Unknown file format"); break;
    }
}

void SaveToFile(const ModelDataView& model, std::string_view path, FileFormat format, Error& error) {
    if (!error.IsOK() || !CreateParentDirectories(path, error)) return;
    switch (format) {
        // The JSON writer works from the type information of ModelData, so a view has to be turned
        // into an owning model first; HDF5 takes the view as it is.
        case FileFormat::Json: SaveJson(ModelData(model), path, error); break;
        case FileFormat::Hdf5: SaveHdf5(model, path, error); break;
        default: VOKRA_SET_ERROR(error, "Unknown file format"); break;
    }
}

DynamicString SaveToJsonString(const ModelData& model, Error& error) {
    if (!error.IsOK()) return DynamicString();
    const std::string text = VAzoreva::detail::SaveToJsonString(&model, ModelData::GetTypeInfo(), true);
    return DynamicString(text.data(), text.size());
}

}  // namespace vokra::model

namespace vokra {

std::unique_ptr<TetrahedralMesh> LoadTetrahedralMesh(const std::string& path, Error& error) {
    const ModelData model = model::LoadFromFile(path, error);
    // The presence test guards the access to the element size. Past the error check below, the
    // mesh is known to be set and to have four nodes an element.
    if (!model.mesh || model.mesh->nodesPerElement != 4) {
        VOKRA_SET_ERROR(error, "File does not contain a tetrahedral mesh");
    }
    if (!error.IsOK()) return nullptr;
    const MeshData& mesh = *model.mesh;
    // The flat arrays are regrouped by pointer, so 12 coordinates and 4 indices give 4 nodes and
    // one tetrahedron.
    return std::make_unique<TetrahedralMesh>(
        Span<const NdArray<float, 3>>(reinterpret_cast<const NdArray<float, 3>*>(mesh.coordinates.data()),
                                      mesh.coordinates.size() / 3),
        Span<const NdArray<int, 4>>(reinterpret_cast<const NdArray<int, 4>*>(mesh.connectivity.data()),
                                    mesh.connectivity.size() / 4));
}

}  // namespace vokra
