#include "agent/servers/bounded_listing.hpp"

#include <algorithm>

namespace orbitdesk::agent::servers {

namespace {

// Parsed values are bounded in depth by the agent's JSON limit, so this recursion is too.
int nesting(const BoundedListing::Json& value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const auto& member : value) deepest = std::max(deepest, nesting(member));
    return deepest + 1;
}

}  // namespace

bool BoundedListing::take_page(Json& entries) {
    if (full_) return false;
    if (!entries.is_array()) return true;
    for (auto& entry : entries) {
        const auto key = entry.is_object() ? entry.find(key_field_) : entry.end();
        if (!entry.is_object() || key == entry.end() || !key->is_string()) continue;
        if (nesting(entry) > bounds_.max_nesting) {
            ++too_deep_;
            continue;
        }
        const std::size_t bytes = entry.dump(-1, ' ', false, Json::error_handler_t::replace).size();
        if (entries_.size() >= bounds_.max_items || bytes_ + bytes > bounds_.max_bytes) {
            full_ = true;
            return false;
        }
        bytes_ += bytes;
        entries_.push_back(std::move(entry));
    }
    return true;
}

}  // namespace orbitdesk::agent::servers
