#pragma once

#include "platform/update/UpdateItem.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion {

// The feed: a JSON document
//   {"items": [{"displayVersion": "1.3", "version": "130", "url": "https://…",
//               "length": 123, "signature": "<base64>", "notes": "…"}, …]}
// "notes" may be left out; every other field is required with its type.
struct UpdateFeed {
    std::vector<UpdateItem> items;

    // Nothing, with the reason in `problem`, when the document is not such a feed.
    static std::optional<UpdateFeed> parse(std::string_view body, std::string* problem = nullptr);
    // The newest item (by `version`), or nothing when the feed is empty.
    std::optional<UpdateItem> newest() const;
};

} // namespace kestrion
