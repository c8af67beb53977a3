#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <variant>

namespace kestrion {

// One property value of a product event. Built only through the named
// factories: a string literal would otherwise convert to a flag.
class TelemetryValue {
public:
    using Storage = std::variant<std::string, bool, std::int64_t>;

    static TelemetryValue text(std::string value) {
        return TelemetryValue(Storage(std::in_place_index<0>, std::move(value)));
    }
    template <std::same_as<bool> B> static TelemetryValue flag(B value) {
        return TelemetryValue(Storage(std::in_place_index<1>, value));
    }
    template <std::integral I>
    requires(!std::same_as<I, bool>) static TelemetryValue number(I value) {
        return TelemetryValue(Storage(std::in_place_index<2>, std::int64_t{value}));
    }

    const Storage& storage() const { return storage_; }
    const std::string* asText() const { return std::get_if<std::string>(&storage_); }
    const bool* asFlag() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* asNumber() const { return std::get_if<std::int64_t>(&storage_); }

    bool operator==(const TelemetryValue&) const = default;

private:
    explicit TelemetryValue(Storage s) : storage_(std::move(s)) {}
    Storage storage_;
};

} // namespace kestrion
