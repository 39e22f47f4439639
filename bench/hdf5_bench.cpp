// Saving and loading a large model in HDF5: a tetrahedral mesh of a million nodes and a 256^3
// signed-distance grid, as a model file and through the bare group writer and reader, beside the
// HDF5 C API writing and reading the same arrays directly (one chunk each, shuffle and deflate at
// level 6, as ours).
//
// Many small chunks (50,000) are read beside the C API too: our reader checks every chunk before
// the data is used.
//
// Ours writes the file in memory and then beside the target, synchronised and renamed, so a failed
// save never leaves a broken file; the C API writes in place without synchronising.

#include <benchmark/benchmark.h>

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer_ratio.h"
#include "vokra_core/hdf5/group_rw_h5.h"
#include "vokra_core/hdf5/hdf5_utils.h"
#include "vokra_core/model/model_utils_hdf5.h"
#include "vokra_core/utils/file_utils.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNodesPerSide = 100;  // 10^6 nodes
// Model writes half of this side, 128, and the whole, 256, as literals in the sphere formula, so a
// change here needs the same change there to keep the sphere centred.
constexpr int kSdfSide = 256;

// Holds the source arrays for every writer, and is also what the C API loader fills. The member
// names match those of LoadedModel and LoadedArrays, because BM_Load compares all three by name.
struct LargeModel {
    std::vector<float> coordinates;   // nodes x 3
    std::vector<int32_t> tetrahedra;  // elements x 4
    std::vector<float> sdf;           // kSdfSide^3, the distance to a sphere
};

// Row-major with k fastest, the order in which Model pushes the nodes; the two must agree or the
// tetrahedra point at wrong nodes. For example (1, 2, 3) gives (1 * 100 + 2) * 100 + 3 = 10203,
// and the last node is 999999.
int32_t NodeIndex(int i, int j, int k) { return (i * kNodesPerSide + j) * kNodesPerSide + k; }

// A cube lattice, each cell split into five tetrahedra.
const LargeModel& Model() {
    // Built on the first call and kept for the whole run, so a benchmark has to call this before
    // its timed loop or the first iteration pays for the construction.
    static const LargeModel s_model = [] {
        LargeModel model;
        for (int i = 0; i < kNodesPerSide; ++i) {
            for (int j = 0; j < kNodesPerSide; ++j) {
                for (int k = 0; k < kNodesPerSide; ++k) {
                    for (int v : {i, j, k}) model.coordinates.push_back(0.01f * static_cast<float>(v));
                }
            }
        }
        // The three bits of a corner number are its offsets: bit 2 for i, bit 1 for j, bit 0 for
        // k. The first four tetrahedra cut off corners 1, 2, 4 and 7; the last is the one left in
        // the middle, between 0, 3, 5 and 6.
        constexpr int kCell[5][4] = {{0, 1, 3, 5}, {0, 3, 2, 6}, {0, 5, 4, 6}, {3, 5, 6, 7}, {0, 3, 5, 6}};
        // Cells lie between nodes, so each side has 99 of them: 99^3 * 5 = 4,851,495 tetrahedra,
        // or 19,405,980 indices.
        for (int i = 0; i + 1 < kNodesPerSide; ++i) {
            for (int j = 0; j + 1 < kNodesPerSide; ++j) {
                for (int k = 0; k + 1 < kNodesPerSide; ++k) {
                    for (const auto& tet : kCell) {
                        for (int corner : tet) {
                            // Corner 5 is binary 101, so it is the node (i + 1, j, k + 1).
                            model.tetrahedra.push_back(
                                NodeIndex(i + (corner >> 2 & 1), j + (corner >> 1 & 1), k + (corner & 1)));
                        }
                    }
                }
            }
        }
        model.sdf.reserve(size_t{kSdfSide} * kSdfSide * kSdfSide);
        for (int i = 0; i < kSdfSide; ++i) {
            for (int j = 0; j < kSdfSide; ++j) {
                for (int k = 0; k < kSdfSide; ++k) {
                    // Offsets in grid steps from the sample at index 128, the centre of the
                    // sphere.
                    const float x = static_cast<float>(i - 128), y = static_cast<float>(j - 128),
                                z = static_cast<float>(k - 128);
                    // A sphere of radius 100 steps, scaled by the side: negative inside, positive
                    // outside. The centre sample is -100 / 256 = -0.390625, and the sample at (0,
                    // 0, 0) about (221.7 - 100) / 256 = 0.475.
                    model.sdf.push_back((std::sqrt(x * x + y * y + z * z) - 100.0f) / 256.0f);
                }
            }
        }
        return model;
    }();
    return s_model;
}

// The folder's owner is static, so the path returned by reference stays valid through all the
// benchmarks, which share the folder and write over each other's files of the same name.
const fs::path& Folder() {
    static vokra::Error s_error;
    static const vokra::TempDirCleanup s_folder = vokra::CreateTempDirectory("hdf5_bench", s_error);
    return s_folder.GetPath();
}

// Size of the three arrays in memory, each element being four bytes: (3,000,000 + 19,405,980 +
// 16,777,216) * 4 = 156,732,784. The throughputs are thus of uncompressed data, whatever the size
// of the file.
int64_t ModelBytes() {
    const LargeModel& model = Model();
    return static_cast<int64_t>((model.coordinates.size() + model.tetrahedra.size() + model.sdf.size()) * 4);
}

// ---------------------------------------------------------------------------------------------
// Model files

const vokra::ModelData& ModelRecord() {
    // A second copy of the arrays from Model in the library's own record type, so that the
    // model-file path saves the same values as the other two and BM_Load can check them all
    // against Model.
    static const vokra::ModelData s_record = [] {
        const LargeModel& model = Model();
        vokra::ModelData record;
        vokra::MeshData& mesh = record.mesh.emplace();
        mesh.nodesPerElement = 4;
        mesh.coordinates.GrowCapacity(model.coordinates.size());
        for (float value : model.coordinates) mesh.coordinates.push_back(value);
        mesh.connectivity.GrowCapacity(model.tetrahedra.size());
        for (int32_t value : model.tetrahedra) mesh.connectivity.push_back(value);
        vokra::GridSdfData& sdf = record.sdf.emplace();
        sdf.dims = {kSdfSide, kSdfSide, kSdfSide};
        sdf.values.GrowCapacity(model.sdf.size());
        for (float value : model.sdf) sdf.values.push_back(value);
        sdf.bounds = vokra::Aabb({-1, -1, -1}, {1, 1, 1});
        // The negative samples lie less than 100 steps from index 128, well inside the grid, so
        // the full box encloses them without a search for a tighter one.
        sdf.negativeValueBounds = sdf.bounds;
        return record;
    }();
    return s_record;
}

void SaveModel(const fs::path& path) {
    vokra::ErrorAssert error;
    vokra::model::SaveToFileH5(vokra::ModelDataView(ModelRecord()), path.string(), error);
}

// The record the library loads into, and the three arrays taken out of it under the names BM_Load
// expects.
struct LoadedModel {
    vokra::ModelData record;
    vokra::DynamicArray<float> coordinates;
    vokra::DynamicArray<int32_t> tetrahedra;
    vokra::DynamicArray<float> sdf;
};

void LoadModel(const fs::path& path, LoadedModel& out) {
    vokra::ErrorAssert error;
    // The mesh and the grid are dereferenced below without a test, so the file must hold both, as
    // those from SaveModel do.
    vokra::model::LoadFromFileUncheckedH5(out.record, path.string(), error);
    // Kept for the check after the run; moved, not copied.
    out.coordinates = std::move(out.record.mesh->coordinates);
    out.tetrahedra = std::move(out.record.mesh->connectivity);
    out.sdf = std::move(out.record.sdf->values);
}

// ---------------------------------------------------------------------------------------------
// The group writer and reader

void SaveWithGroupWriter(const fs::path& path) {
    const LargeModel& model = Model();
    vokra::ErrorAssert error;
    std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
    {
        // The guard's block ends before the next group is entered, which makes "mesh" and "sdf"
        // siblings and not one inside the other.
        vokra::GroupScopeGuard<vokra::GroupWriter> mesh = writer->EnterGroup("mesh", error);
        // The arrays are flat, so the shape is worked out from the length: 3,000,000 floats become
        // 1,000,000 rows of 3.
        const uint64_t nodes[] = {model.coordinates.size() / 3, 3};
        writer->WriteDataSet("coordinates", vokra::Span<const float>(model.coordinates.data(), model.coordinates.size()),
                             nodes, error);
        const uint64_t elements[] = {model.tetrahedra.size() / 4, 4};
        writer->WriteDataSet("connectivity",
                             vokra::Span<const int32_t>(model.tetrahedra.data(), model.tetrahedra.size()), elements,
                             error);
    }
    {
        vokra::GroupScopeGuard<vokra::GroupWriter> sdf = writer->EnterGroup("sdf", error);
        const uint64_t dims[] = {kSdfSide, kSdfSide, kSdfSide};
        writer->WriteDataSet("grid", vokra::Span<const float>(model.sdf.data(), model.sdf.size()), dims, error);
    }
    // Closed by hand while the error object is at hand, and inside the timed call, so finishing
    // the file counts as part of the save.
    writer->Close(error);
}

struct LoadedArrays {
    vokra::DynamicArray<float> coordinates;
    vokra::DynamicArray<int32_t> tetrahedra;
    vokra::DynamicArray<float> sdf;
};

void LoadWithGroupReader(const fs::path& path, LoadedArrays& out) {
    vokra::ErrorAssert error;
    std::unique_ptr<vokra::GroupReader> reader = vokra::CreateGroupReaderHDF5(path.string(), error, nullptr);
    // Receive the shapes, of two and three dimensions. They are not looked at here: BM_Load
    // compares lengths and values after the run.
    uint64_t two[2] = {}, three[3] = {};
    {
        vokra::GroupScopeGuard<vokra::GroupReader> mesh = reader->EnterGroup("mesh", error);
        reader->ReadDataSet("coordinates", out.coordinates, two, error);
        reader->ReadDataSet("connectivity", out.tetrahedra, two, error);
    }
    {
        vokra::GroupScopeGuard<vokra::GroupReader> grid = reader->EnterGroup("sdf", error);
        reader->ReadDataSet("grid", out.sdf, three, error);
    }
}

// ---------------------------------------------------------------------------------------------
// The HDF5 C API directly

void WriteArray(hid_t location, const char* name, hid_t type, const void* data, std::vector<hsize_t> dims) {
    // Writes one array as a single compressed chunk. The same type describes the file and the
    // memory, so HDF5 has no conversion to do.
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    // HDF5 applies filters only to chunked data sets, hence a chunk as large as the array. A chunk
    // must stay under 4 GiB; the largest here, the connectivity, is about 78 MB.
    H5Pset_chunk(properties, static_cast<int>(dims.size()), dims.data());
    // Filters run in the order they are added. Shuffle has to come before deflate, as it groups
    // the bytes of equal significance, which then compress better.
    H5Pset_shuffle(properties);
    H5Pset_deflate(properties, 6);
    const hid_t dataSet = H5Dcreate2(location, name, type, space, H5P_DEFAULT, properties, H5P_DEFAULT);
    H5Dwrite(dataSet, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
    H5Dclose(dataSet);
    H5Pclose(properties);
    H5Sclose(space);
}

void SaveWithCApi(const fs::path& path) {
    const LargeModel& model = Model();
    // HDF5 keeps global state, so direct calls take the same mutex as the library's HDF5 code. It
    // is held until the file is closed.
    std::lock_guard<std::recursive_mutex> lock(vokra::hdf5::GetGlobalMutex());
    // Truncates what the previous iteration left, so each save starts from an empty file.
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t mesh = H5Gcreate2(file, "mesh", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    WriteArray(mesh, "coordinates", H5T_NATIVE_FLOAT, model.coordinates.data(), {model.coordinates.size() / 3, 3});
    WriteArray(mesh, "connectivity", H5T_NATIVE_INT32, model.tetrahedra.data(), {model.tetrahedra.size() / 4, 4});
    H5Gclose(mesh);
    const hid_t sdf = H5Gcreate2(file, "sdf", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    WriteArray(sdf, "grid", H5T_NATIVE_FLOAT, model.sdf.data(), {kSdfSide, kSdfSide, kSdfSide});
    H5Gclose(sdf);
    H5Fclose(file);
}

// The vector is sized from the extent stored in the file. A caller that passes the same vector
// again pays for the allocation only the first time, as resizing to the same length does nothing.
template <typename T>
void ReadArray(hid_t file, const char* path, hid_t type, std::vector<T>& out) {
    const hid_t dataSet = H5Dopen2(file, path, H5P_DEFAULT);
    const hid_t space = H5Dget_space(dataSet);
    out.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
    H5Dread(dataSet, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
    H5Sclose(space);
    H5Dclose(dataSet);
}

// Reads by absolute paths, which must match the group and data set names in SaveWithCApi.
void LoadWithCApi(const fs::path& path, LargeModel& out) {
    std::lock_guard<std::recursive_mutex> lock(vokra::hdf5::GetGlobalMutex());
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ReadArray(file, "/mesh/coordinates", H5T_NATIVE_FLOAT, out.coordinates);
    ReadArray(file, "/mesh/connectivity", H5T_NATIVE_INT32, out.tetrahedra);
    ReadArray(file, "/sdf/grid", H5T_NATIVE_FLOAT, out.sdf);
    H5Fclose(file);
}

// Many small chunks: 200,000 nodes in chunks of four (50,000 chunks), deflated, as plain h5py
// writes a mesh when asked for small chunks.

constexpr hsize_t kSmallChunkNodes = 200000;

const std::vector<float>& SmallChunkCoordinates() {
    static const std::vector<float> s_values = [] {
        std::vector<float> values(kSmallChunkNodes * 3);
        // Whole numbers below 1000 are exact in a float, so the loaded values can be compared with
        // plain equality.
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 1000);
        return values;
    }();
    return s_values;
}

void SaveSmallChunks(const fs::path& path) {
    std::lock_guard<std::recursive_mutex> lock(vokra::hdf5::GetGlobalMutex());
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t mesh = H5Gcreate2(file, "mesh", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // Each chunk holds 4 * 3 floats, 48 bytes, so 200,000 / 4 = 50,000 chunks: the cost of
    // handling chunks outweighs that of the data.
    const hsize_t dims[] = {kSmallChunkNodes, 3}, chunk[] = {4, 3};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(properties, 2, chunk);
    // Deflate alone, without the shuffle that WriteArray adds.
    H5Pset_deflate(properties, 4);
    const hid_t dataSet = H5Dcreate2(mesh, "coordinates", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, properties, H5P_DEFAULT);
    H5Dwrite(dataSet, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, SmallChunkCoordinates().data());
    H5Dclose(dataSet);
    H5Pclose(properties);
    H5Sclose(space);
    H5Gclose(mesh);
    H5Fclose(file);
}

// Shared body of the two small-chunk benchmarks: `load` is called with the path and the vector to
// fill. The file is written anew before the timing starts, by the same function for both, so they
// read equal content.
template <typename Load>
void LoadSmallChunks(benchmark::State& state, Load load) {
    const fs::path path = Folder() / "small_chunks.h5";
    SaveSmallChunks(path);
    std::vector<float> loaded;
    for (auto _ : state) {
        load(path, loaded);
        benchmark::DoNotOptimize(loaded.data());
    }
    // Checks the last iteration's result, outside the timing; the vector comparison covers the
    // length too.
    if (loaded != SmallChunkCoordinates()) state.SkipWithError("the loaded coordinates differ from the saved ones");
    // 12 bytes a node, three floats, so 2,400,000 bytes an iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSmallChunkNodes * 12));
}

void BM_SmallChunksModelFile(benchmark::State& state) {
    LoadSmallChunks(state, [](const fs::path& path, std::vector<float>& out) {
        vokra::ErrorAssert error;
        vokra::ModelData model;
        vokra::model::LoadFromFileUncheckedH5(model, path.string(), error);
        // The copy into the caller's vector is timed as well; the C API variant reads straight
        // into it.
        out.assign(model.mesh->coordinates.begin(), model.mesh->coordinates.end());
    });
}

void BM_SmallChunksCApi(benchmark::State& state) {
    LoadSmallChunks(state, [](const fs::path& path, std::vector<float>& out) {
        std::lock_guard<std::recursive_mutex> lock(vokra::hdf5::GetGlobalMutex());
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ReadArray(file, "/mesh/coordinates", H5T_NATIVE_FLOAT, out);
        H5Fclose(file);
    });
}

// ---------------------------------------------------------------------------------------------

template <void (*kSave)(const fs::path&)>
void BM_Save(benchmark::State& state) {
    const fs::path path = Folder() / "save.h5";
    // Called for its effect: it builds the static record, and Model with it, before the loop.
    // Without this the first timed save would include building them.
    ModelRecord();
    for (auto _ : state) kSave(path);
    state.SetBytesProcessed(state.iterations() * ModelBytes());
    // The size on disk after the last save, compressed, while the throughput above counts the
    // uncompressed arrays.
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}

// The lengths are compared first, since std::equal walks the whole of `saved` and would run past
// the end of a shorter `loaded`. Equality is exact because shuffle and deflate lose nothing.
template <typename Container>
bool Same(const Container& loaded, const std::vector<typename Container::value_type>& saved) {
    return loaded.size() == saved.size() && std::equal(saved.begin(), saved.end(), loaded.begin());
}

// Each loader is paired with the saver of its own path, which writes the file once, untimed.
// `Loaded` needs members named coordinates, tetrahedra and sdf.
template <typename Loaded, void (*kSave)(const fs::path&), void (*kLoad)(const fs::path&, Loaded&)>
void BM_Load(benchmark::State& state) {
    const fs::path path = Folder() / "load.h5";
    kSave(path);
    // Lives across iterations, so a loader meets the arrays of the previous pass and must replace
    // them, not append.
    Loaded loaded;
    for (auto _ : state) {
        kLoad(path, loaded);
        benchmark::DoNotOptimize(loaded.sdf.data());
    }
    // Only what the last iteration loaded is compared, after the loop, so the check costs no
    // measured time.
    const LargeModel& model = Model();
    if (!Same(loaded.coordinates, model.coordinates) || !Same(loaded.tetrahedra, model.tetrahedra) ||
        !Same(loaded.sdf, model.sdf)) {
        state.SkipWithError("the loaded arrays differ from the saved ones");
    }
    state.SetBytesProcessed(state.iterations() * ModelBytes());
}

// Wall-clock time, as CPU time would leave out waiting for the disk. The names given here are
// repeated in main's pairs and have to be changed together.
BENCHMARK(BM_Save<SaveModel>)->Name("Save/ModelFile")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save<SaveWithGroupWriter>)->Name("Save/GroupWriter")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save<SaveWithCApi>)->Name("Save/HDF5_C_API")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load<LoadedModel, SaveModel, LoadModel>)->Name("Load/ModelFile")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load<LoadedArrays, SaveWithGroupWriter, LoadWithGroupReader>)
    ->Name("Load/GroupReader")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Load<LargeModel, SaveWithCApi, LoadWithCApi>)->Name("Load/HDF5_C_API")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallChunksModelFile)->Name("SmallChunks/Load/ModelFile")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallChunksCApi)->Name("SmallChunks/Load/HDF5_C_API")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Each pair sets one of our paths beside the C API benchmark that does the same work, by
// registered name. Save/GroupWriter runs too but has no pair.
int main(int argc, char** argv) {
    return bench::RunBenchmarksWithRatios(argc, argv,
                                          {{"Save/ModelFile", "Save/HDF5_C_API", ""},
                                           {"Load/ModelFile", "Load/HDF5_C_API", ""},
                                           {"Load/GroupReader", "Load/HDF5_C_API", ""},
                                           {"SmallChunks/Load/ModelFile", "SmallChunks/Load/HDF5_C_API", ""}});
}
