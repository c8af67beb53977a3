#pragma once

#include "kit/ByteLink.h"
#include "kit/PairingStore.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrion {

class HostEngine;

// The one way engine tests reach past the engine's behaviour: what discovery
// would do, for tests that play the link themselves. Everything else a test
// checks is what the engine does, seen in the monitor, the log, the screen and
// the stand-ins. Each entry runs on the engine queue and waits for it. It
// holds the engine weakly, so a test can still see the engine go; an entry
// called after that does nothing.
class HostEngineProbe final {
public:
    explicit HostEngineProbe(std::shared_ptr<HostEngine> engine);

    // Hands `link` to the engine as the search would when it found a screen on
    // it (a Wi-Fi link with the screen's key and id, a cable link without).
    void handOver(std::shared_ptr<ByteLink> link, std::optional<PairingStore::Key> key = std::nullopt,
                  std::optional<std::string> screenID = std::nullopt);

private:
    // Runs `work` on the engine queue and returns once it ran.
    void onQueue(const std::function<void(HostEngine&)>& work) const;

    std::weak_ptr<HostEngine> engine_;
};

} // namespace kestrion
