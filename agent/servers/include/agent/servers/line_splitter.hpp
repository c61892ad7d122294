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

private:
    void emit(const OnLine& on_line);

    std::size_t max_;
    std::string line_;
    bool cut_ = false;
};

}  // namespace orbitdesk::agent::servers
