#include "gtk_downloads.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/file_io.hpp"
#include "logging/shell_log.hpp"
#include "platform/download_folder.hpp"
#include "platform/origin_policy.hpp"

namespace orbitdesk::platform {

namespace {

// user-dirs.dirs is a handful of short lines.
constexpr std::size_t kUserDirsReadLimit = 64 * 1024;

// One download in flight; freed with the handler of its "finished" signal.
struct DownloadJob {
    DownloadOutcomes* outcomes;
    std::string url;
    std::filesystem::path path;
    std::string failure;
};

// The download folder is looked up at every download: the user may have changed it meanwhile.
std::filesystem::path current_download_folder(const std::filesystem::path& home) {
    Result<std::string> user_dirs = read_whole_file(
        std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs", kUserDirsReadLimit);
    return download_folder(user_dirs ? std::optional<std::string_view>(user_dirs.value()) : std::nullopt,
                           home);
}

// A path that exists in any form, a dangling link included, is taken: never write through it.
bool path_taken(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void give_up(WebKitDownload* download, DownloadJob& job, std::string reason) {
    job.failure = std::move(reason);
    webkit_download_cancel(download);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto& job = *static_cast<DownloadJob*>(data);
    const std::filesystem::path home = g_get_home_dir();
    const std::filesystem::path folder = current_download_folder(home);

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        give_up(download, job, "cannot create " + path_for_display(folder, home) + ": " + error.message());
        return TRUE;
    }
    const std::string name = download_file_name(suggested_name ? suggested_name : "");
    std::optional<std::filesystem::path> path = unused_download_path(folder, name, path_taken);
    if (!path) {
        give_up(download, job, "every name for " + name + " is taken in " + path_for_display(folder, home));
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri) {
        give_up(download, job, "cannot save under " + path->string());
        return TRUE;
    }
    job.path = *path;
    // Another program may create the file meanwhile; failing then beats overwriting it.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto& job = *static_cast<DownloadJob*>(data);
    if (job.failure.empty()) job.failure = error && error->message ? error->message : "the download failed";
}

void download_finished(WebKitDownload*, gpointer data) {
    auto& job = *static_cast<DownloadJob*>(data);
    if (!job.failure.empty()) {
        logging::shell_log().error("Download failed: {}", job.failure);
        job.outcomes->settle(job.url, Result<SavedDownload>::failure(job.failure));
        return;
    }
    logging::shell_log().info("Saved download: {}", job.path.string());
    job.outcomes->settle(
        job.url, Result<SavedDownload>::success({job.path, path_for_display(job.path, g_get_home_dir())}));
}

void free_job(gpointer data, GClosure*) { delete static_cast<DownloadJob*>(data); }

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* outcomes = static_cast<DownloadOutcomes*>(data);
    const char* requested = webkit_uri_request_get_uri(webkit_download_get_request(download));
    std::string url = requested ? requested : "";
    WebKitWebView* view = webkit_download_get_web_view(download);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!page || !is_app_origin(page) || !download_allowed(url)) {
        logging::shell_log().warn("Refused a download that is not the application's own");
        webkit_download_cancel(download);
        outcomes->settle(url, Result<SavedDownload>::failure(
                                  "downloads are accepted only from the application's own pages"));
        return;
    }
    auto* job = new DownloadJob{outcomes, std::move(url), {}, {}};
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed), job);
    g_signal_connect_data(download, "finished", G_CALLBACK(download_finished), job, free_job,
                          GConnectFlags(0));
}

}  // namespace

void save_page_downloads(WebKitWebContext* context, DownloadOutcomes& outcomes) {
    g_signal_connect(context, "download-started", G_CALLBACK(download_started), &outcomes);
}

}  // namespace orbitdesk::platform
