/*
 * Streams gzip input through zlib inflate in bounded steps and appends the output under a size
 * limit. The constructor either sets up inflate or records a failure state. feed loops until all
 * input is taken and no output is pending, resetting between concatenated members. fail makes an
 * error sticky, and complete checks that the last member ended.
 */
#include "gzipdecoder.h"

#include "bodylimit.h"

#include <algorithm>
#include <new>

namespace {

// zlib reads 16 + MAX_WBITS as gzip decoding with the largest window.
constexpr int kGzipWindowBits = 16 + MAX_WBITS; // gzip wrapper only, no zlib or raw
// Output of one inflate step; a stop request waits at most for one step.
constexpr std::size_t kStepBytes = 65536;

} // namespace

void GzipDecoder::InflateEnd::operator()(z_stream *stream) const
{
    // The stream came from make_unique, so after inflateEnd it is deleted.
    inflateEnd(stream);
    delete stream;
}

GzipDecoder::GzipDecoder(std::size_t outputLimit) : m_outputLimit(outputLimit)
{
    auto stream = std::make_unique<z_stream>();
    const int initialised = inflateInit2(stream.get(), kGzipWindowBits);
    // On failure m_stream stays null, but feed returns early on the non-Ok state.
    if (initialised == Z_OK)
        m_stream.reset(stream.release());
    else
        m_state = initialised == Z_MEM_ERROR ? Result::OutOfMemory : Result::Damaged;
}

GzipDecoder::Result GzipDecoder::fail(Result result)
{
    m_state = result;
    return result;
}

GzipDecoder::Result GzipDecoder::feed(std::string_view input, std::string &out, const std::atomic<bool> &stop)
{
    // Empty input leaves m_fed unset, so complete still sees an untouched body.
    if (m_state != Result::Ok || input.empty())
        return m_state;
    m_fed = true;
    z_stream &stream = *m_stream;
    char buffer[kStepBytes];
    std::size_t fed = 0;
    const auto moreInput = [&] { return stream.avail_in != 0 || fed < input.size(); };
    stream.avail_in = 0;
    do {
        if (stop)
            return fail(Result::Stopped);
        if (stream.avail_in == 0) {
            // avail_in is a uInt, so a large input is handed over in pieces of at most 2^30 bytes.
            const std::size_t chunk = std::min<std::size_t>(input.size() - fed, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data() + fed));
            stream.avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        if (m_atMemberEnd) {
            // Concatenated members form one body.
            if (inflateReset(&stream) != Z_OK)
                return fail(Result::Damaged);
            m_atMemberEnd = false;
        }
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::string_view produced(buffer, sizeof buffer - stream.avail_out);
        if (result == Z_MEM_ERROR)
            return fail(Result::OutOfMemory);
        // Z_BUF_ERROR means no progress; with all input used, it only waits for the next feed.
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && !moreInput()))
            return fail(Result::Damaged);
        try {
            if (!appendWithinLimit(out, produced, m_outputLimit))
                return fail(Result::TooLarge);
        } catch (const std::bad_alloc &) {
            return fail(Result::OutOfMemory);
        }
        m_atMemberEnd = result == Z_STREAM_END;
        // A full buffer may hide more output for the input already taken.
    } while (moreInput() || (stream.avail_out == 0 && !m_atMemberEnd));
    return Result::Ok;
}

bool GzipDecoder::complete() const
{
    // A body cut off in the middle of a member is Ok but not complete.
    return m_state == Result::Ok && (!m_fed || m_atMemberEnd);
}
