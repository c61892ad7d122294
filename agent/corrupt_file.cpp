#include "corrupt_file.hpp"

#include <ctime>
#include <string>

namespace orbitdesk::agent {

namespace {

std::string utc_stamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

Result<std::filesystem::path> move_aside_corrupt_file(const std::filesystem::path& file,
                                                      std::chrono::system_clock::time_point now) {
    const std::string base = file.filename().string() + ".corrupt-" + utc_stamp(now);
    std::filesystem::path aside = file.parent_path() / base;
    for (int counter = 1; std::filesystem::exists(aside); ++counter) {
        aside = file.parent_path() / (base + "-" + std::to_string(counter));
    }
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    if (error) {
        return Result<std::filesystem::path>::failure("cannot move " + file.string() + " aside to " +
                                                      aside.string() + ": " + error.message());
    }
    return Result<std::filesystem::path>::success(aside);
}

}  // namespace orbitdesk::agent
