#include "platform/plist/PropertyList.h"

#include "platform/plist/BinaryPlistReader.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kestrion {

namespace {

// plist_free releases a node with everything attached to it, so a node that already has a parent
// must not stay in a NodePtr.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, PlistFree>;

struct CFree {
    void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, CFree>;

// Deeper trees than this are not property lists anyone sends us on purpose.
constexpr int maxDepth = 256;

NodePtr makeNode(const PlistValue& value, int depth);

// Items count as one level deeper than their dictionary. When a child fails, the node is dropped
// and the children already attached go with it.
NodePtr makeDictionary(const PlistDictionary& dictionary, int depth) {
    NodePtr node(plist_new_dict());
    if (!node) return nullptr;
    for (const auto& [key, item] : dictionary) {
        NodePtr child = makeNode(item, depth + 1);
        if (!child) return nullptr;
        // The dictionary takes ownership of the child; without release() it would be freed twice.
        plist_dict_set_item(node.get(), key.c_str(), child.release());
    }
    return node;
}

// Returns a node the caller owns, or null when the value or anything below it cannot be written.
// The root dictionary is depth 0, so a value 256 levels down is still written and one at 257 is
// refused, which bounds the recursion.
NodePtr makeNode(const PlistValue& value, int depth) {
    if (depth > maxDepth) return nullptr;
    struct Visitor {
        int depth;
        NodePtr operator()(bool v) const { return NodePtr(plist_new_bool(v ? 1 : 0)); }
        // The cast wraps modulo 2^64: -1 is passed on as 18446744073709551615, and the opposite
        // cast in readNode turns that back into -1.
        NodePtr operator()(std::int64_t v) const { return NodePtr(plist_new_uint(static_cast<std::uint64_t>(v))); }
        NodePtr operator()(double v) const {
            if (!std::isfinite(v)) return nullptr;
            return NodePtr(plist_new_real(v));
        }
        NodePtr operator()(const std::string& v) const {
            // The C interface ends texts at the first NUL.
            if (v.find('\0') != std::string::npos) return nullptr;
            return NodePtr(plist_new_string(v.c_str()));
        }
        NodePtr operator()(const PlistData& v) const {
            return NodePtr(plist_new_data(reinterpret_cast<const char*>(v.data()), v.size()));
        }
        NodePtr operator()(const PlistDate& v) const {
            // Rounding down keeps the microseconds non-negative before the reference date: -0.25
            // becomes second -1 plus 750000 microseconds, which readNode adds up to -0.25 again.
            double whole = std::floor(v.secondsSinceReference);
            // A negated range test also refuses NaN, for which a comparison is false, and keeps
            // the cast to 32 bits below in range.
            if (!(whole >= std::numeric_limits<std::int32_t>::min() &&
                  whole <= std::numeric_limits<std::int32_t>::max()))
                return nullptr;
            auto usec = static_cast<std::int32_t>(std::lround((v.secondsSinceReference - whole) * 1e6));
            // Rounding can reach a full second: a fraction of 0.9999999 gives 1000000, which is
            // held at 999999 rather than carried over.
            if (usec >= 1'000'000) usec = 999'999;
            return NodePtr(plist_new_date(static_cast<std::int32_t>(whole), usec));
        }
        NodePtr operator()(const PlistUid& v) const { return NodePtr(plist_new_uid(v.value)); }
        NodePtr operator()(const PlistArray& v) const {
            NodePtr node(plist_new_array());
            if (!node) return nullptr;
            for (const auto& item : v) {
                NodePtr child = makeNode(item, depth + 1);
                if (!child) return nullptr;
                plist_array_append_item(node.get(), child.release());
            }
            return node;
        }
        NodePtr operator()(const PlistDictionary& v) const { return makeDictionary(v, depth); }
    };
    return std::visit(Visitor{depth}, value.storage());
}

std::optional<PlistValue> readNode(plist_t node, int depth);

// Gives nothing if a key or value is unreadable. An empty dictionary gives an empty map, since the
// loop ends at the first missing item.
std::optional<PlistDictionary> readDictionary(plist_t node, int depth) {
    PlistDictionary out;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (!iter) return std::nullopt;
    std::unique_ptr<void, CFree> iterOwner(iter);
    for (;;) {
        // The key is read only once it is known to be one: libplist asserts on
        // the type, and a malformed binary list can put another node there.
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, nullptr, &item);
        if (!item) break;
        plist_t keyNode = plist_dict_item_get_key(item);
        if (!keyNode || plist_get_node_type(keyNode) != PLIST_KEY) return std::nullopt;
        char* rawKey = nullptr;
        plist_get_key_val(keyNode, &rawKey);
        CString key(rawKey);
        if (!key) return std::nullopt;
        auto value = readNode(item, depth + 1);
        if (!value) return std::nullopt;
        // With a repeated key the later item replaces the earlier one.
        out.insert_or_assign(std::string(key.get()), std::move(*value));
    }
    return out;
}

std::optional<PlistValue> readNode(plist_t node, int depth) {
    if (!node || depth > maxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PlistValue(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue(v);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PlistValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        CString bytes(raw);
        PlistData data;
        if (bytes && length) {
            auto* p = reinterpret_cast<const std::uint8_t*>(bytes.get());
            data.assign(p, p + length);
        }
        return PlistValue(std::move(data));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PlistValue(PlistDate{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue(PlistUid{v});
    }
    case PLIST_ARRAY: {
        PlistArray out;
        const uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = readNode(plist_array_get_item(node, i), depth + 1);
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        }
        return PlistValue(std::move(out));
    }
    case PLIST_DICT: {
        auto dict = readDictionary(node, depth);
        if (!dict) return std::nullopt;
        return PlistValue(std::move(*dict));
    }
    default: return std::nullopt;
    }
}

} // namespace

std::optional<std::string> PropertyList::xml(const PlistDictionary& dictionary) {
    NodePtr root = makeDictionary(dictionary, 0);
    if (!root) return std::nullopt;
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &raw, &length);
    if (!raw) return std::nullopt;
    std::string out(raw, length);
    plist_to_xml_free(raw);
    return out;
}

std::optional<PlistData> PropertyList::binary(const PlistDictionary& dictionary) {
    NodePtr root = makeDictionary(dictionary, 0);
    if (!root) return std::nullopt;
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &raw, &length);
    if (!raw) return std::nullopt;
    auto* p = reinterpret_cast<const std::uint8_t*>(raw);
    PlistData out(p, p + length);
    plist_to_bin_free(raw);
    return out;
}

std::optional<PlistDictionary> PropertyList::dictionary(const std::uint8_t* bytes, std::size_t size) {
    // libplist takes a 32-bit length; without this limit the cast below would cut a larger size
    // short, 4294967297 becoming 1.
    if (!bytes || size == 0 || size > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    // Binary lists are read by our own strict reader: libplist's asserts (and so
    // aborts the process) on some malformed ones.
    if (BinaryPlistReader::looksBinary(bytes, size)) {
        auto value = BinaryPlistReader::read(bytes, size);
        if (!value || !value->dictionary()) return std::nullopt;
        return *value->dictionary();
    }
    plist_t raw = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(size), &raw);
    // Owned before the root's type is checked, so a tree with another kind of root is freed on the
    // early return.
    NodePtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    return readDictionary(root.get(), 0);
}

} // namespace kestrion
