#pragma once

#include "kit/ByteLink.h"
#include "kit/Hello.h"
#include "kit/HelloAck.h"
#include "kit/HostStatus.h"
#include "kit/LossReason.h"
#include "kit/MessageType.h"
#include "kit/PeerConnection.h"
#include "kit/SessionEndReason.h"
#include "kit/WireMessage.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrion::test {

// The screen, played by the kit's own peer connection: it answers pings,
// and records everything the host sends it.
class Screen final : public std::enable_shared_from_this<Screen> {
public:
    static std::shared_ptr<Screen> start(std::shared_ptr<ByteLink> link, Hello hello,
                                         std::shared_ptr<DispatchQueue> queue, const Clock& clock);

    std::shared_ptr<PeerConnection> connection;
    std::optional<Hello> hostHello;
    std::vector<WireMessage> received;
    std::vector<std::pair<LossReason, std::string>> losses;

    std::vector<WireMessage> of(MessageType type) const;
    std::vector<HelloAck> acks() const;
    std::vector<HostStatus> statuses() const;
    std::vector<SessionEndReason> sessionEnds() const;
    // Video messages in order: "config WxH" and "frame N" or "key N".
    std::vector<std::string> video() const;
    void send(const WireMessage& message) { connection->sendNow(message); }
};

} // namespace kestrion::test
