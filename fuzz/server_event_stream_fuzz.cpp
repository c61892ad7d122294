// Any bytes as a hosted server's event stream, read in pieces of any size. Checks: every event's
// data stays within the bound (a cut one keeps only its ends), the same bytes give the same
// events however they are split, and nothing the stream holds makes the parser fail.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/servers/sse_parser.hpp"

namespace {

using orbitdesk::agent::servers::SseEvent;
using orbitdesk::agent::servers::SseParser;

constexpr std::size_t kBound = 256;

std::vector<std::string> events_of(std::string_view bytes, std::size_t piece) {
    SseParser parser(kBound);
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        parser.feed(bytes.substr(at, piece), [&seen](SseEvent& event) {
            const std::size_t limit = event.too_large ? SseParser::kKeptBytes : kBound;
            if (event.data.size() > limit || event.cut_tail.size() > SseParser::kKeptBytes) std::abort();
            seen.push_back(event.type + '\0' + event.data + '\0' + (event.too_large ? "cut" : "whole"));
        });
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (events_of(bytes, piece) != events_of(bytes, bytes.size() + 1)) std::abort();
    return 0;
}
