#include "bodylimit.h"

#include <algorithm>

bool appendWithinLimit(std::string &body, std::string_view bytes, std::size_t limit)
{
    if (bytes.size() > limit || body.size() > limit - bytes.size())
        return false;
    const std::size_t needed = body.size() + bytes.size();
    if (needed > body.capacity()) {
        // Past half the limit the next step would not be the last: the
        // limit at once spares a second copy of nearly all of it. A string's
        // own growth may double past the limit; a fresh one reserves exactly
        // what it is asked for.
        std::size_t capacity = std::max(needed, body.capacity() * 2);
        if (capacity > limit / 2)
            capacity = limit;
        std::string grown;
        grown.reserve(capacity);
        grown.append(body);
        body.swap(grown);
    }
    body.append(bytes);
    return true;
}
