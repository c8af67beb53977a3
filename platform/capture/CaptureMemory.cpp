/*
 * Backs capture memory with a zeroed heap array, which is also what a stream hands out unless it
 * overrides allocate.
 */
#include "platform/capture/DisplayServer.h"

#include <memory>

namespace kestrion {
namespace {

class HeapMemory final : public CaptureMemory {
public:
    // The empty parentheses zero the array, so a buffer read before its first grab holds zeros.
    explicit HeapMemory(std::size_t size) : bytes_(new std::uint8_t[size]()), size_(size) {}
    std::uint8_t* data() override { return bytes_.get(); }
    std::size_t size() const override { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_;
};

} // namespace

std::unique_ptr<CaptureMemory> heapCaptureMemory(std::size_t size) { return std::make_unique<HeapMemory>(size); }

std::unique_ptr<CaptureMemory> CaptureStream::allocate(std::size_t size) { return heapCaptureMemory(size); }

} // namespace kestrion
