#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrion {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;
using PlistData = std::vector<std::uint8_t>;

// A date as property lists keep it: seconds since 2001-01-01 00:00:00 UTC.
struct PlistDate {
    double secondsSinceReference = 0;
    bool operator==(const PlistDate&) const = default;
};

// The keyed-archive reference type; carried through, never made by us.
struct PlistUid {
    std::uint64_t value = 0;
    bool operator==(const PlistUid&) const = default;
};

// One node of a property list. Integers are kept as signed 64-bit values: the
// daemon's numbers (device ids, result codes) all fit, and a "-1" reads back as -1.
class PlistValue {
public:
    using Storage = std::variant<bool, std::int64_t, double, std::string, PlistData, PlistDate, PlistUid, PlistArray,
                                 PlistDictionary>;

    PlistValue() : storage_(std::string()) {}
    PlistValue(bool v) : storage_(v) {}
    PlistValue(int v) : storage_(std::int64_t{v}) {}
    PlistValue(std::int64_t v) : storage_(v) {}
    PlistValue(double v) : storage_(v) {}
    PlistValue(const char* v) : storage_(std::string(v)) {}
    PlistValue(std::string v) : storage_(std::move(v)) {}
    PlistValue(PlistData v) : storage_(std::move(v)) {}
    PlistValue(PlistDate v) : storage_(v) {}
    PlistValue(PlistUid v) : storage_(v) {}
    PlistValue(PlistArray v) : storage_(std::move(v)) {}
    PlistValue(PlistDictionary v) : storage_(std::move(v)) {}

    const Storage& storage() const { return storage_; }

    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&storage_); }
    const bool* boolean() const { return std::get_if<bool>(&storage_); }
    const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&storage_); }
    const PlistArray* array() const { return std::get_if<PlistArray>(&storage_); }
    const PlistData* data() const { return std::get_if<PlistData>(&storage_); }

    bool operator==(const PlistValue& other) const { return storage_ == other.storage_; }

private:
    Storage storage_;
};

// Property-list serialization: XML for what we write to the daemon, any format
// (binary or XML) for what we read.
struct PropertyList {
    // The XML 1.0 form; nothing when the value cannot be written.
    static std::optional<std::string> xml(const PlistDictionary& dictionary);
    static std::optional<PlistData> binary(const PlistDictionary& dictionary);
    // A binary or XML property list whose root is a dictionary with text keys;
    // anything else, malformed input included, gives nothing.
    static std::optional<PlistDictionary> dictionary(const std::uint8_t* bytes, std::size_t size);
    static std::optional<PlistDictionary> dictionary(const PlistData& bytes) {
        return dictionary(bytes.data(), bytes.size());
    }
};

} // namespace kestrion
