// JSON and binary round trips of reflected records, for comparing later changes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/serialization.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

// Ten fields of mixed kinds per row; thirty rows make a record of 300 fields.
#define BENCH_ROW_MEMBERS(p)                                                                             \
    int32_t p##0 = 1; float p##1 = 2.5f; double p##2 = 3.25; bool p##3 = true; uint8_t p##4 = 5;      \
    int64_t p##5 = -6; uint16_t p##6 = 7; uint32_t p##7 = 8; int16_t p##8 = -9; std::string p##9 = "ten";
#define BENCH_ROW_FIELDS(p)                                                                           \
    SR_Field(p##0) SR_Field(p##1) SR_Field(p##2) SR_Field(p##3) SR_Field(p##4) SR_Field(p##5)        \
    SR_Field(p##6) SR_Field(p##7) SR_Field(p##8) SR_Field(p##9)
#define BENCH_ROWS(X)                                                                                  \
    X(a0) X(a1) X(a2) X(a3) X(a4) X(a5) X(a6) X(a7) X(a8) X(a9) X(b0) X(b1) X(b2) X(b3) X(b4) X(b5)   \
    X(b6) X(b7) X(b8) X(b9) X(c0) X(c1) X(c2) X(c3) X(c4) X(c5) X(c6) X(c7) X(c8) X(c9)

namespace bench {

struct WideRecord {
    BENCH_ROWS(BENCH_ROW_MEMBERS)
};

// Plain values only: written as raw memory.
struct Sample {
    int32_t id = 0;
    float x = 1, y = 2, z = 3;
    double time = 0.5;
};

}  // namespace bench

SR_BeginStruct(bench::WideRecord)
    BENCH_ROWS(BENCH_ROW_FIELDS)
SR_EndStruct

SR_BeginStruct(bench::Sample)
    SR_Field(id)
    SR_Field(x)
    SR_Field(y)
    SR_Field(z)
    SR_Field(time)
SR_EndStruct

namespace {

using VAzoreva::DeserializeFlags;

template <typename T>
void JsonRoundTrip(benchmark::State& state, const T& object) {
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<T>();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = VAzoreva::detail::SaveToJsonString(&object, type, false);
        T read;
        int issues = 0;
        VAzoreva::detail::LoadFromJsonString(&read, type, text, DeserializeFlags::None, issues);
        benchmark::DoNotOptimize(read);
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

template <typename T>
void BinaryRoundTrip(benchmark::State& state, const std::vector<T>& objects) {
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<T>();
    std::vector<T> read(objects.size());
    size_t bytes = 0;
    size_t estimate = 128;
    for (auto _ : state) {
        // Sized from the last round, as a sender that knows its message sizes would.
        VAzoreva::VecStreamWriter writer(estimate);
        for (const T& object : objects) VAzoreva::detail::ToBytes(&object, type, writer);
        VAzoreva::SpanStreamReader reader(writer.GetBytes());
        for (T& object : read) VAzoreva::detail::FromBytes(reader, &object, type);
        benchmark::DoNotOptimize(read.data());
        bytes += writer.GetNumBytesWritten();
        estimate = writer.GetNumBytesWritten();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_WideRecordJson(benchmark::State& state) { JsonRoundTrip(state, bench::WideRecord{}); }
void BM_WideRecordBinary(benchmark::State& state) { BinaryRoundTrip(state, std::vector<bench::WideRecord>(1)); }

// A long run of records in one stream, to compare with the same records in one vector.
void BM_ManySamplesBinary(benchmark::State& state) {
    BinaryRoundTrip(state, std::vector<bench::Sample>(static_cast<size_t>(state.range(0))));
}

void BM_LongStringBinary(benchmark::State& state) {
    BinaryRoundTrip(state, std::vector<std::string>(1, std::string(static_cast<size_t>(state.range(0)), 'x')));
}

void BM_LongStringJson(benchmark::State& state) {
    JsonRoundTrip(state, std::string(static_cast<size_t>(state.range(0)), 'x'));
}

// Containers: one write and one read of the whole vector per iteration, counted per element so
// that the cost of one element shows as items per second.
template <typename C>
void VectorBinary(benchmark::State& state, const C& container) {
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<C>();
    C read;
    size_t bytes = 0;
    size_t estimate = 128;
    for (auto _ : state) {
        VAzoreva::VecStreamWriter writer(estimate);
        VAzoreva::detail::ToBytes(&container, type, writer);
        VAzoreva::SpanStreamReader reader(writer.GetBytes());
        VAzoreva::detail::FromBytes(reader, &read, type);
        benchmark::DoNotOptimize(read.data());
        bytes += writer.GetNumBytesWritten();
        estimate = writer.GetNumBytesWritten();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(container.size()));
}

template <typename C>
void VectorJson(benchmark::State& state, const C& container) {
    JsonRoundTrip(state, container);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(container.size()));
}

vokra::DynamicArray<float> Floats(size_t count) {
    vokra::DynamicArray<float> floats;
    floats.resize(count);
    for (size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(i) * 0.25f;
    return floats;
}

vokra::DynamicArray<bench::Sample> Samples(size_t count) {
    vokra::DynamicArray<bench::Sample> samples;
    samples.resize(count);
    for (size_t i = 0; i < count; ++i) samples[i].id = static_cast<int32_t>(i);
    return samples;
}

void BM_FloatVectorBinary(benchmark::State& state) { VectorBinary(state, Floats(static_cast<size_t>(state.range(0)))); }
void BM_FloatVectorJson(benchmark::State& state) { VectorJson(state, Floats(static_cast<size_t>(state.range(0)))); }
void BM_SampleVectorBinary(benchmark::State& state) {
    VectorBinary(state, Samples(static_cast<size_t>(state.range(0))));
}
void BM_SampleVectorJson(benchmark::State& state) { VectorJson(state, Samples(static_cast<size_t>(state.range(0)))); }

}  // namespace

BENCHMARK(BM_FloatVectorBinary)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatVectorJson)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleVectorBinary)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleVectorJson)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideRecordJson);
BENCHMARK(BM_WideRecordBinary);
BENCHMARK(BM_ManySamplesBinary)->Arg(100000);
BENCHMARK(BM_LongStringBinary)->Arg(1 << 20);
BENCHMARK(BM_LongStringJson)->Arg(1 << 20);
