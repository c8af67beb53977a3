/*
 * Carries bytes between two in-memory ends through tasks on a shared queue. send() appends to the
 * other end's inbox, and one scheduled task empties that inbox into the data handler. Closing an
 * end tells its peer through the same queue, so the peer reads what is left before it hears of the
 * end.
 */
#include "engine/support/ScreenPipe.h"

#include <utility>

namespace kestrion::test {

void PipeEnd::open(DataHandler onData, CloseHandler onClosed) {
    if (opened_ || closed_) return;
    opened_ = true;
    onData_ = std::move(onData);
    onClosed_ = std::move(onClosed);
    // Bytes that arrived before the end was opened have waited in the inbox, with no task
    // scheduled for them.
    if (!inbox_.empty()) scheduleDelivery();
}

void PipeEnd::send(std::vector<std::uint8_t> bytes) {
    if (closed_ || muted_) return;
    if (auto other = peer.lock()) other->arrive(std::move(bytes));
}

void PipeEnd::close() {
    if (closed_) return;
    closed_ = true;
    onData_ = nullptr;
    onClosed_ = nullptr;
    if (auto other = peer.lock()) other->farEndClosed();
}

void PipeEnd::arrive(std::vector<std::uint8_t> bytes) {
    if (closed_) return;
    inbox_.insert(inbox_.end(), bytes.begin(), bytes.end());
    if (opened_) scheduleDelivery();
}

void PipeEnd::scheduleDelivery() {
    // One pending task is enough: sends of 3 and 5 bytes before it runs arrive as one chunk of 8.
    if (deliveryScheduled_) return;
    deliveryScheduled_ = true;
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the handler is called, so bytes arriving during the handler schedule a
        // new task.
        self->deliveryScheduled_ = false;
        if (self->closed_ || self->inbox_.empty()) return;
        std::vector<std::uint8_t> chunk = std::exchange(self->inbox_, {});
        if (self->onData_) self->onData_(std::move(chunk));
    });
}

void PipeEnd::farEndClosed() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->closed_ || !self->opened_) return;
        // What was already on the way is read before the end of the stream.
        if (!self->inbox_.empty() && self->onData_) self->onData_(std::exchange(self->inbox_, {}));
        // Taken out before the call, so the close handler runs at most once.
        CloseHandler closed = std::exchange(self->onClosed_, nullptr);
        if (closed && !self->closed_) closed("fin du flux");
    });
}

Pipe makePipe(LinkKind kind, std::shared_ptr<DispatchQueue> queue) {
    Pipe pipe{std::make_shared<PipeEnd>(kind, queue), std::make_shared<PipeEnd>(kind, queue)};
    // The peers are weak pointers, so neither end keeps the other alive.
    pipe.host->peer = pipe.screen;
    pipe.screen->peer = pipe.host;
    return pipe;
}

} // namespace kestrion::test
