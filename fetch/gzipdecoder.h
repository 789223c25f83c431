#ifndef GZIPDECODER_H
#define GZIPDECODER_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <zlib.h>

// Inflates a gzip body (one or more members) piece by piece as it arrives,
// so that a bound on the output stops a small answer that inflates without
// end early, and a stop request is seen between bounded steps.
class GzipDecoder
{
public:
    enum class Result { Ok, Damaged, TooLarge, OutOfMemory, Stopped };

    explicit GzipDecoder(std::size_t outputLimit);

    // Decodes input and appends the output to out. Once it returned anything
    // but Ok, the decoder takes nothing more.
    Result feed(std::string_view input, std::string &out, const std::atomic<bool> &stop);
    // True when the input so far is a whole body: nothing at all, or members
    // that all ended.
    bool complete() const;

private:
    struct InflateEnd {
        void operator()(z_stream *stream) const;
    };

    Result fail(Result result);

    std::unique_ptr<z_stream, InflateEnd> m_stream;
    std::size_t m_outputLimit;
    Result m_state = Result::Ok;
    bool m_fed = false;
    bool m_atMemberEnd = false;
};

#endif
