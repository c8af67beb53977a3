/*
 * Reads the JSON text of a feed into update items and picks the newest by its build version.
 * Parsing is all or nothing: the first item that breaks a rule ends it with no feed and one
 * reason. Addresses, sizes and signatures are checked for their type only.
 */
#include "platform/update/UpdateFeed.h"

#include "platform/update/VersionCompare.h"

#include <nlohmann/json.hpp>

namespace kestrion {

namespace {

// Returns false whatever happens, so a check can record its reason and fail in one return; a null
// `problem` drops the text.
bool setProblem(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
    return false;
}

bool readText(const nlohmann::json& o, const char* key, std::string& out, std::string* problem, bool required = true) {
    auto it = o.find(key);
    // An optional field left out keeps what `out` held, so missing notes stay empty; notes given
    // as a number still fail below.
    if (it == o.end()) return required ? setProblem(problem, std::string("missing \"") + key + "\"") : true;
    if (!it->is_string()) return setProblem(problem, std::string("\"") + key + "\" is not a text");
    out = it->get<std::string>();
    return true;
}

} // namespace

std::optional<UpdateFeed> UpdateFeed::parse(std::string_view body, std::string* problem) {
    // The false turns exceptions off: malformed text comes back as a discarded value.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        setProblem(problem, "the feed is not a JSON object");
        return std::nullopt;
    }
    auto items = doc.find("items");
    if (items == doc.end() || !items->is_array()) {
        setProblem(problem, "the feed has no \"items\" list");
        return std::nullopt;
    }
    UpdateFeed feed;
    for (const auto& entry : *items) {
        if (!entry.is_object()) {
            setProblem(problem, "an item is not an object");
            return std::nullopt;
        }
        UpdateItem item;
        if (!readText(entry, "displayVersion", item.displayVersion, problem) ||
            !readText(entry, "version", item.version, problem) || !readText(entry, "url", item.url, problem) ||
            !readText(entry, "signature", item.signature, problem) ||
            !readText(entry, "notes", item.notes, problem, false)) {
            return std::nullopt;
        }
        auto length = entry.find("length");
        // 123 passes; -1, 12.5 and the text "123" do not.
        if (length == entry.end() || !length->is_number_unsigned()) {
            setProblem(problem, "\"length\" is not a whole number");
            return std::nullopt;
        }
        item.length = length->get<std::uint64_t>();
        if (item.version.empty()) {
            setProblem(problem, "an item has an empty \"version\"");
            return std::nullopt;
        }
        feed.items.push_back(std::move(item));
    }
    return feed;
}

std::optional<UpdateItem> UpdateFeed::newest() const {
    const UpdateItem* best = nullptr;
    for (const auto& item : items) {
        // Strictly greater, so of two equal versions the one listed first wins.
        if (!best || compareVersions(item.version, best->version) > 0) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace kestrion
