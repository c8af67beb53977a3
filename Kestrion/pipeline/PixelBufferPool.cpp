/*
 * Hands out a fixed set of equal pixel buffers and takes each back through its shared pointer's
 * deleter. The free list sits behind a mutex in a store of its own, so a buffer may come back on
 * any thread.
 */
#include "Kestrion/pipeline/PixelBufferPool.h"

namespace kestrion {

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t count, const Allocate& allocate)
    : width_(width), height_(height), store_(std::make_shared<Store>()) {
    const std::size_t bytes = std::size_t(width) * 4 * std::size_t(height);
    for (std::size_t i = 0; i < count; ++i) {
        auto memory = allocate ? allocate(bytes) : nullptr;
        // Missing or undersized memory is replaced by a plain buffer, so the count stays as asked;
        // 10 × 10 pixels need 400 bytes.
        store_->free.push_back(memory && memory->size() >= bytes
                                   ? std::make_unique<PixelBuffer>(width, height, std::move(memory))
                                   : std::make_unique<PixelBuffer>(width, height));
    }
}

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(store_->mutex);
        if (store_->free.empty()) return nullptr;
        buffer = std::move(store_->free.back());
        store_->free.pop_back();
    }
    // A weak hold: once the pool is gone, the deleter frees the buffer instead.
    std::weak_ptr<Store> home = store_;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [home](PixelBuffer* b) {
        std::unique_ptr<PixelBuffer> owned(b);
        if (auto store = home.lock()) {
            std::lock_guard lock(store->mutex);
            store->free.push_back(std::move(owned));
        }
    });
}

std::size_t PixelBufferPool::available() const {
    std::lock_guard lock(store_->mutex);
    return store_->free.size();
}

} // namespace kestrion
