#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orbitdesk::agent::servers {

// How much of one paginated list (tools, prompts, resources, resource templates) one server may
// offer; the rest is left out, so a server cannot make the agent hold more than this per list.
struct ListingBounds {
    std::size_t max_items = 1000;
    std::size_t max_bytes = 1024 * 1024;  // compact JSON of the entries kept
    int max_pages = 100;                  // more is a server looping on its cursor
    int max_nesting = 56;                 // an entry nested deeper is left out
};

// Gathers the entries of a paginated list page by page within its bounds. Entries without the
// string field that names them (`name`, `uri`, `uriTemplate`) are skipped.
class BoundedListing {
public:
    using Json = nlohmann::ordered_json;

    BoundedListing(ListingBounds bounds, std::string key_field)
        : bounds_(bounds), key_field_(std::move(key_field)) {}

    // Takes what fits of one page's entries (an array, consumed); answers false once a bound
    // is reached, after which nothing more is taken.
    bool take_page(Json& entries);
    // Whether another page may be asked for after `pages` pages.
    [[nodiscard]] bool may_ask_page(int pages) const { return !full_ && pages < bounds_.max_pages; }

    [[nodiscard]] bool full() const { return full_; }
    [[nodiscard]] std::size_t too_deep() const { return too_deep_; }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    std::vector<Json> take() { return std::move(entries_); }

private:
    ListingBounds bounds_;
    std::string key_field_;
    std::vector<Json> entries_;
    std::size_t bytes_ = 0;
    std::size_t too_deep_ = 0;
    bool full_ = false;
};

}  // namespace orbitdesk::agent::servers
