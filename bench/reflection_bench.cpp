// JSON and binary round trips of reflected records, for comparing later changes; and each
// direction of the binary and JSON forms beside its peer in the same run: memcpy of the same
// bytes (also into a fresh allocation, as a received message's array is), a hand-written encoder
// and decoder (of plain records, of records holding a name, and of records laid out as the actors
// of a scene-sync reply), FlatBuffers decoding those actors and the plain records from its own
// form, verified, into the same records, and RapidJSON (full-precision parsing).
// Records with a name and actors are compared on the median time of an iteration: a mean over
// iterations of a few hundred microseconds mostly counts how often the thread was preempted.
//
// For medians that both sides measured under the same load:
//   reflection_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#if VOKRA_PEER_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#if VOKRA_PEER_FLATBUFFERS
#include "actors_generated.h"
#include "samples_generated.h"
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "peer_ratio.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/serialization.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

// Ten fields of mixed kinds per row; thirty rows make a record of 300 fields.
#define BENCH_ROW_MEMBERS(p)                                                                             \
    int32_t p##0 = 1; float p##1 = 2.5f; double p##2 = 3.25; bool p##3 = true; uint8_t p##4 = 5;      \
    int64_t p##5 = -6; uint16_t p##6 = 7; uint32_t p##7 = 8; int16_t p##8 = -9; std::string p##9 = "ten";
// Must name the same ten members as BENCH_ROW_MEMBERS: a member added there but left out here
// would still be in the struct, yet would be neither written nor read by the reflected forms.
#define BENCH_ROW_FIELDS(p)                                                                           \
    SR_Field(p##0) SR_Field(p##1) SR_Field(p##2) SR_Field(p##3) SR_Field(p##4) SR_Field(p##5)        \
    SR_Field(p##6) SR_Field(p##7) SR_Field(p##8) SR_Field(p##9)
// Applies X to thirty two-character prefixes. The members and the reflected fields both expand
// from this one list, so they cannot drift apart. Prefix a0 yields a00 to a09 and c9 yields c90 to
// c99, so no two of the 300 names collide.
#define BENCH_ROWS(X)                                                                                  \
    X(a0) X(a1) X(a2) X(a3) X(a4) X(a5) X(a6) X(a7) X(a8) X(a9) X(b0) X(b1) X(b2) X(b3) X(b4) X(b5)   \
    X(b6) X(b7) X(b8) X(b9) X(c0) X(c1) X(c2) X(c3) X(c4) X(c5) X(c6) X(c7) X(c8) X(c9)

namespace bench {

// One member in ten is a std::string, so the record cannot be copied as raw memory and stresses
// the per-field path 300 times over.
struct WideRecord {
    BENCH_ROWS(BENCH_ROW_MEMBERS)
};

// Plain values only: written as raw memory.
struct Sample {
    // The int32_t and the three floats fill 16 bytes, which puts the double on its 8-byte
    // boundary. On the usual 64-bit platforms the struct is then 24 bytes with no padding, which
    // the hand-written coders rely on when they copy sizeof(Sample) at once.
    int32_t id = 0;
    float x = 1, y = 2, z = 3;
    double time = 0.5;
};

// Shaped like the actors of a scene-sync reply: plain values around a name, so that the record
// is written field by field rather than as its memory.
struct NamedSample {
    // The hand-written coders copy id and parent as one block of 8 bytes, and x, y and z as one of
    // 12. Keep each group adjacent and in this order, or change EncodeNamedByHand and
    // DecodeNamedByHand with it.
    int32_t id = 0;
    int32_t parent = 0;
    vokra::DynamicString name;
    float x = 1, y = 2, z = 3;
    bool isStatic = false;
};

// Laid out as the actors of a scene-sync reply are: a kind, two handles after padding, a name,
// a position and a rotation (fixed arrays, each written as its count and its floats), a flag.
struct Handle {
    // A single 8-byte value, so two neighbouring handles form a 16-byte block without a gap.
    uint64_t value = 0;
};

struct Actor {
    // With a 4-byte type and 8-byte handles there are 4 bytes of padding after this member. The
    // hand-written coders therefore copy type by itself and start the next copy at handle, so that
    // the padding never reaches the stream.
    uint32_t type = 0;
    // Has to stay directly before parent: the hand-written coders move both with one copy of 16
    // bytes that starts here.
    Handle handle;
    Handle parent;
    vokra::DynamicString name;
    vokra::NdArray<float, 3> position = {0.0f, 0.0f, 0.0f};
    vokra::NdArray<float, 4> rotation = {0.0f, 0.0f, 0.0f, 0.0f};
    bool isStatic = false;
};

}  // namespace bench

// The order of the fields in the blocks for Actor and NamedSample is also the order the
// hand-written coders follow. Reordering fields here without changing those coders makes the byte
// comparison in ByHandEncodeBench fail.
SR_BeginStruct(bench::Handle)
    SR_Field(value)
SR_EndStruct

SR_BeginStruct(bench::Actor)
    SR_Field(type)
    SR_Field(handle)
    SR_Field(parent)
    SR_Field(name)
    SR_Field(position)
    SR_Field(rotation)
    SR_Field(isStatic)
SR_EndStruct

SR_BeginStruct(bench::WideRecord)
    BENCH_ROWS(BENCH_ROW_FIELDS)
SR_EndStruct

SR_BeginStruct(bench::NamedSample)
    SR_Field(id)
    SR_Field(parent)
    SR_Field(name)
    SR_Field(x)
    SR_Field(y)
    SR_Field(z)
    SR_Field(isStatic)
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

// Works for a record, a string or a whole container, since the type info of T drives both
// directions. VectorJson reuses it and adds the item count afterwards.
template <typename T>
void JsonRoundTrip(benchmark::State& state, const T& object) {
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<T>();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = VAzoreva::detail::SaveToJsonString(&object, type, false);
        // Made anew in each iteration, so its construction and destruction are part of the
        // measured time and nothing read in an earlier round can be left in it.
        T read;
        int issues = 0;
        VAzoreva::detail::LoadFromJsonString(&read, type, text, DeserializeFlags::None, issues);
        benchmark::DoNotOptimize(read);
        bytes += text.size();
    }
    // The text is counted once per iteration although it is both written and read, so the rate is
    // that of a full round trip, not of one direction.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Writes the objects one after another into a single stream and reads them back in the same order.
// The caller chooses the run length by the size of the vector; a length of one measures a single
// object.
template <typename T>
void BinaryRoundTrip(benchmark::State& state, const std::vector<T>& objects) {
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<T>();
    // Lives outside the loop, so the records are constructed once and overwritten in each
    // iteration, unlike in JsonRoundTrip.
    std::vector<T> read(objects.size());
    size_t bytes = 0;
    // Used by the first iteration alone; from the second on the writer starts from the size that
    // was really written.
    size_t estimate = 128;
    for (auto _ : state) {
        // Sized from the last round, as a sender that knows its message sizes would.
        VAzoreva::VecStreamWriter writer(estimate);
        // No count of objects goes into the stream here. The reading loop knows how many to expect
        // because read was given the same size as objects.
        for (const T& object : objects) VAzoreva::detail::ToBytes(&object, type, writer);
        // The reader walks the writer's own bytes, so the writer has to stay alive until the loop
        // below is done.
        VAzoreva::SpanStreamReader reader(writer.GetBytes());
        for (T& object : read) VAzoreva::detail::FromBytes(reader, &object, type);
        benchmark::DoNotOptimize(read.data());
        bytes += writer.GetNumBytesWritten();
        estimate = writer.GetNumBytesWritten();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_WideRecordJson(benchmark::State& state) { JsonRoundTrip(state, bench::WideRecord{}); }
// The vector holds one default-constructed record, so this measures 300 fields and no container.
void BM_WideRecordBinary(benchmark::State& state) { BinaryRoundTrip(state, std::vector<bench::WideRecord>(1)); }

// A long run of records in one stream, to compare with the same records in one vector.
void BM_ManySamplesBinary(benchmark::State& state) {
    // The records keep their default values. Each goes through its own ToBytes and FromBytes call,
    // where BM_SampleVectorBinary makes one call for the whole container.
    BinaryRoundTrip(state, std::vector<bench::Sample>(static_cast<size_t>(state.range(0))));
}

void BM_LongStringBinary(benchmark::State& state) {
    // The outer vector is just the run that BinaryRoundTrip expects: one string of the requested
    // length. With the registered argument of 1 << 20 that is 1,048,576 characters.
    BinaryRoundTrip(state, std::vector<std::string>(1, std::string(static_cast<size_t>(state.range(0)), 'x')));
}

void BM_LongStringJson(benchmark::State& state) {
    // The string is itself the root of the JSON document. It holds nothing but the letter x, so no
    // character needs escaping.
    JsonRoundTrip(state, std::string(static_cast<size_t>(state.range(0)), 'x'));
}

// Containers: one write and one read of the whole vector per iteration, counted per element so
// that the cost of one element shows as items per second.
template <typename C>
void VectorBinary(benchmark::State& state, const C& container) {
    // The type info is that of the container, so one ToBytes call covers the count and all
    // elements, in contrast to BinaryRoundTrip, which passes elements singly.
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<C>();
    // Kept across iterations: after the first one it already has the right number of elements, so
    // later reads fill an array that exists. BM_FreshFloatsDecode measures the other case.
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
    // Ten iterations over 1,000,000 floats count as 10,000,000 items, for instance.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(container.size()));
}

template <typename C>
void VectorJson(benchmark::State& state, const C& container) {
    JsonRoundTrip(state, container);
    // Has to follow JsonRoundTrip, which runs the measuring loop: the iteration count is only
    // complete once that loop has ended.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(container.size()));
}

vokra::DynamicArray<float> Floats(size_t count) {
    vokra::DynamicArray<float> floats;
    floats.resize(count);
    // Multiples of a quarter below 2^24 steps are exact in a float, so their decimal forms are
    // short: element 3 is 0.75 and element 999,999 is 249999.75. VariedSamples gives the JSON code
    // longer digits to work on.
    for (size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(i) * 0.25f;
    return floats;
}

vokra::DynamicArray<bench::Sample> Samples(size_t count) {
    vokra::DynamicArray<bench::Sample> samples;
    samples.resize(count);
    // Only the id varies; x, y, z and time keep the defaults 1, 2, 3 and 0.5. VariedSamples starts
    // from this and overwrites every field.
    for (size_t i = 0; i < count; ++i) samples[i].id = static_cast<int32_t>(i);
    return samples;
}

// The container is built while the argument is evaluated, before the loop in VectorBinary starts,
// so filling it is not measured. The same holds for the three benchmarks below.
void BM_FloatVectorBinary(benchmark::State& state) { VectorBinary(state, Floats(static_cast<size_t>(state.range(0)))); }
void BM_FloatVectorJson(benchmark::State& state) { VectorJson(state, Floats(static_cast<size_t>(state.range(0)))); }
void BM_SampleVectorBinary(benchmark::State& state) {
    VectorBinary(state, Samples(static_cast<size_t>(state.range(0))));
}
void BM_SampleVectorJson(benchmark::State& state) { VectorJson(state, Samples(static_cast<size_t>(state.range(0)))); }

// ---------------------------------------------------------------------------------------------
// One direction at a time, beside its peer.

constexpr size_t kFloatCount = 1000000;
// Shared by both sides of each record comparison, so that they handle equal data. For Sample this
// makes 240,000 bytes of records.
constexpr size_t kRecordCount = 10000;

// Gives fractional values whose decimal forms need many digits, so that writing and parsing JSON
// numbers is not measured on round values alone.
vokra::DynamicArray<bench::Sample> VariedSamples(size_t count) {
    vokra::DynamicArray<bench::Sample> samples = Samples(count);
    for (size_t i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i);
        // Record 1 becomes about {1, 0.1, -1.3, 0.5, 0.001}. The divisor is f + 1 so that record 0
        // does not divide by zero. The literal 0.001 is a double, so time is computed in double
        // precision while the other three are computed as floats.
        samples[i] = {static_cast<int32_t>(i), f * 0.1f, f * 1.7f - 3.0f, 1.0f / (f + 1.0f), f * 0.001};
    }
    return samples;
}

// The reference encoding used throughout: it supplies the input of the decoders, the expected
// bytes for the hand-written encoders, and a way to compare two containers by their bytes.
template <typename C>
std::vector<uint8_t> EncodeOurs(const C& container, size_t estimate) {
    VAzoreva::VecStreamWriter writer(estimate);
    VAzoreva::detail::ToBytes(&container, VAzoreva::GetTypeInfo<C>(), writer);
    const auto bytes = writer.GetBytes();
    // Copied out because the writer ends with this function, while the callers keep the bytes for
    // the whole benchmark.
    return std::vector<uint8_t>(bytes.data, bytes.data + bytes.size);
}

template <typename C>
void EncodeBench(benchmark::State& state, const C& container) {
    // One encoding outside the measured part finds the exact size. Each timed writer then starts
    // from it, so the benchmark does not depend on how a writer grows from a small guess.
    const size_t estimate = EncodeOurs(container, 128).size();
    bench::TimeIterations(state, [&] {
        // Created inside the callback, so each iteration pays for a new output buffer, as the
        // hand-written encoders do with their vectors.
        VAzoreva::VecStreamWriter writer(estimate);
        VAzoreva::detail::ToBytes(&container, VAzoreva::GetTypeInfo<C>(), writer);
        benchmark::DoNotOptimize(writer.GetBytes().data);
        // This encoding call yields nothing to check here, so the callback always reports success;
        // the decoding callbacks pass on their real result.
        return true;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(estimate));
}

// A hand-written coder of the same bytes as ours, checked against them first.
template <typename C, typename Encode>
void ByHandEncodeBench(benchmark::State& state, const C& container, Encode encode) {
    const std::vector<uint8_t> ours = EncodeOurs(container, 128);
    // Compares length and content before any timing. Without it a change to the binary form would
    // leave the two sides doing different work while the ratio still looked meaningful.
    if (encode(container) != ours) {
        state.SkipWithError("the hand-written bytes differ from ours");
        return;
    }
    bench::TimeIterations(state, [&] {
        // The vector is allocated and released within the callback, so the memory cost of a fresh
        // message is included.
        const std::vector<uint8_t> out = encode(container);
        benchmark::DoNotOptimize(out.data());
        return true;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ours.size()));
}

// Reads our bytes of the container with decode(bytes, records), ours or a peer's by hand.
template <typename C, typename Decode>
void DecodeBenchWith(benchmark::State& state, const C& container, Decode decode) {
    const std::vector<uint8_t> bytes = EncodeOurs(container, 128);
    // Reused by all iterations, so after the first one the decoders overwrite existing elements
    // and a resize to the same count has nothing left to construct.
    C records;
    bench::TimeIterations(state, [&] {
        // The result is handed back through the callback, so a failed decode is reported to
        // TimeIterations and not silently timed as a fast one.
        const bool read = decode(bytes, records);
        benchmark::DoNotOptimize(records.data());
        return read;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

template <typename C>
void DecodeBench(benchmark::State& state, const C& container) {
    DecodeBenchWith(state, container, [](const std::vector<uint8_t>& bytes, C& read) {
        // A reader consumes the stream as it goes, so each iteration needs a new one that starts
        // at the first byte.
        VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
        return VAzoreva::detail::FromBytes(reader, &read, VAzoreva::GetTypeInfo<C>());
    });
}

// The floor of both directions: the same bytes copied into a buffer of the same kind, freshly
// made for an encode, reused for a decode.
void MemcpyBench(benchmark::State& state, const void* data, size_t size, bool freshBuffer) {
    std::vector<uint8_t> reused(size);
    for (auto _ : state) {
        if (freshBuffer) {
            std::vector<uint8_t> out;
            // Reserving and then inserting writes each byte once. Constructing the vector with its
            // size would first fill it with zeros and make the floor look higher than a plain
            // copy.
            out.reserve(size);
            out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            benchmark::DoNotOptimize(out.data());
        } else {
            // The buffer was allocated before the loop, so nothing but the copy is measured in
            // this branch.
            std::memcpy(reused.data(), data, size);
            benchmark::DoNotOptimize(reused.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_FloatsEncode(benchmark::State& state) { EncodeBench(state, Floats(kFloatCount)); }
void BM_FloatsDecode(benchmark::State& state) { DecodeBench(state, Floats(kFloatCount)); }
void BM_FloatsMemcpyEncode(benchmark::State& state) {
    const auto floats = Floats(kFloatCount);
    // The final argument selects the fresh buffer, matching BM_FloatsEncode, whose writer is also
    // new in each iteration.
    MemcpyBench(state, floats.data(), floats.size() * sizeof(float), true);
}
void BM_FloatsMemcpyDecode(benchmark::State& state) {
    const auto floats = Floats(kFloatCount);
    // Copies into the same buffer each time, matching BM_FloatsDecode, whose records are kept
    // between iterations.
    MemcpyBench(state, floats.data(), floats.size() * sizeof(float), false);
}

// A received message's array is new: each decode sizes a fresh one, beside the same bytes copied
// into a fresh allocation of their size, which is not filled before the copy either.
void BM_FreshFloatsDecode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = EncodeOurs(Floats(kFloatCount), 128);
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<vokra::DynamicArray<float>>();
    bench::TimeIterations(state, [&] {
        // Declared inside the callback on purpose: allocating and releasing the array is what sets
        // this apart from BM_FloatsDecode.
        vokra::DynamicArray<float> read;
        VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
        // The size is checked as well, so a read that succeeds but yields fewer or more floats is
        // also reported as a failure.
        const bool ok = VAzoreva::detail::FromBytes(reader, &read, type) && read.size() == kFloatCount;
        benchmark::DoNotOptimize(read.data());
        return ok;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_FreshFloatsMemcpy(benchmark::State& state) {
    const auto floats = Floats(kFloatCount);
    const size_t size = floats.size() * sizeof(float);
    bench::TimeIterations(state, [&] {
        // The form new float[n] leaves the floats uninitialised. std::make_unique<float[]>(n)
        // would set them to zero first and add a second pass over the memory to the peer.
        std::unique_ptr<float[]> copy(new float[floats.size()]);
        std::memcpy(copy.get(), floats.data(), size);
        benchmark::DoNotOptimize(copy.get());
        return true;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_RecordsEncode(benchmark::State& state) { EncodeBench(state, VariedSamples(kRecordCount)); }
void BM_RecordsDecode(benchmark::State& state) { DecodeBench(state, VariedSamples(kRecordCount)); }

// What a programmer writes by hand to read them back: the count, checked against the bytes, then
// each record copied out.
bool DecodeSamplesByHand(const std::vector<uint8_t>& bytes, vokra::DynamicArray<bench::Sample>& samples) {
    uint64_t count = 0;
    // Must come first: it keeps the subtraction in the next check from wrapping around on a stream
    // shorter than 8 bytes.
    if (bytes.size() < sizeof(count)) return false;
    std::memcpy(&count, bytes.data(), sizeof(count));
    // Divides the bytes that are left instead of multiplying the count, since count times the
    // record size could overflow. With 240,008 bytes and records of 24, the limit is 240,000 / 24
    // = 10,000, so a count of 10,001 is refused before any memory is requested.
    if (count > (bytes.size() - sizeof(count)) / sizeof(bench::Sample)) return false;
    samples.resize(count);
    const uint8_t* cursor = bytes.data() + sizeof(count);
    for (bench::Sample& sample : samples) {
        // Copying is valid at any alignment of the cursor, which a cast of the byte pointer to a
        // Sample pointer would not be. It also needs Sample to remain trivially copyable.
        std::memcpy(&sample, cursor, sizeof(sample));
        cursor += sizeof(sample);
    }
    return true;
}

void BM_RecordsHandDecoder(benchmark::State& state) {
    // The function is passed as the decode callable, so both decoders receive the same bytes, made
    // by EncodeOurs.
    DecodeBenchWith(state, VariedSamples(kRecordCount), DecodeSamplesByHand);
}

// What a programmer writes by hand for the same bytes: the count, then each record copied in.
void BM_RecordsHandEncoder(benchmark::State& state) {
    const auto samples = VariedSamples(kRecordCount);
    // The count takes 8 bytes and each record its full memory size: 8 + 10,000 * 24 = 240,008
    // bytes.
    const size_t size = sizeof(uint64_t) + samples.size() * sizeof(bench::Sample);
    for (auto _ : state) {
        // Allocated in the loop because an encoder produces a new message each time. The cursor
        // below relies on size being exact, as the copies are not checked against the end.
        std::vector<uint8_t> out(size);
        // Held in a uint64_t so that the count takes 8 bytes in the stream whatever the width of
        // size_t is.
        const uint64_t count = samples.size();
        std::memcpy(out.data(), &count, sizeof(count));
        uint8_t* cursor = out.data() + sizeof(count);
        for (const bench::Sample& sample : samples) {
            std::memcpy(cursor, &sample, sizeof(sample));
            cursor += sizeof(sample);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

vokra::DynamicArray<bench::NamedSample> NamedSamples(size_t count) {
    vokra::DynamicArray<bench::NamedSample> samples;
    samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i);
        bench::NamedSample& s = samples[i];
        s.id = static_cast<int32_t>(i);
        // Eight consecutive records share a parent: records 0 to 7 have parent 0, and record 17
        // has 17 / 8 = 2.
        s.parent = static_cast<int32_t>(i / 8);
        // Names run from actor_0 with 7 characters to actor_9999 with 10, so records differ in
        // encoded length and the position of one depends on those before it.
        const std::string name = "actor_" + std::to_string(i);
        s.name.assign(name.data(), name.size());
        s.x = f * 0.1f;
        s.y = f * 1.7f - 3.0f;
        s.z = 1.0f / (f + 1.0f);
        // True for records 0, 3, 6 and so on, so both values of the flag occur.
        s.isStatic = i % 3 == 0;
    }
    return samples;
}

void BM_NamedRecordsEncode(benchmark::State& state) { EncodeBench(state, NamedSamples(kRecordCount)); }
void BM_NamedRecordsDecode(benchmark::State& state) { DecodeBench(state, NamedSamples(kRecordCount)); }

// The same bytes written by hand: the count, then per record its two ids, the name's length and
// characters, the position and the flag, each copied into a buffer of the right size.
std::vector<uint8_t> EncodeNamedByHand(const vokra::DynamicArray<bench::NamedSample>& samples) {
    size_t size = sizeof(uint64_t);
    // The sum has to match the puts below byte for byte, since put does not check for the end of
    // the buffer. A record takes 8 + 8 + 12 + 1 = 29 bytes plus its name, so the one named actor_0
    // takes 36.
    for (const bench::NamedSample& s : samples) size += 8 + sizeof(uint64_t) + s.name.size() + 12 + 1;
    std::vector<uint8_t> out(size);
    uint8_t* cursor = out.data();
    // Captures the cursor by reference, so each call continues where the last one stopped and the
    // order of the calls is the layout of the stream.
    const auto put = [&cursor](const void* data, size_t n) {
        std::memcpy(cursor, data, n);
        cursor += n;
    };
    const uint64_t count = samples.size();
    put(&count, sizeof(count));
    for (const bench::NamedSample& s : samples) {
        put(&s.id, 8);  // id and parent
        const uint64_t length = s.name.size();
        // The length goes before the characters because the stream holds no terminator; the
        // decoder has no other way to find the end of the name.
        put(&length, sizeof(length));
        put(s.name.data(), s.name.size());
        put(&s.x, 12);
        // Written through a byte that is set to 0 or 1, so the stream does not depend on how a
        // bool is stored.
        const uint8_t flag = s.isStatic ? 1 : 0;
        put(&flag, 1);
    }
    return out;
}

// Reads them back by hand, checking each length against what is left as ours does.
bool DecodeNamedByHand(const std::vector<uint8_t>& bytes, vokra::DynamicArray<bench::NamedSample>& samples) {
    const uint8_t* cursor = bytes.data();
    const uint8_t* end = bytes.data() + bytes.size();
    // Compares n with the bytes that are left, so no pointer beyond the end is ever formed. On
    // failure neither the target nor the cursor changes.
    const auto take = [&](void* data, size_t n) {
        if (static_cast<size_t>(end - cursor) < n) return false;
        std::memcpy(data, cursor, n);
        cursor += n;
        return true;
    };
    uint64_t count = 0;
    // A coarse limit that keeps a wrong count from requesting a huge array. It never refuses a
    // valid stream, because each record needs at least 29 bytes; a count that passes but is still
    // too high fails in take further down.
    if (!take(&count, sizeof(count)) || count > bytes.size()) return false;
    samples.resize(count);
    for (bench::NamedSample& s : samples) {
        uint64_t length = 0;
        // The order matters: the length is compared with what is left only after it was read and
        // the cursor has moved past it. Evaluation stops at the first failure, so an unread length
        // is never used.
        if (!take(&s.id, 8) || !take(&length, sizeof(length)) || length > static_cast<size_t>(end - cursor)) {
            return false;
        }
        s.name.assign(reinterpret_cast<const char*>(cursor), length);
        cursor += length;
        // Read into a byte first, because copying a value other than 0 or 1 straight into a bool
        // would be undefined behaviour. Any non-zero byte counts as true.
        uint8_t flag = 0;
        if (!take(&s.x, 12) || !take(&flag, 1)) return false;
        s.isStatic = flag != 0;
    }
    return true;
}

void BM_NamedRecordsByHandEncode(benchmark::State& state) {
    ByHandEncodeBench(state, NamedSamples(kRecordCount), EncodeNamedByHand);
}

void BM_NamedRecordsByHandDecode(benchmark::State& state) {
    DecodeBenchWith(state, NamedSamples(kRecordCount), DecodeNamedByHand);
}

vokra::DynamicArray<bench::Actor> Actors(size_t count) {
    vokra::DynamicArray<bench::Actor> actors;
    actors.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i);
        bench::Actor& a = actors[i];
        // Cycles through the values 0 to 4.
        a.type = static_cast<uint32_t>(i % 5);
        a.handle.value = 1000 + i;
        // Points at an existing handle: actor 17 gets 1000 + 2 = 1002, which is the handle of
        // actor 2. Actor 0 carries its own handle as parent.
        a.parent.value = 1000 + i / 8;
        const std::string name = "actor_" + std::to_string(i);
        a.name.assign(name.data(), name.size());
        a.position = {f * 0.1f, f * 1.7f - 3.0f, 1.0f / (f + 1.0f)};
        a.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
        a.isStatic = i % 3 == 0;
    }
    return actors;
}

// The actors' bytes by hand: the count, then per actor the kind, both handles, the name's length
// and characters, the position's count and floats, the rotation's, and the flag.
std::vector<uint8_t> EncodeActorsByHand(const vokra::DynamicArray<bench::Actor>& actors) {
    // The part of an actor that does not depend on its name: 4 + 16 + 8 + 20 + 24 + 1 = 73 bytes.
    // The 8 before each array's floats is its count. An actor named actor_0 thus takes 80 bytes.
    constexpr size_t kFixed = 4 + 16 + 8 + (8 + 12) + (8 + 16) + 1;
    size_t size = sizeof(uint64_t);
    for (const bench::Actor& a : actors) size += kFixed + a.name.size();
    std::vector<uint8_t> out(size);
    uint8_t* cursor = out.data();
    const auto put = [&cursor](const void* data, size_t n) {
        std::memcpy(cursor, data, n);
        cursor += n;
    };
    const uint64_t count = actors.size();
    // The counts are constants, but put copies from an address, so they need variables, each 8
    // bytes wide like the other counts.
    const uint64_t three = 3;
    const uint64_t four = 4;
    put(&count, sizeof(count));
    for (const bench::Actor& a : actors) {
        put(&a.type, 4);
        // Starts at handle and not at type, which skips the padding between them; the 16 bytes run
        // on into parent.
        put(&a.handle, 16);  // handle and parent
        const uint64_t length = a.name.size();
        put(&length, sizeof(length));
        put(a.name.data(), a.name.size());
        put(&three, sizeof(three));
        put(a.position.data(), 12);
        put(&four, sizeof(four));
        put(a.rotation.data(), 16);
        const uint8_t flag = a.isStatic ? 1 : 0;
        put(&flag, 1);
    }
    return out;
}

// Reads them back by hand with the checks ours makes: lengths against what is left, the arrays'
// counts against their own.
bool DecodeActorsByHand(const std::vector<uint8_t>& bytes, vokra::DynamicArray<bench::Actor>& actors) {
    const uint8_t* cursor = bytes.data();
    const uint8_t* end = bytes.data() + bytes.size();
    const auto take = [&](void* data, size_t n) {
        if (static_cast<size_t>(end - cursor) < n) return false;
        std::memcpy(data, cursor, n);
        cursor += n;
        return true;
    };
    // The arrays have a fixed size, so a count other than the wanted one cannot be stored and is
    // an error. Like take, it moves the cursor past the 8 bytes it reads.
    const auto expect = [&](uint64_t wanted) {
        uint64_t count = 0;
        return take(&count, sizeof(count)) && count == wanted;
    };
    uint64_t count = 0;
    // Each actor needs at least 73 bytes, so a valid count is always below the size of the stream.
    // This limits the resize; the exact shortage is found by take.
    if (!take(&count, sizeof(count)) || count > bytes.size()) return false;
    actors.resize(count);
    for (bench::Actor& a : actors) {
        uint64_t length = 0;
        // The calls must stand in stream order, as each moves the shared cursor. The length is
        // tested last, against the bytes that follow it.
        if (!take(&a.type, 4) || !take(&a.handle, 16) || !take(&length, sizeof(length)) ||
            length > static_cast<size_t>(end - cursor)) {
            return false;
        }
        a.name.assign(reinterpret_cast<const char*>(cursor), length);
        cursor += length;
        uint8_t flag = 0;
        // Each count is checked before its floats are copied, so a stream with another array size
        // is refused before it is misread as positions.
        if (!expect(3) || !take(a.position.data(), 12) || !expect(4) || !take(a.rotation.data(), 16) ||
            !take(&flag, 1)) {
            return false;
        }
        a.isStatic = flag != 0;
    }
    return true;
}

void BM_ActorsEncode(benchmark::State& state) { EncodeBench(state, Actors(kRecordCount)); }
void BM_ActorsDecode(benchmark::State& state) { DecodeBench(state, Actors(kRecordCount)); }

void BM_ActorsByHandEncode(benchmark::State& state) { ByHandEncodeBench(state, Actors(kRecordCount), EncodeActorsByHand); }

void BM_ActorsByHandDecode(benchmark::State& state) { DecodeBenchWith(state, Actors(kRecordCount), DecodeActorsByHand); }

#if VOKRA_PEER_FLATBUFFERS
// The same actors in FlatBuffers' own form (not our bytes): a table per actor, the name a string,
// position and rotation structs.
std::vector<uint8_t> EncodeActorsFlatBuffers(const vokra::DynamicArray<bench::Actor>& actors) {
    // Starts with 1 MiB, which the builder enlarges if needed. Encoding is not measured for this
    // peer, so the choice does not affect the results.
    flatbuffers::FlatBufferBuilder builder(1 << 20);
    std::vector<flatbuffers::Offset<bench::fb::Actor>> offsets;
    offsets.reserve(actors.size());
    for (const bench::Actor& a : actors) {
        // The string has to be complete before CreateActor begins its table, because FlatBuffers
        // does not allow building one object inside another. The table then stores its offset.
        const auto name = builder.CreateString(a.name.data(), a.name.size());
        // Structs are stored inline in the table, so they are plain local values passed by address
        // and need no offset of their own.
        const bench::fb::Vec3 position(a.position[0], a.position[1], a.position[2]);
        const bench::fb::Quat rotation(a.rotation[0], a.rotation[1], a.rotation[2], a.rotation[3]);
        offsets.push_back(bench::fb::CreateActor(builder, a.type, a.handle.value, a.parent.value, name, &position,
                                                 &rotation, a.isStatic));
    }
    // The vector of offsets is built first and the root table around it. Finish must come last:
    // the buffer may be read only after it.
    builder.Finish(bench::fb::CreateActors(builder, builder.CreateVector(offsets)));
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// What a reader of a peer's buffer does: verify it, then take each actor into the same records.
bool DecodeActorsFlatBuffers(const std::vector<uint8_t>& bytes, vokra::DynamicArray<bench::Actor>& actors) {
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    // Has to precede every access: the generated accessors follow the offsets in the buffer
    // without checking them against its size.
    if (!bench::fb::VerifyActorsBuffer(verifier)) return false;
    const auto* list = bench::fb::GetActors(bytes.data())->actors();
    // An absent vector field is returned as null and is treated as an empty list.
    const size_t count = list != nullptr ? list->size() : 0;
    actors.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const bench::fb::Actor& in = *list->Get(static_cast<flatbuffers::uoffset_t>(i));
        bench::Actor& a = actors[i];
        a.type = in.type();
        a.handle.value = in.handle();
        a.parent.value = in.parent();
        if (const auto* name = in.name()) {
            a.name.assign(name->data(), name->size());
        } else {
            // Needed because the actors are reused between calls: without it, an actor lacking a
            // name would keep the one from an earlier decode.
            a.name.clear();
        }
        if (const auto* p = in.position()) a.position = {p->x(), p->y(), p->z()};
        if (const auto* r = in.rotation()) a.rotation = {r->x(), r->y(), r->z(), r->w()};
        a.isStatic = in.is_static();
    }
    return true;
}

void BM_ActorsFlatBuffersDecode(benchmark::State& state) {
    const auto actors = Actors(kRecordCount);
    const std::vector<uint8_t> bytes = EncodeActorsFlatBuffers(actors);
    vokra::DynamicArray<bench::Actor> read;
    // Both sides are encoded with our form and compared as bytes, which covers every reflected
    // field without an equality operator for Actor. This first decode also fills read, so the
    // timed ones reuse its elements.
    if (!DecodeActorsFlatBuffers(bytes, read) || EncodeOurs(read, 128) != EncodeOurs(actors, 128)) {
        state.SkipWithError("FlatBuffers did not read back the same actors");
        return;
    }
    bench::TimeIterations(state, [&] {
        const bool verified = DecodeActorsFlatBuffers(bytes, read);
        benchmark::DoNotOptimize(read.data());
        return verified;
    });
    // Counts the bytes of the FlatBuffers form, which differ in number from ours. Compare this
    // benchmark with BM_ActorsDecode by time, not by bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
#endif

#if VOKRA_PEER_FLATBUFFERS
// The same records as a vector of FlatBuffers structs, verified and taken into the same records.
std::vector<uint8_t> EncodeSamplesFlatBuffers(const vokra::DynamicArray<bench::Sample>& samples) {
    flatbuffers::FlatBufferBuilder builder(1 << 20);
    std::vector<bench::fb::Sample> structs;
    structs.reserve(samples.size());
    // The arguments follow the field order of the generated struct: id, x, y, z, time.
    for (const bench::Sample& s : samples) structs.emplace_back(s.id, s.x, s.y, s.z, s.time);
    // The structs lie next to each other in the vector, without a table or an offset per record,
    // which makes this the counterpart of our raw-memory form.
    builder.Finish(bench::fb::CreateSamples(builder, builder.CreateVectorOfStructs(structs)));
    return std::vector<uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

bool DecodeSamplesFlatBuffers(const std::vector<uint8_t>& bytes, vokra::DynamicArray<bench::Sample>& samples) {
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    // For a vector of structs this checks the enclosing offsets and the extent of the vector; the
    // loop may then read the records without further tests.
    if (!bench::fb::VerifySamplesBuffer(verifier)) return false;
    const auto* list = bench::fb::GetSamples(bytes.data())->samples();
    const size_t count = list != nullptr ? list->size() : 0;
    samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const bench::fb::Sample& in = *list->Get(static_cast<flatbuffers::uoffset_t>(i));
        samples[i] = {in.id(), in.x(), in.y(), in.z(), in.time()};
    }
    return true;
}

void BM_RecordsFlatBuffersDecode(benchmark::State& state) {
    const auto samples = VariedSamples(kRecordCount);
    const std::vector<uint8_t> bytes = EncodeSamplesFlatBuffers(samples);
    vokra::DynamicArray<bench::Sample> read;
    // Same check as for the actors: equal bytes in our form mean that the peer delivers the same
    // records.
    if (!DecodeSamplesFlatBuffers(bytes, read) || EncodeOurs(read, 128) != EncodeOurs(samples, 128)) {
        state.SkipWithError("FlatBuffers did not read back the same records");
        return;
    }
    bench::TimeIterations(state, [&] {
        const bool verified = DecodeSamplesFlatBuffers(bytes, read);
        benchmark::DoNotOptimize(read.data());
        return verified;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
#endif

void BM_RecordsJsonWrite(benchmark::State& state) {
    const auto samples = VariedSamples(kRecordCount);
    // The variable is const, so decltype names a const container type here, and BM_RecordsJsonRead
    // uses such a type info to read into a non-const array.
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<decltype(samples)>();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = VAzoreva::detail::SaveToJsonString(&samples, type, false);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_RecordsJsonRead(benchmark::State& state) {
    const auto samples = VariedSamples(kRecordCount);
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<decltype(samples)>();
    // The text is produced once before the loop, so only parsing and filling the records are
    // measured.
    const std::string text = VAzoreva::detail::SaveToJsonString(&samples, type, false);
    // Reused between iterations, as in BM_RecordsRapidJsonRead, so neither side pays for a new
    // array of records.
    vokra::DynamicArray<bench::Sample> read;
    for (auto _ : state) {
        int issues = 0;
        VAzoreva::detail::LoadFromJsonString(&read, type, text, DeserializeFlags::None, issues);
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

#if VOKRA_PEER_RAPIDJSON
// RapidJSON writing the same document (floats as doubles, shortest round-trip digits) and
// parsing it back into the same records.
std::string RapidJsonWrite(const vokra::DynamicArray<bench::Sample>& samples) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const bench::Sample& s : samples) {
        writer.StartObject();
        // The keys equal the reflected field names of Sample, and BM_RecordsRapidJsonRead looks
        // the values up by them, so a renamed field has to be changed in all three places.
        writer.Key("id");
        writer.Int(s.id);
        writer.Key("x");
        // The float is widened to a double before it is printed, so 0.1f becomes
        // 0.10000000149011612 and takes more digits than the value needs as a float.
        writer.Double(s.x);
        writer.Key("y");
        writer.Double(s.y);
        writer.Key("z");
        writer.Double(s.z);
        writer.Key("time");
        writer.Double(s.time);
        writer.EndObject();
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_RecordsRapidJsonWrite(benchmark::State& state) {
    const auto samples = VariedSamples(kRecordCount);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = RapidJsonWrite(samples);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_RecordsRapidJsonRead(benchmark::State& state) {
    const auto samples = VariedSamples(kRecordCount);
    // Parses RapidJSON's own text, not ours, so the byte rate at the end refers to this text's
    // length.
    const std::string text = RapidJsonWrite(samples);
    vokra::DynamicArray<bench::Sample> read;
    for (auto _ : state) {
        // A new document per iteration, so building and releasing the parsed tree counts as part
        // of reading.
        rapidjson::Document document;
        // The flag asks for correctly rounded doubles; the default parsing is faster but may be
        // off in the last digits.
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        const auto& array = document.GetArray();
        // Sized before the loop, which then indexes read with a running counter that cannot exceed
        // the number of entries.
        read.resize(array.Size());
        size_t i = 0;
        for (const auto& entry : array) {
            bench::Sample& s = read[i++];
            s.id = entry["id"].GetInt();
            // Narrowing gives back the original float: it was widened without loss, and
            // full-precision parsing restores that double exactly.
            s.x = static_cast<float>(entry["x"].GetDouble());
            s.y = static_cast<float>(entry["y"].GetDouble());
            s.z = static_cast<float>(entry["z"].GetDouble());
            s.time = entry["time"].GetDouble();
        }
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
#endif

}  // namespace

// The names main passes to RunBenchmarksWithRatios are these function names. A benchmark
// registered with Arg gets its argument appended, as in BM_FloatVectorBinary/1000000, and the
// pairs in main use none of those.
BENCHMARK(BM_FloatsEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatsMemcpyEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatsDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatsMemcpyDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshFloatsDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshFloatsMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordsEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordsHandEncoder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordsDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordsHandDecoder)->Unit(benchmark::kMicrosecond);
#if VOKRA_PEER_FLATBUFFERS
// Registered only when FlatBuffers is available, whereas main names it in its list either way.
BENCHMARK(BM_RecordsFlatBuffersDecode)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_NamedRecordsEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamedRecordsByHandEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamedRecordsDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamedRecordsByHandDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActorsEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActorsByHandEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActorsDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActorsByHandDecode)->Unit(benchmark::kMicrosecond);
#if VOKRA_PEER_FLATBUFFERS
BENCHMARK(BM_ActorsFlatBuffersDecode)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_RecordsJsonWrite)->Unit(benchmark::kMicrosecond);
#if VOKRA_PEER_RAPIDJSON
BENCHMARK(BM_RecordsRapidJsonWrite)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_RecordsJsonRead)->Unit(benchmark::kMicrosecond);
#if VOKRA_PEER_RAPIDJSON
BENCHMARK(BM_RecordsRapidJsonRead)->Unit(benchmark::kMicrosecond);
#endif
// The argument reaches the function as state.range(0) and is the element count.
BENCHMARK(BM_FloatVectorBinary)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatVectorJson)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleVectorBinary)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleVectorJson)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideRecordJson);
BENCHMARK(BM_WideRecordBinary);
BENCHMARK(BM_ManySamplesBinary)->Arg(100000);
// For the two string benchmarks the argument is a length in characters, 1,048,576.
BENCHMARK(BM_LongStringBinary)->Arg(1 << 20);
BENCHMARK(BM_LongStringJson)->Arg(1 << 20);

int main(int argc, char** argv) {
    // In each row our benchmark comes first and its peer second. In the rows with median_us both
    // sides run through bench::TimeIterations; in the rows with an empty third entry the peer runs
    // the plain state loop. Moving a benchmark from one kind of loop to the other therefore means
    // looking at its row here as well.
    return bench::RunBenchmarksWithRatios(argc, argv,
                                          {{"BM_RecordsEncode", "BM_RecordsHandEncoder", ""},
                                           {"BM_RecordsDecode", "BM_RecordsHandDecoder", "median_us"},
                                           {"BM_RecordsDecode", "BM_RecordsFlatBuffersDecode", "median_us"},
                                           {"BM_NamedRecordsEncode", "BM_NamedRecordsByHandEncode", "median_us"},
                                           {"BM_NamedRecordsDecode", "BM_NamedRecordsByHandDecode", "median_us"},
                                           {"BM_ActorsEncode", "BM_ActorsByHandEncode", "median_us"},
                                           {"BM_ActorsDecode", "BM_ActorsByHandDecode", "median_us"},
                                           {"BM_ActorsDecode", "BM_ActorsFlatBuffersDecode", "median_us"},
                                           {"BM_FloatsEncode", "BM_FloatsMemcpyEncode", ""},
                                           {"BM_FloatsDecode", "BM_FloatsMemcpyDecode", ""},
                                           {"BM_FreshFloatsDecode", "BM_FreshFloatsMemcpy", "median_us"}});
}
