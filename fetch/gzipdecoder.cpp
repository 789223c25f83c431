#include "gzipdecoder.h"

#include <algorithm>
#include <memory>
#include <zlib.h>

namespace {

constexpr int kGzipWindowBits = 16 + MAX_WBITS; // gzip wrapper only, no zlib or raw

struct InflateEnd {
    void operator()(z_stream *stream) const { inflateEnd(stream); }
};

} // namespace

std::optional<std::string> gunzip(std::string_view compressed)
{
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
        return std::nullopt;
    const std::unique_ptr<z_stream, InflateEnd> guard(&stream);

    std::string out;
    char buffer[65536];
    std::size_t fed = 0;
    const auto feed = [&] {
        constexpr std::size_t kMaxChunk = 1u << 30;
        const std::size_t chunk = std::min(compressed.size() - fed, kMaxChunk);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data() + fed));
        stream.avail_in = static_cast<uInt>(chunk);
        fed += chunk;
    };
    feed();
    for (;;) {
        if (stream.avail_in == 0 && fed < compressed.size())
            feed();
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        const bool inputLeft = stream.avail_in != 0 || fed < compressed.size();
        if (result == Z_STREAM_END) {
            if (!inputLeft)
                return out;
            // Concatenated members form one body.
            if (inflateReset(&stream) != Z_OK)
                return std::nullopt;
        } else if (result != Z_OK) {
            return std::nullopt;
        } else if (!inputLeft && stream.avail_out != 0) {
            return std::nullopt; // truncated
        }
    }
}
