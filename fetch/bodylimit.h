#ifndef BODYLIMIT_H
#define BODYLIMIT_H

#include <cstddef>
#include <string>
#include <string_view>

// The most body the helper holds, received or decoded. The service's largest
// answer is about 1 MB; a server sending more is broken or hostile, and
// without a bound a small compressed answer could inflate without end.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024 * 1024;

// Appends bytes unless body would pass limit; false then, body unchanged.
// Grows the storage at most to limit, so that the bound holds for the
// memory as well. Throws std::bad_alloc like any string.
bool appendWithinLimit(std::string &body, std::string_view bytes, std::size_t limit = kMaxBodyBytes);

#endif
