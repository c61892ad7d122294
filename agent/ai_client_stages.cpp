#include "agent/ai_client_stages.hpp"

#include <algorithm>

#include "agent/ai_client_files.hpp"

namespace orbitdesk::agent {

AiClientStages::AiClientStages(boost::asio::any_io_executor executor,
                               std::chrono::steady_clock::duration timeout)
    : timeout_(timeout), sweep_timer_(std::move(executor)) {}

Result<AiClientStageState> AiClientStages::append(Link link, std::string_view stage_id,
                                                  std::string_view piece) {
    using R = Result<AiClientStageState>;
    if (piece.size() > kMaxAiClientPieceBytes) return R::failure("a piece holds at most 256 KiB");
    auto& stages = stages_[link];
    std::size_t staged = 0;
    for (const auto& [id, stage] : stages) staged += stage.text.size();
    if (staged + piece.size() > kMaxAiClientStagedBytesPerLink) {
        return R::failure("at most 8 MiB may be staged on one link");
    }
    auto found = stages.find(stage_id);
    if (stage_id.empty()) {
        if (stages.size() >= kMaxAiClientStagesPerLink) {
            return R::failure("at most 4 writes may be staged on one link");
        }
        found = stages.emplace("stage-" + std::to_string(next_stage_++), Stage{}).first;
    } else if (found == stages.end()) {
        return R::failure("no stage \"" + std::string(stage_id) + "\" (it timed out or was used)");
    }
    auto& stage = found->second;
    if (stage.text.size() + piece.size() > kMaxAiClientFileBytes) {
        stages.erase(found);
        return R::failure("a staged text holds at most 4 MiB; the stage is dropped");
    }
    stage.text += piece;
    stage.touched = std::chrono::steady_clock::now();
    arm_sweep();
    return R::success(AiClientStageState{found->first, stage.text.size()});
}

std::optional<std::string> AiClientStages::take(Link link, std::string_view stage_id) {
    const auto stages = stages_.find(link);
    if (stages == stages_.end()) return std::nullopt;
    const auto found = stages->second.find(stage_id);
    if (found == stages->second.end()) return std::nullopt;
    std::string text = std::move(found->second.text);
    stages->second.erase(found);
    if (stages->second.empty()) drop_link(link);
    return text;
}

void AiClientStages::drop_link(Link link) {
    stages_.erase(link);
    // Nothing left to time out: an armed sweep would only hold the agent's loop open at shutdown.
    if (stages_.empty() && sweep_armed_) {
        sweep_armed_ = false;
        sweep_timer_.cancel();
    }
}

std::size_t AiClientStages::stage_count(Link link) const {
    const auto stages = stages_.find(link);
    return stages == stages_.end() ? 0 : stages->second.size();
}

void AiClientStages::arm_sweep() {
    if (sweep_armed_) return;
    // The oldest stage times out first.
    auto oldest = std::chrono::steady_clock::time_point::max();
    for (const auto& [link, stages] : stages_) {
        for (const auto& [id, stage] : stages) oldest = std::min(oldest, stage.touched);
    }
    if (oldest == std::chrono::steady_clock::time_point::max()) return;
    sweep_armed_ = true;
    sweep_timer_.expires_at(oldest + timeout_);
    sweep_timer_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;  // cancelled: the store is going away
        sweep_armed_ = false;
        sweep();
    });
}

void AiClientStages::sweep() {
    const auto now = std::chrono::steady_clock::now();
    for (auto link = stages_.begin(); link != stages_.end();) {
        std::erase_if(link->second,
                      [&](const auto& entry) { return entry.second.touched + timeout_ <= now; });
        link = link->second.empty() ? stages_.erase(link) : std::next(link);
    }
    arm_sweep();
}

}  // namespace orbitdesk::agent
