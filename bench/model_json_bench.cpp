// Saving and loading JSON model files through the reflection library, beside RapidJSON writing
// and parsing the same document. A tetrahedral body of N nodes and N tetrahedra.

#include <benchmark/benchmark.h>

#if VOKRA_PEER_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#endif

#include <cmath>
#include <cstdint>
#include <string>

#include "vazoreva/serialization.h"
#include "vokra_core/model/model_data.h"

namespace {

// Times writing a generated mesh model to JSON text and reading it back. The save benchmarks each
// build the model before their loop and serialize it repeatedly; the load benchmarks both parse
// the text that SavedText made with the reflection library, so they read identical bytes. All of
// them report through SetBytes, which turns the size of one document into a throughput.
vokra::ModelData MakeModel(int64_t nodes) {
    vokra::ModelData model;
    vokra::MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = 4;
    mesh.coordinates.resize(static_cast<size_t>(3 * nodes));
    // Gives values between -3.7 and 3.7, most with a long fraction, so that converting numbers to
    // and from text is properly exercised.
    for (int64_t i = 0; i < 3 * nodes; ++i) mesh.coordinates[i] = std::sin(0.001f * static_cast<float>(i)) * 3.7f;
    mesh.connectivity.resize(static_cast<size_t>(4 * nodes));
    for (int64_t e = 0; e < nodes; ++e) {
        // The modulo wraps the last elements round to the first nodes: with 100000 nodes, element
        // 99999 gets 99999, 0, 1, 2. Every index therefore stays below the node count.
        for (int64_t k = 0; k < 4; ++k) mesh.connectivity[4 * e + k] = static_cast<int32_t>((e + k) % nodes);
    }
    return model;
}

// Remembers the text of one size only. This spares rebuilding it when the library calls a
// benchmark again to settle its iteration count. A call with another size overwrites the string,
// so a reference from an earlier call then shows the new text.
const std::string& SavedText(int64_t nodes) {
    static int64_t s_nodes = -1;
    static std::string s_text;
    if (s_nodes != nodes) {
        const vokra::ModelData model = MakeModel(nodes);
        s_text = VAzoreva::detail::SaveToJsonString(&model, vokra::ModelData::GetTypeInfo(), true);
        s_nodes = nodes;
    }
    return s_text;
}

// Takes the bytes of one iteration, not the total. The counter uses decimal megabytes, so 25000000
// bytes show as 25.
void SetBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ModelSaveJson(benchmark::State& state) {
    const vokra::ModelData model = MakeModel(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = VAzoreva::detail::SaveToJsonString(&model, vokra::ModelData::GetTypeInfo(), true);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    SetBytes(state, bytes);
}

#if VOKRA_PEER_RAPIDJSON
// Writes the mesh's three fields by hand, without reflection. The buffer starts empty in every
// iteration, so its growth is timed, as the string's is in BM_ModelSaveJson.
void BM_RapidJsonWrite(benchmark::State& state) {
    const vokra::ModelData model = MakeModel(state.range(0));
    const vokra::MeshData& mesh = *model.mesh;
    size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);
        writer.StartObject();
        writer.Key("mesh");
        writer.StartObject();
        writer.Key("connectivity");
        writer.StartArray();
        for (int32_t index : mesh.connectivity) writer.Int(index);
        writer.EndArray();
        writer.Key("coordinates");
        writer.StartArray();
        // The float is widened to double and printed with the digits a double needs, so the text
        // can differ in length from the reflection library's. The throughput therefore uses this
        // buffer's own size.
        for (float value : mesh.coordinates) writer.Double(value);
        writer.EndArray();
        writer.Key("nodesPerElement");
        writer.Int(mesh.nodesPerElement);
        writer.EndObject();
        writer.EndObject();
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    SetBytes(state, bytes);
}
#endif

void BM_ModelLoadJson(benchmark::State& state) {
    const std::string& text = SavedText(state.range(0));
    for (auto _ : state) {
        vokra::ModelData model;
        int issues = 0;
        VAzoreva::detail::LoadFromJsonString(&model, vokra::ModelData::GetTypeInfo(), text,
                                             VAzoreva::DeserializeFlags::None, issues);
        if (issues != 0 || !model.mesh) state.SkipWithError("the saved model did not load");
        benchmark::DoNotOptimize(model.mesh->coordinates.data());
    }
    SetBytes(state, text.size());
}

#if VOKRA_PEER_RAPIDJSON
// Builds RapidJSON's generic document tree rather than a typed model. A new document per iteration
// keeps its allocation and release in the timing.
void BM_RapidJsonParse(benchmark::State& state) {
    const std::string& text = SavedText(state.range(0));
    for (auto _ : state) {
        rapidjson::Document document;
        // This overload reads from a const buffer and does not parse in place, so the cached text
        // is unchanged for the next iteration.
        document.Parse(text.data(), text.size());
        if (document.HasParseError()) state.SkipWithError("RapidJSON could not parse the saved model");
        benchmark::DoNotOptimize(&document);
    }
    SetBytes(state, text.size());
}
#endif

// Each pair runs on the same sizes in one run, so their ratio is read off directly.
BENCHMARK(BM_ModelSaveJson)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
#if VOKRA_PEER_RAPIDJSON
BENCHMARK(BM_RapidJsonWrite)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ModelLoadJson)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
#if VOKRA_PEER_RAPIDJSON
BENCHMARK(BM_RapidJsonParse)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
