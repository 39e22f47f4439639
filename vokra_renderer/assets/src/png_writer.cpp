#include "vokra_renderer/png_writer.h"

#include <stb_image_write.h>

#include <climits>
#include <filesystem>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra_renderer {

namespace {

// The encoder counts bytes in int: the filtered rows ((row bytes + 1) x rows) and the deflate
// stream, which its fixed Huffman codes can make up to 9/8 of that plus block overhead. The
// arguments are positive and at most 2^31 - 1 (channels at most 4), so the product stays below
// 2^64 in unsigned arithmetic, where a signed one would overflow.
bool FitsEncoderSizes(uint64_t width, uint64_t height, uint64_t channels) {
    const uint64_t filtered = (width * channels + 1) * height;
    return filtered <= (uint64_t{INT_MAX} - 4096) / 9 * 8;
}

// The encoder hands over the whole file in one call.
void AppendToBuffer(void* context, void* data, int size) {
    static_cast<vokra::DynamicArray<char>*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

void WritePng(const vokra::Path& path, int32_t width, int32_t height, int32_t channels,
              vokra::Span<const uint8_t> pixels, vokra::Error& error) {
    if (!error.IsOK()) return;
    if (width < 1 || height < 1) VOKRA_SET_ERROR(error, "PNG dimensions must be positive.");
    if (channels != 1 && channels != 3 && channels != 4) VOKRA_SET_ERROR(error, "PNG channels must be 1, 3 or 4.");
    if (!error.IsOK()) return;
    const auto w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height), c = static_cast<uint64_t>(channels);
    if (pixels.size != w * h * c) {
        VOKRA_SET_ERROR(error, "PNG pixel buffer size does not match width*height*channels.");
        return;
    }
    if (!FitsEncoderSizes(w, h, c)) {
        VOKRA_SET_ERROR(error, "PNG image is too large to encode.");
        return;
    }
    // The writer creates no folders, which vokra::WriteFile would.
    const std::filesystem::path& file = path.AsFilesystemPath();
    std::error_code ignored;
    if (file.empty() || !std::filesystem::is_directory(file.parent_path(), ignored)) {
        VOKRA_SET_ERROR(error, "Failed to write PNG file.");
        return;
    }
    vokra::DynamicArray<char> encoded;
    if (stbi_write_png_to_func(AppendToBuffer, &encoded, width, height, channels, pixels.data, width * channels) == 0) {
        VOKRA_SET_ERROR(error, "Failed to write PNG file.");
        return;
    }
    vokra::Error written;
    vokra::WriteFile(file, vokra::Span<const char>(encoded.data(), encoded.size()), written);
    if (!written.IsOK()) VOKRA_SET_ERROR(error, "Failed to write PNG file.");
}

}  // namespace vokra_renderer
