#ifndef GZIPDECODER_H
#define GZIPDECODER_H

#include <optional>
#include <string>
#include <string_view>

// Decompresses a gzip body (one or more members); nullopt when it is damaged
// or ends early.
std::optional<std::string> gunzip(std::string_view compressed);

#endif
