#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrion {

// Bytes a stream's grabs can land in. Made by the stream; may outlive it.
class CaptureMemory {
public:
    virtual ~CaptureMemory() = default;
    virtual std::uint8_t* data() = 0;
    virtual std::size_t size() const = 0;
};

// Plain memory of the process.
std::unique_ptr<CaptureMemory> heapCaptureMemory(std::size_t size);

} // namespace kestrion
