#include "platform/download_outcomes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace orbitdesk::platform {

namespace {

void answer(const Reply& reply, const Result<SavedDownload>& outcome) {
    if (!outcome) {
        reply.reject(outcome.error());
        return;
    }
    reply.resolve({{"path", outcome.value().path.string()}, {"shown", outcome.value().shown}});
}

template <typename Queue>
auto find_url(Queue& queue, const std::string& url) {
    return std::find_if(queue.begin(), queue.end(), [&](const auto& item) { return item.first == url; });
}

}  // namespace

void DownloadOutcomes::await(const std::string& url, Reply reply) {
    if (auto ended = find_url(ended_, url); ended != ended_.end()) {
        answer(reply, ended->second);
        ended_.erase(ended);
        return;
    }
    if (waiting_.size() == kKept) {
        waiting_.front().second.reject("no download of this page ended");
        waiting_.pop_front();
    }
    waiting_.emplace_back(url, std::move(reply));
}

void DownloadOutcomes::settle(const std::string& url, const Result<SavedDownload>& outcome) {
    if (auto waiting = find_url(waiting_, url); waiting != waiting_.end()) {
        answer(waiting->second, outcome);
        waiting_.erase(waiting);
        return;
    }
    if (ended_.size() == kKept) ended_.pop_front();
    ended_.emplace_back(url, outcome);
}

void answer_download_question(DownloadOutcomes& outcomes, const nlohmann::json& args,
                              const PagePermissions& permissions, std::string_view window_label,
                              Reply reply) {
    if (!permissions.allows(kDownloadOutcomeOperation, window_label)) {
        reply.reject(std::string(kDownloadOutcomeOperation) + " not allowed on window \"" +
                     std::string(window_label) + "\"");
        return;
    }
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
        reply.reject("invalid args `url` for operation " + std::string(kDownloadOutcomeOperation) +
                     ": expected a string");
        return;
    }
    outcomes.await(args["url"].get<std::string>(), std::move(reply));
}

}  // namespace orbitdesk::platform
