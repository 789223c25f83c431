#ifndef FETCHSETTINGS_H
#define FETCHSETTINGS_H

#include <chrono>
#include <string>

// How long the helper waits for the head of the final response, and then for
// its body. The installed program always uses these defaults.
constexpr std::chrono::milliseconds kHeadTimeout{45000};
constexpr std::chrono::milliseconds kBodyTimeout{45000};

struct FetchSettings {
    std::chrono::milliseconds headTimeout = kHeadTimeout;
    std::chrono::milliseconds bodyTimeout = kBodyTimeout;
    // PEM roots trusted besides the built-in set; only test builds set it.
    std::string extraRootsPem;
};

#endif
