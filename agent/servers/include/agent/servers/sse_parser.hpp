#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orbitdesk::agent::servers {

// One event of a text/event-stream.
struct SseEvent {
    std::string type = "message";
    std::string data;
    // Its data was over the bound: `data` holds only its first bytes and `cut_tail` its last ones.
    bool too_large = false;
    std::string cut_tail;
};

// Splits a text/event-stream into events as its bytes arrive in pieces of any size (lines end in
// CR, LF or CRLF; comments and unknown fields are skipped). Memory stays bounded whatever the
// server sends: an event whose data is over `max_event_bytes` is handed on cut (too_large).
class SseParser {
public:
    using OnEvent = std::function<void(SseEvent& event)>;
    static constexpr std::size_t kKeptBytes = 64;  // of a cut event, at each end

    explicit SseParser(std::size_t max_event_bytes) : max_(max_event_bytes) {}

    void feed(std::string_view bytes, const OnEvent& on_event);

    // The id of the last event that named one: where a dropped stream resumes.
    [[nodiscard]] const std::string& last_event_id() const { return last_id_; }
    // How long the server asked a client to wait before it connects again, if it did.
    [[nodiscard]] std::optional<std::chrono::milliseconds> retry() const { return retry_; }

private:
    void end_line(const OnEvent& on_event);
    void take_field(std::string_view name, std::string_view value, bool cut);
    void dispatch(const OnEvent& on_event);
    void add_data(std::string_view value, bool cut);

    std::size_t max_;
    std::string line_;
    bool line_cut_ = false;
    std::string line_tail_;  // the last bytes of a cut line
    bool after_cr_ = false;  // a CR ended the last line: an LF right after it ends nothing
    bool first_line_ = true;

    SseEvent event_;
    bool has_data_ = false;
    std::string last_id_;
    std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace orbitdesk::agent::servers
