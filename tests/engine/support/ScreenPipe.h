#pragma once

#include "kit/ByteLink.h"
#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrion::test {

// One end of an in-memory stream. Bytes sent on one end reach the other end's
// data handler in a later task of the pipe's queue; everything sent before that
// task runs arrives as one chunk, as a socket would coalesce it.
class PipeEnd final : public ByteLink, public std::enable_shared_from_this<PipeEnd> {
public:
    PipeEnd(LinkKind kind, std::shared_ptr<DispatchQueue> queue) : kind_(kind), queue_(std::move(queue)) {}

    LinkKind kind() const override { return kind_; }
    std::size_t pendingBytes() const override { return pending_; }
    bool isAuthenticated() const override { return true; }
    void open(DataHandler onData, CloseHandler onClosed) override;
    void send(std::vector<std::uint8_t> bytes) override;
    void close() override;

    // While muted, what this end sends is lost (a stream that went quiet).
    void setMuted(bool muted) { muted_ = muted; }
    void setPendingBytes(std::size_t n) { pending_ = n; }
    bool isClosed() const { return closed_; }

    std::weak_ptr<PipeEnd> peer;

private:
    void arrive(std::vector<std::uint8_t> bytes);
    void farEndClosed();
    void scheduleDelivery();

    LinkKind kind_;
    std::shared_ptr<DispatchQueue> queue_;
    DataHandler onData_;
    CloseHandler onClosed_;
    std::vector<std::uint8_t> inbox_;
    bool opened_ = false;
    bool closed_ = false;
    bool muted_ = false;
    bool deliveryScheduled_ = false;
    std::size_t pending_ = 0;
};

struct Pipe {
    std::shared_ptr<PipeEnd> host;
    std::shared_ptr<PipeEnd> screen;
};
Pipe makePipe(LinkKind kind, std::shared_ptr<DispatchQueue> queue);

} // namespace kestrion::test
