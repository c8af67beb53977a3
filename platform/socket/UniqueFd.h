#pragma once

#include <unistd.h>

#include <utility>

namespace kestrion {

// Owns one file descriptor: closed when dropped or reset, never twice.
class UniqueFd final {
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : fd_(descriptor) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Hands the descriptor over; this one owns nothing afterwards.
    int release() { return std::exchange(fd_, -1); }
    void reset(int descriptor = -1) {
        const int old = std::exchange(fd_, descriptor);
        if (old >= 0) ::close(old);
    }

private:
    int fd_ = -1;
};

} // namespace kestrion
