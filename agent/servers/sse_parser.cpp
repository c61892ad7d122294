/*
 * Splits a byte stream into lines ended by CR, LF or CRLF, across any number of feeds, and turns
 * them into server-sent events. feed gathers each line into a bounded buffer plus a tail of its
 * overflow. end_line strips a leading byte order mark and splits the field name from its value,
 * and take_field applies data, event, id and retry. A blank line makes dispatch hand over the
 * gathered event and reset it.
 */
#include "agent/servers/sse_parser.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace orbitdesk::agent::servers {

namespace {

// Leaves in kept only the last limit bytes of kept followed by more: with limit 4, kept "abc" and
// more "de" give "bcde".
void keep_last(std::string& kept, std::string_view more, std::size_t limit) {
    if (more.size() >= limit) {
        kept.assign(more.substr(more.size() - limit));
        return;
    }
    kept.append(more);
    if (kept.size() > limit) kept.erase(0, kept.size() - limit);
}

}  // namespace

void SseParser::feed(std::string_view bytes, const OnEvent& on_event) {
    while (!bytes.empty()) {
        // A CR ends its line at once, so an LF that opens the next feed completes that CRLF and is
        // skipped.
        if (after_cr_ && bytes.front() == '\n') bytes.remove_prefix(1);
        after_cr_ = false;
        const auto end = bytes.find_first_of("\r\n");
        const std::string_view piece = bytes.substr(0, end);
        // A line is kept up to the bound and one byte more, so that a cut shows.
        if (!line_cut_) {
            // Bytes still free below max_ + 16; zero once line_ has reached it.
            const std::size_t room = max_ + 16 - std::min(line_.size(), max_ + 16);
            line_.append(piece.substr(0, room));
            if (piece.size() > room) {
                line_cut_ = true;
                keep_last(line_tail_, line_, kKeptBytes);
                keep_last(line_tail_, piece.substr(room), kKeptBytes);
            }
        } else {
            keep_last(line_tail_, piece, kKeptBytes);
        }
        // With no line end yet, the piece waits in line_ for the next feed.
        if (end == std::string_view::npos) return;
        after_cr_ = bytes[end] == '\r';
        bytes.remove_prefix(end + 1);
        end_line(on_event);
    }
}

void SseParser::end_line(const OnEvent& on_event) {
    const bool cut = line_cut_;
    std::string line = std::move(line_);
    line_.clear();
    line_cut_ = false;
    // A byte order mark may open the stream, in whatever pieces it came.
    if (std::exchange(first_line_, false) && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (line.empty() && !cut) {
        dispatch(on_event);
    } else if (line.front() != ':') {
        const auto colon = line.find(':');
        std::string_view name(line);
        std::string_view value;
        if (colon != std::string::npos) {
            name = name.substr(0, colon);
            value = std::string_view(line).substr(colon + 1);
            if (value.starts_with(' ')) value.remove_prefix(1);
        }
        take_field(name, value, cut);
    }
    line_tail_.clear();
}

void SseParser::take_field(std::string_view name, std::string_view value, bool cut) {
    if (name == "data") {
        add_data(value, cut);
    } else if (name == "event" && !cut) {
        event_.type.assign(value);
    } else if (name == "id" && !cut && value.find('\0') == std::string_view::npos) {
        last_id_.assign(value);
    } else if (name == "retry" && !value.empty() &&
               std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long wait = 0;
        if (std::from_chars(value.data(), value.data() + value.size(), wait).ec == std::errc())
            retry_ = std::chrono::milliseconds(wait);
    }
}

void SseParser::add_data(std::string_view value, bool cut) {
    // Data lines are joined by newlines, but none are added once the event is too large.
    if (has_data_ && !event_.too_large) event_.data += '\n';
    has_data_ = true;
    if (!event_.too_large && !cut && event_.data.size() + value.size() <= max_) {
        event_.data.append(value);
        return;
    }
    if (!event_.too_large) {
        event_.too_large = true;
        // Fills up to max_, then keeps only the first kKeptBytes as the head.
        event_.data.append(value.substr(0, max_ - std::min(max_, event_.data.size())));
        event_.data.resize(std::min(event_.data.size(), kKeptBytes));
    }
    // For a cut line, line_tail_ already holds its last bytes.
    keep_last(event_.cut_tail, cut ? std::string_view(line_tail_) : value, kKeptBytes);
}

void SseParser::dispatch(const OnEvent& on_event) {
    // An event without any data line is not delivered, yet its fields are still reset.
    if (has_data_) on_event(event_);
    event_ = SseEvent{};
    has_data_ = false;
}

}  // namespace orbitdesk::agent::servers
