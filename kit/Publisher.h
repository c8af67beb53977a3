#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrion {

namespace detail {
class SubscriberRegistry {
public:
    virtual ~SubscriberRegistry() = default;
    virtual void unsubscribe(std::uint64_t id) = 0;
};
} // namespace detail

// A live subscription. Dropping it (or cancel()) unsubscribes; it may outlive
// the publisher it came from.
class [[nodiscard]] Subscription final {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::SubscriberRegistry> registry, std::uint64_t id)
        : registry_(std::move(registry)), id_(id) {}
    ~Subscription() { cancel(); }
    Subscription(Subscription&& other) noexcept
        : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            registry_ = std::move(other.registry_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel() {
        if (auto registry = registry_.lock(); registry && id_ != 0) registry->unsubscribe(id_);
        registry_.reset();
        id_ = 0;
    }
    bool active() const { return id_ != 0 && !registry_.expired(); }

private:
    std::weak_ptr<detail::SubscriberRegistry> registry_;
    std::uint64_t id_ = 0;
};

namespace detail {
// The subscribers of one publisher. Delivery runs on a snapshot, so a subscriber
// may subscribe or unsubscribe (itself or another) while being called; one
// dropped during a delivery is not called afterwards.
template <typename... Args> class SubscriberList final : public SubscriberRegistry,
                                                         public std::enable_shared_from_this<SubscriberList<Args...>> {
public:
    using Handler = std::function<void(const Args&...)>;

    struct Entry {
        std::uint64_t id;
        Handler handler;
        std::atomic<bool> live{true};
        Entry(std::uint64_t i, Handler h) : id(i), handler(std::move(h)) {}
    };

    std::pair<Subscription, std::shared_ptr<Entry>> add(Handler handler) {
        std::lock_guard lock(mutex_);
        auto entry = std::make_shared<Entry>(nextId_++, std::move(handler));
        entries_.push_back(entry);
        return {Subscription(this->weak_from_this(), entry->id), entry};
    }

    void unsubscribe(std::uint64_t id) override {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
        if (it == entries_.end()) return;
        (*it)->live = false;
        entries_.erase(it);
    }

    void send(const Args&... args) {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = entries_;
        }
        for (const auto& entry : snapshot)
            if (entry->live) entry->handler(args...);
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::uint64_t nextId_ = 1;
};
} // namespace detail

// An announcement without a value ("the object is about to change").
class Signal final {
public:
    Subscription subscribe(std::function<void()> handler) const { return list_->add(std::move(handler)).first; }
    void send() const { list_->send(); }
    std::size_t subscriberCount() const { return list_->count(); }

private:
    std::shared_ptr<detail::SubscriberList<>> list_ = std::make_shared<detail::SubscriberList<>>();
};

// A value with its publisher. A new subscriber receives the current value at
// once; each write is delivered, synchronously on the writing thread, before
// the value is stored, so a subscriber reading value() during delivery still
// sees the previous one. Not locked: one thread writes and reads the value.
template <typename T> class Published final {
public:
    using Handler = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const { return value_; }

    Subscription subscribe(Handler handler) const {
        auto [subscription, entry] = list_->add(std::move(handler));
        entry->handler(value_);
        return std::move(subscription);
    }

    // Always delivers, even a value equal to the current one.
    void write(T next) {
        list_->send(next);
        value_ = std::move(next);
    }

    // Delivers and stores only a value different from the current one.
    bool writeIfChanged(T next) {
        if (next == value_) return false;
        write(std::move(next));
        return true;
    }

    std::size_t subscriberCount() const { return list_->count(); }

private:
    T value_;
    std::shared_ptr<detail::SubscriberList<T>> list_ = std::make_shared<detail::SubscriberList<T>>();
};

} // namespace kestrion
