#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orbitdesk::agent::servers {

// Splits a byte stream into lines at line feeds (a carriage return before one is dropped).
// A line longer than the limit is cut at a character boundary at or below it, the rest of it
// skipped; so memory stays bounded whatever a child writes.
class LineSplitter {
public:
    using OnLine = std::function<void(std::string_view line, bool cut)>;

    explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

    void feed(std::string_view bytes, const OnLine& on_line);
    // The unterminated last line, if any, at the end of the stream.
    void finish(const OnLine& on_line);

    // While a cut line is handed out: its last bytes (at most 64), which were skipped.
    [[nodiscard]] std::string_view cut_tail() const { return tail_; }

private:
    void emit(const OnLine& on_line);
    void keep_tail(std::string_view skipped);

    std::size_t max_;
    std::string line_;
    std::string tail_;  // of a cut line
    bool cut_ = false;
};

}  // namespace orbitdesk::agent::servers
