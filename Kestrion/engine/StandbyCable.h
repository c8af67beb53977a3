#pragma once

#include "kit/PeerConnection.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrion {

// The trial cable connection opened beside a Wi-Fi link that shows nothing. The
// Wi-Fi link stays the main link until the trial's hello; then the trial takes
// its place, and its later events are those of the main link for as long as
// that link lasts. Each trial has a serial its events carry. Engine queue only.
class StandbyCable final {
public:
    struct Trial {
        std::shared_ptr<PeerConnection> connection;
        std::optional<std::int64_t> deviceID;
    };
    // Whom an event of a trial is for now.
    enum class Owner {
        trial,  // the trial still waits for its hello
        link,   // the trial became the main link, and still is
        nobody, // the trial ended, or the link it became did
    };

    // Numbers the next trial; its events are made with this serial before it waits.
    std::int64_t number() { return ++serial_; }
    // The serial of the trial numbered last.
    std::int64_t serial() const { return serial_; }
    // The trial `serial` waits for its hello.
    void wait(std::int64_t serial, Trial trial);
    bool waiting() const { return waiting_.has_value(); }
    Owner owner(std::int64_t serial, std::int64_t generation) const;
    // The waiting trial, which waits no more (its hello, its loss, the quit).
    std::optional<Trial> take();
    // The trial `serial` is the main link of `generation`.
    void adopted(std::int64_t serial, std::int64_t generation);

private:
    struct Waiting {
        std::int64_t serial = 0;
        Trial trial;
    };
    struct Adopted {
        std::int64_t serial = 0;
        std::int64_t generation = 0;
    };

    std::int64_t serial_ = 0;
    std::optional<Waiting> waiting_;
    std::optional<Adopted> adopted_;
};

} // namespace kestrion
