#pragma once

#include "kit/PairingStore.h"
#include "kit/PeerInfo.h"
#include "kit/WifiSetup.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrion {

// The Wi-Fi key handed to a screen over the cable, from the person's gesture to
// the screen's answer, with the hand-over state last published to the monitor
// and what the screen last said of keeping a key for this computer. Engine
// queue only; the engine arms the waits it is given and reports them back.
class WifiKeyOffer final {
public:
    struct Offer {
        PeerInfo screen;
        PairingStore::Key key;
        std::int64_t serial = 0;
        std::int64_t generation = 0; // the link it was made on
    };
    // A wait for the screen's answer to one offer.
    struct Wait {
        double seconds = 0;
    };

    // Whether an offer waits for its answer.
    bool open() const { return offer_.has_value(); }
    // Whether the offer waiting is for the screen `id`.
    bool offeredTo(const std::string& id) const;
    // A new offer on the link of `generation`; returns the first wait to arm (10 s).
    Wait make(PeerInfo screen, PairingStore::Key key, std::int64_t generation);
    // The offer an answer that came on the link of `generation` is for: answers
    // count only on the very link the offer was made on.
    const Offer* answerable(std::int64_t generation) const;
    // The screen waits for the person's gesture: the longer wait to arm (65 s);
    // none when one of that length runs already, so a screen repeating itself
    // does not pile up timers.
    std::optional<Wait> waitForGesture();
    // The number of the wait armed last for the offer waiting; 0 when none waits.
    // A wait that runs out counts only while it is that one.
    std::int64_t waitArmed() const { return offer_ ? waits_ : 0; }
    // Ends the offer waiting, if any, and hands it back.
    std::optional<Offer> take();

    // Records `setup` as published and returns the state before, or none when
    // nothing changes. A key ready on both sides means the screen keeps one.
    std::optional<WifiSetup> publish(const WifiSetup& setup);
    // Whether the hand-over ended (ready, refused, failed) and waits to be acknowledged.
    bool ended() const;

    // Records what the screen says of keeping a key; true when it is news.
    bool noteKept(bool kept);
    // A new link: nothing is known yet of what its screen keeps.
    void forgetKept() { kept_.reset(); }

private:
    std::optional<Offer> offer_;
    std::int64_t serial_ = 0;
    double delay_ = 0; // the length of the last wait armed
    std::int64_t waits_ = 0;
    WifiSetup setup_;
    std::optional<bool> kept_;
};

} // namespace kestrion
