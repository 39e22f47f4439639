/*
 * Checks an image's shape and size, then encodes it as PNG through stb_image_write into a binary
 * file stream. The encoder hands its bytes to a callback that records stream failures in a sink,
 * and the result is judged after the file is closed.
 */
#include "vokra_renderer/png_writer.h"

#include <stb_image_write.h>

#include <climits>
#include <fstream>

namespace vokra_renderer {

namespace {

// The encoder counts bytes in int: the filtered rows ((row bytes + 1) x rows) and the deflate
// stream, which its fixed Huffman codes can make up to 9/8 of that plus block overhead.
bool FitsEncoderSizes(int64_t width, int64_t height, int64_t channels) {
    // Each row gains one filter byte: 100 x 50 RGB pixels make (300 + 1) * 50 = 15050 bytes.
    const int64_t filtered = (width * channels + 1) * height;
    // The limit is 1908870712 bytes; 9/8 of it is 2147479551, which leaves 4096 bytes below
    // INT_MAX for the overhead.
    return filtered <= (int64_t{INT_MAX} - 4096) / 9 * 8;
}

struct FileSink {
    std::ofstream out;
    bool failed = false;
};

void WriteToSink(void* context, void* data, int size) {
    auto* sink = static_cast<FileSink*>(context);
    // The callback cannot stop the encoder, so after a failure it just drops further data.
    if (sink->failed) return;
    sink->out.write(static_cast<const char*>(data), size);
    if (!sink->out) sink->failed = true;
}

}  // namespace

void WritePng(const std::string& path, int32_t width, int32_t height, int32_t channels,
              vokra::Span<const uint8_t> pixels, vokra::Error& error) {
    if (!error.IsOK()) return;
    if (width < 1 || height < 1) VOKRA_SET_ERROR(error, "PNG dimensions must be positive.");
    if (channels != 1 && channels != 3 && channels != 4) VOKRA_SET_ERROR(error, "PNG channels must be 1, 3 or 4.");
    // One return for both checks above, so the size arithmetic below sees positive dimensions.
    if (!error.IsOK()) return;
    if (pixels.size != static_cast<uint64_t>(int64_t{width} * height * channels)) {
        VOKRA_SET_ERROR(error, "PNG pixel buffer size does not match width*height*channels.");
        return;
    }
    if (!FitsEncoderSizes(width, height, channels)) {
        VOKRA_SET_ERROR(error, "PNG image is too large to encode.");
        return;
    }
    FileSink sink;
    // Opening truncates, so it waits until the checks have passed: a refused image leaves an
    // existing file as it was.
    sink.out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!sink.out) {
        VOKRA_SET_ERROR(error, "Failed to write PNG file.");
        return;
    }
    const int encoded = stbi_write_png_to_func(WriteToSink, &sink, width, height, channels, pixels.data,
                                               width * channels);
    // Closing flushes the buffered bytes, and a full disk may show up only then, so the stream is
    // tested after it.
    sink.out.close();
    if (encoded == 0 || sink.failed || sink.out.fail()) VOKRA_SET_ERROR(error, "Failed to write PNG file.");
}

}  // namespace vokra_renderer
