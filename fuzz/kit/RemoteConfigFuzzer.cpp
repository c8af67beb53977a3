// The configuration document comes from the network: any bytes must decode or
// fail cleanly, and what decodes keeps the decoder's rules.
#include "kit/RemoteConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = kestrion::RemoteConfig::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (config) {
        if (config->reviewPrompt.minDaysBetweenPrompts < 0 || config->reviewPrompt.minSessionSeconds < 0) std::abort();
        if (config->features.size() > 11) std::abort();
        if (config->offFeatures().size() != 11) std::abort();
    }
    return 0;
}
