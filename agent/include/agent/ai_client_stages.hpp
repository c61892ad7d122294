#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::agent {

// Bounds of the text one link may have staged for writes to AI clients' files.
inline constexpr std::size_t kMaxAiClientStagesPerLink = 4;
inline constexpr std::size_t kMaxAiClientStagedBytesPerLink = 8 * 1024 * 1024;
// A stage that gets no piece for this long is dropped: its write is not coming.
inline constexpr std::chrono::seconds kAiClientStageTimeout{60};

// A stage after a piece was added: its id and its size so far.
struct AiClientStageState {
    std::string id;
    std::size_t size = 0;
};

// The text of large writes to AI clients' files, sent in pieces and kept per link until the write
// that commits it takes it. Used on one thread: the one running `executor`.
class AiClientStages {
public:
    using Link = std::uint64_t;

    AiClientStages(boost::asio::any_io_executor executor,
                   std::chrono::steady_clock::duration timeout = kAiClientStageTimeout);

    // Adds a piece to the link's stage `stage_id`, or to a new stage when `stage_id` is empty.
    // Refused (and nothing kept) past a bound, or for a stage that is not there.
    Result<AiClientStageState> append(Link link, std::string_view stage_id, std::string_view piece);
    // The stage's text, which leaves the store; nothing for a stage that is not there (never made,
    // taken already, timed out, or of another link).
    std::optional<std::string> take(Link link, std::string_view stage_id);
    // A link that goes takes its stages with it.
    void drop_link(Link link);

    [[nodiscard]] std::size_t stage_count(Link link) const;

private:
    struct Stage {
        std::string text;
        std::chrono::steady_clock::time_point touched;
    };
    using LinkStages = std::map<std::string, Stage, std::less<>>;

    void sweep();
    void arm_sweep();

    std::chrono::steady_clock::duration timeout_;
    boost::asio::steady_timer sweep_timer_;
    bool sweep_armed_ = false;
    std::map<Link, LinkStages> stages_;
    std::uint64_t next_stage_ = 1;
};

}  // namespace orbitdesk::agent
