#pragma once

#include "kit/ByteLink.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrion {

// The byte link of a cable session: a connected stream descriptor from the
// multiplexer daemon. Reads block on a thread of their own; writes and, last,
// the descriptor close run in order on one writer thread. Dropping the link does
// not close the descriptor (close() does), but writes already handed over are
// still made.
class FileDescriptorLink final : public ByteLink {
public:
    static constexpr const char* readerName = "kestrion.link.cable.read";
    static constexpr const char* writerName = "kestrion.link.cable.write";
    static constexpr const char* endOfStreamText = "fin de flux";
    static constexpr const char* readErrorText = "lecture : ";
    static constexpr const char* writeErrorText = "écriture : ";
    static constexpr std::size_t readSize = 65536;

    // Starts nothing.
    explicit FileDescriptorLink(int descriptor);
    ~FileDescriptorLink() override;
    FileDescriptorLink(const FileDescriptorLink&) = delete;
    FileDescriptorLink& operator=(const FileDescriptorLink&) = delete;

    LinkKind kind() const override { return LinkKind::cable; }
    std::size_t pendingBytes() const override;
    bool isAuthenticated() const override { return true; }
    // Starts the reader once; a later call only replaces onClosed. After close()
    // it starts nothing, so no read ever touches a closed descriptor.
    void open(DataHandler onData, CloseHandler onClosed) override;
    void send(std::vector<std::uint8_t> bytes) override;
    void close() override;

    int descriptor() const { return descriptor_; }

private:
    struct State;
    const int descriptor_;
    // Shared with the reader thread and the queued writes, so that neither keeps
    // this object alive nor outlives what it uses.
    std::shared_ptr<State> state_;
};

} // namespace kestrion
