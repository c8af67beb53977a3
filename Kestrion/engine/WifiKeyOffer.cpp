/*
 * Holds at most one key offer and numbers the waits armed for it, so a timer that fires late can
 * be told from the current one. make() opens the offer, waitForGesture() can lengthen its wait
 * once, answerable() checks the link, and take() closes it. publish() and noteKept() track
 * separate state and report changes to it.
 */
#include "Kestrion/engine/WifiKeyOffer.h"

#include <utility>

namespace kestrion {
namespace {

constexpr double firstAnswerWait = 10;
constexpr double gestureAnswerWait = 65;

} // namespace

bool WifiKeyOffer::offeredTo(const std::string& id) const { return offer_ && offer_->screen.id == id; }

WifiKeyOffer::Wait WifiKeyOffer::make(PeerInfo screen, PairingStore::Key key, std::int64_t generation) {
    offer_ = Offer{std::move(screen), std::move(key), ++serial_, generation};
    delay_ = firstAnswerWait;
    ++waits_;
    return Wait{firstAnswerWait};
}

const WifiKeyOffer::Offer* WifiKeyOffer::answerable(std::int64_t generation) const {
    // The pointer leads into offer_ itself, so it must be used before take() or another make().
    return offer_ && offer_->generation == generation ? &*offer_ : nullptr;
}

std::optional<WifiKeyOffer::Wait> WifiKeyOffer::waitForGesture() {
    // The first wait of this length ends the offer whatever follows.
    if (!offer_ || delay_ == gestureAnswerWait) return std::nullopt;
    delay_ = gestureAnswerWait;
    // The new number makes the 10 s wait stale: with waits_ going from 1 to 2, its expiry no
    // longer matches waitArmed().
    ++waits_;
    return Wait{gestureAnswerWait};
}

std::optional<WifiKeyOffer::Offer> WifiKeyOffer::take() { return std::exchange(offer_, std::nullopt); }

std::optional<WifiSetup> WifiKeyOffer::publish(const WifiSetup& setup) {
    if (setup == setup_) return std::nullopt;
    WifiSetup before = std::exchange(setup_, setup);
    if (setup.is(WifiSetup::Case::ready)) kept_ = true;
    return before;
}

bool WifiKeyOffer::ended() const {
    using C = WifiSetup::Case;
    return setup_.is(C::ready) || setup_.is(C::refused) || setup_.is(C::failed);
}

bool WifiKeyOffer::noteKept(bool kept) {
    // An empty kept_ equals neither true nor false, so the first word after forgetKept() is news,
    // even false.
    if (kept_ == kept) return false;
    kept_ = kept;
    return true;
}

} // namespace kestrion
