#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/page_grant.hpp"
#include "platform/reply.hpp"

namespace orbitdesk::platform {

// The built-in operation through which the page asks where one of its downloads went.
inline constexpr std::string_view kDownloadOutcomeOperation = "download.outcome";

struct SavedDownload {
    std::filesystem::path path;
    std::string shown;  // the path as the user reads it ("~/Downloads/...")
};

// Pairs the end of each download with the page's question about it, whichever comes first: the
// page asks right after starting a download, which may end before or after the question arrives.
// Downloads are named by the URL the page downloaded. Main thread only.
class DownloadOutcomes {
public:
    // Answers `reply` with {path, shown} or the failure's text once the download of `url` has ended.
    void await(const std::string& url, Reply reply);
    void settle(const std::string& url, const Result<SavedDownload>& outcome);

    // Questions and unclaimed outcomes kept at most; the oldest give way (a question is rejected).
    static constexpr std::size_t kKept = 32;

private:
    std::deque<std::pair<std::string, Reply>> waiting_;
    std::deque<std::pair<std::string, Result<SavedDownload>>> ended_;
};

// The page's question kDownloadOutcomeOperation ({"url": the URL it downloaded}) from the window
// labelled `window_label`: refused unless granted to that window and well formed.
void answer_download_question(DownloadOutcomes& outcomes, const nlohmann::json& args,
                              const PagePermissions& permissions, std::string_view window_label, Reply reply);

}  // namespace orbitdesk::platform
