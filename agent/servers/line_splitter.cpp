#include "agent/servers/line_splitter.hpp"

#include "common/utf8.hpp"

namespace orbitdesk::agent::servers {

namespace {

constexpr std::size_t kKeptCapacity = 64 * 1024;
constexpr std::size_t kCutTailBytes = 64;

// The longest prefix of at most `limit` bytes that does not end inside a character.
std::size_t boundary_at_or_below(std::string_view text, std::size_t limit) {
    std::size_t end = 0;
    while (end < text.size()) {
        const auto step = utf8_step(text, end);
        if (end + step.length > limit) break;
        end += step.length;
    }
    return end;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, const OnLine& on_line) {
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (!cut_) {
            // One byte over the limit may be the carriage return before the line feed.
            const std::size_t room = max_ + 1 - line_.size();
            const std::size_t length = line_.size() + piece.size();
            const char last = piece.empty() ? (line_.empty() ? '\0' : line_.back()) : piece.back();
            const bool fits = length <= max_ || (length == max_ + 1 && last == '\r');
            if (fits) {
                line_.append(piece);
            } else {
                // One character may straddle the limit: keep a few bytes more, then cut cleanly.
                const std::size_t taken = room + 4 <= piece.size() ? room + 4 : piece.size();
                line_.append(piece.substr(0, taken));
                tail_.clear();
                keep_tail(line_);
                keep_tail(piece.substr(taken));
                line_.resize(boundary_at_or_below(line_, max_));
                cut_ = true;
            }
        } else {
            keep_tail(piece);
        }
        if (newline == std::string_view::npos) return;
        emit(on_line);
        bytes.remove_prefix(newline + 1);
    }
}

void LineSplitter::keep_tail(std::string_view skipped) {
    if (skipped.size() > kCutTailBytes) skipped.remove_prefix(skipped.size() - kCutTailBytes);
    tail_.append(skipped);
    if (tail_.size() > kCutTailBytes) tail_.erase(0, tail_.size() - kCutTailBytes);
}

void LineSplitter::finish(const OnLine& on_line) {
    if (!line_.empty() || cut_) emit(on_line);
}

void LineSplitter::emit(const OnLine& on_line) {
    std::string_view line = line_;
    if (!cut_ && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool cut = cut_;
    on_line(line, cut);
    // A long line's buffer is not kept for the short ones after it.
    if (line_.capacity() > kKeptCapacity) {
        std::string().swap(line_);
    } else {
        line_.clear();
    }
    cut_ = false;
    tail_.clear();
}

}  // namespace orbitdesk::agent::servers
