#include "logging/log_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::logging {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string format_record(spdlog::level::level_enum level, const std::string& text, std::time_t when) {
    spdlog::details::log_msg message(spdlog::source_loc{}, kLogTarget, level, text);
    message.time = std::chrono::system_clock::from_time_t(when);
    spdlog::memory_buf_t out;
    make_record_formatter()->format(message, out);
    return fmt::to_string(out);
}

// Sets TZ for the duration of a test; the C library rereads it on each change.
class TimeZone {
public:
    explicit TimeZone(const char* zone) : zone_("TZ", zone) { tzset(); }

private:
    struct Reread {
        ~Reread() { tzset(); }
    } reread_after_restore_;  // destroyed after zone_ has put the old TZ back
    test::ScopedEnv zone_;
};

TEST(RecordLayout, DateTimeLevelTargetThenMessageInLocalTime) {
    const std::time_t instant = 1700000000;  // 2023-11-14 22:13:20 UTC
    {
        TimeZone zone("Asia/Tokyo");  // UTC+9, no daylight saving
        EXPECT_EQ(format_record(spdlog::level::info, "Logging initialised", instant),
                  "[2023-11-15][07:13:20][INFO][orbitdesk_edge_lib] Logging initialised\n");
    }
    {
        TimeZone zone("America/New_York");  // UTC-5 in November
        EXPECT_EQ(format_record(spdlog::level::warn, "w", instant),
                  "[2023-11-14][17:13:20][WARN][orbitdesk_edge_lib] w\n");
    }
}

TEST(RecordLayout, LevelNames) {
    TimeZone zone("UTC");
    const std::vector<std::pair<spdlog::level::level_enum, std::string>> levels{
        {spdlog::level::err, "ERROR"},   {spdlog::level::warn, "WARN"},   {spdlog::level::info, "INFO"},
        {spdlog::level::debug, "DEBUG"}, {spdlog::level::trace, "TRACE"}, {spdlog::level::critical, "ERROR"},
    };
    for (const auto& [level, name] : levels) {
        EXPECT_EQ(format_record(level, "m", 1700000000),
                  "[2023-11-14][22:13:20][" + name + "][orbitdesk_edge_lib] m\n");
    }
}

TEST(LogSizeLimit, OnlyAFileLargerThanTheLimitIsDeleted) {
    TempDir dir;
    const fs::path file = dir.path() / "orbitdesk-edge.log";
    for (std::uintmax_t size : {0u, 39999u, 40000u, 40001u, 100000u}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        ASSERT_TRUE(enforce_log_size_limit(file).ok());
        if (size > 40000) {
            EXPECT_FALSE(fs::exists(file)) << size;
        } else {
            ASSERT_TRUE(fs::exists(file)) << size;
            EXPECT_EQ(fs::file_size(file), size);
        }
    }
    EXPECT_TRUE(enforce_log_size_limit(dir.path() / "absent.log").ok());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// install_logging changes process-wide state: one test covers the whole install.
TEST(InstallLogging, CreatesTheFolderAppliesTheLimitAppendsAndFiltersTrace) {
    TempDir dir;
    const fs::path log_dir = dir.path() / "share/com.orbitdesk.edge/logs";
    const fs::path file = log_dir / "orbitdesk-edge.log";

    shell_log().info("before setup: discarded");

    fs::create_directories(log_dir);
    std::ofstream(file, std::ios::binary) << std::string(40000, 'x');
    ASSERT_TRUE(install_logging(log_dir, "orbitdesk-edge.log").ok());
    shell_log().info("appended");
    shell_log().trace("never written");
    shell_log().debug("debug kept");

    std::string text = read_file(file);
    ASSERT_GE(text.size(), 40000u);
    EXPECT_EQ(text.substr(0, 40000), std::string(40000, 'x')) << "a file of exactly the limit is appended to";
    std::string records = text.substr(40000);
    EXPECT_TRUE(std::regex_match(
        records, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[orbitdesk_edge_lib\] appended
\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[DEBUG\]\[orbitdesk_edge_lib\] debug kept
)"))) << records;
    EXPECT_EQ(text.find("discarded"), std::string::npos);
}

TEST(InstallLogging, FailsWhenTheFolderCannotBeCreated) {
    TempDir dir;
    std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
    EXPECT_FALSE(install_logging(dir.path() / "blocker/logs", "orbitdesk-edge.log").ok());
}

}  // namespace
}  // namespace orbitdesk::logging
