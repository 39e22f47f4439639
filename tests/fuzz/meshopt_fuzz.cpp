// A meshopt-compressed buffer view through the GLB reader's decoding stage, without the JSON
// around it: the first 8 bytes give mode (byte 0: ATTRIBUTES, TRIANGLES, INDICES or an unknown
// one), filter (byte 1: NONE, OCTAHEDRAL, QUATERNION, EXPONENTIAL or an unknown one), stride
// (bytes 2-3) and count (bytes 4-7, little-endian); the rest is the compressed stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/quiet_log.h"
#include "gltf_decode.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();

constexpr const char* kModes[] = {"ATTRIBUTES", "TRIANGLES", "INDICES", "LINES"};
constexpr const char* kFilters[] = {"NONE", "OCTAHEDRAL", "QUATERNION", "EXPONENTIAL", "COLOR"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint16_t stride = 0;
    uint32_t count = 0;
    std::memcpy(&stride, data + 2, 2);
    std::memcpy(&count, data + 4, 4);
    namespace gltf = vokra_renderer::gltf;
    gltf::Document document;
    tinygltf::Buffer buffer;
    buffer.data.assign(data + 8, data + size);
    document.model.buffers.push_back(std::move(buffer));
    tinygltf::Value::Object ext;
    ext["buffer"] = tinygltf::Value(0);
    ext["byteOffset"] = tinygltf::Value(0);
    ext["byteLength"] = tinygltf::Value(static_cast<int>(size - 8));
    ext["byteStride"] = tinygltf::Value(static_cast<int>(stride));
    ext["count"] = tinygltf::Value(static_cast<double>(count));
    ext["mode"] = tinygltf::Value(std::string(kModes[data[0] % 4]));
    ext["filter"] = tinygltf::Value(std::string(kFilters[data[1] % 5]));
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteLength = static_cast<size_t>(stride) * count;
    view.extensions["EXT_meshopt_compression"] = tinygltf::Value(std::move(ext));
    document.model.bufferViews.push_back(std::move(view));
    document.decodedViews.resize(1);
    document.viewDecoded.assign(1, false);
    (void)gltf::DecodeMeshoptViews(document);
    return 0;
}
