#include "window_state/window_state_store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_capture.hpp"
#include "../support/temp_dir.hpp"

namespace orbitdesk::window_state {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

class WindowStateStoreTest : public ::testing::Test {
protected:
    void SetUp() override { config_dir_ = root_ / "com.orbitdesk.edge"; }

    ConfigDirectory config() const { return ConfigDirectory::success(config_dir_); }
    fs::path state_path() const { return config_dir_ / "window_state.json"; }

    static void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> files_in_config_dir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(config_dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::TempDir temp_;
    const fs::path root_ = temp_.path();
    fs::path config_dir_;
};

TEST_F(WindowStateStoreTest, NoFileGivesTheDefaultsAndCreatesNothing) {
    LogCapture log;
    const auto state = get_saved_window_size(config());
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state.value(), (WindowState{1000, 800, 100, 100}));
    EXPECT_FALSE(fs::exists(config_dir_));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Getting saved window size and position",
                                                        "Window state file path: " + state_path().string()}));
}

TEST_F(WindowStateStoreTest, ReadsASavedFileAndLogsIt) {
    write(state_path(), R"({"width":900,"height":700})");
    LogCapture log;
    const auto state = get_saved_window_size(config());
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state.value(), (WindowState{900, 700, 100, 100}));
    EXPECT_EQ(log.messages().back(), "Loaded window size: 900x700 at position: (100, 100)");
}

TEST_F(WindowStateStoreTest, UnparsableFileLogsTheParserMessageAndIsLeftAlone) {
    const std::string content = R"({"width":-5,"height":700})";
    write(state_path(), content);
    LogCapture log;
    const auto state = get_saved_window_size(config());
    ASSERT_FALSE(state.ok());
    EXPECT_NE(state.error().find("-5"), std::string::npos) << state.error();
    EXPECT_NE(log.text().find(
                  "[ERROR][orbitdesk_edge_lib] Failed to parse window state JSON: " + state.error() + "\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(read(state_path()), content);
}

TEST_F(WindowStateStoreTest, FileThatIsNotUtf8FailsWithoutAParseErrorLine) {
    write(state_path(), "{\"width\":1,\"height\":2,\"name\":\"\xC3\x28\"}");
    LogCapture log;
    const auto state = get_saved_window_size(config());
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "the file is not valid UTF-8 text");
    EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
}

TEST_F(WindowStateStoreTest, UnreadableFileGivesTheSystemError) {
    fs::create_directories(state_path());  // a directory where the file should be cannot be read
    const auto state = get_saved_window_size(config());
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "Is a directory");
}

TEST_F(WindowStateStoreTest, UnresolvedConfigDirectoryIsReportedByReadAndSave) {
    LogCapture log;
    const ConfigDirectory unresolved = ConfigDirectory::failure("home directory not found");
    const auto state = get_saved_window_size(unresolved);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), "home directory not found");
    const auto saved = save_window_state(unresolved, {1, 2, 3, 4});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "home directory not found");
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Getting saved window size and position",
                                        "Window state file path: unavailable (home directory not found)",
                                        "Saving window size: 1x2 at position: (3, 4)",
                                        "Window state file path: unavailable (home directory not found)"}));
}

TEST_F(WindowStateStoreTest, SaveWritesTheExactBytesAndLogs) {
    LogCapture log;
    const auto saved = save_window_state(config(), {1280, 720, 40, 30});
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read(state_path()), R"({"width":1280,"height":720,"x":40,"y":30})");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Saving window size: 1280x720 at position: (40, 30)",
                                                        "Window state file path: " + state_path().string()}));
}

TEST_F(WindowStateStoreTest, NegativePositionsAreWrittenWithTheSignAndReadBack) {
    ASSERT_TRUE(save_window_state(config(), {800, 600, -1920, -5}).ok());
    EXPECT_EQ(read(state_path()), R"({"width":800,"height":600,"x":-1920,"y":-5})");
    const auto state = get_saved_window_size(config());
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state.value(), (WindowState{800, 600, -1920, -5}));
}

TEST_F(WindowStateStoreTest, RepeatedSavesLeaveIdenticalBytesAndNoTemporaryFiles) {
    ASSERT_TRUE(save_window_state(config(), {1024, 768, 0, 0}).ok());
    const std::string first = read(state_path());
    ASSERT_TRUE(save_window_state(config(), {1024, 768, 0, 0}).ok());
    EXPECT_EQ(read(state_path()), first);
    EXPECT_EQ(files_in_config_dir(), std::vector<std::string>{"window_state.json"});
}

TEST_F(WindowStateStoreTest, SaveCreatesMissingFolders) {
    config_dir_ = root_ / "a" / "b" / "com.orbitdesk.edge";
    ASSERT_TRUE(save_window_state(config(), {10, 20, 30, 40}).ok());
    EXPECT_EQ(read(state_path()), R"({"width":10,"height":20,"x":30,"y":40})");
}

// Permission bits do not stop root, which runs these tests, so the failures below are made in ways
// that hold for every user.
TEST_F(WindowStateStoreTest, FolderThatCannotBeCreatedGivesTheErrorText) {
    write(root_ / "plain-file", "x");
    config_dir_ = root_ / "plain-file" / "com.orbitdesk.edge";
    const auto saved = save_window_state(config(), {1, 2, 3, 4});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Not a directory");
}

// A file-size limit makes the write itself fail part-way, as a full disk would.
TEST_F(WindowStateStoreTest, FailedWriteKeepsThePreviousFileIntact) {
    const std::string previous = R"({"width":1280,"height":720,"x":40,"y":30})";
    write(state_path(), previous);

    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = save_window_state(config(), {1920, 1080, 0, 0});
    ::setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "File too large");
    EXPECT_EQ(read(state_path()), previous);
    EXPECT_EQ(files_in_config_dir(), std::vector<std::string>{"window_state.json"});
}

TEST_F(WindowStateStoreTest, FailedReplaceRemovesTheTemporaryFile) {
    fs::create_directories(state_path() / "occupied");  // a non-empty directory cannot be renamed over
    const auto saved = save_window_state(config(), {1, 2, 3, 4});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Is a directory");
    EXPECT_EQ(files_in_config_dir(), std::vector<std::string>{"window_state.json"});
}

TEST_F(WindowStateStoreTest, CurrentWindowStateQueriesSizeThenPosition) {
    LogCapture log;
    const auto state = current_window_state(
        [] {
            return Result<PhysicalSize>::success({1440, 900});
        },
        [] {
            return Result<PhysicalPosition>::success({-8, 25});
        });
    ASSERT_TRUE(state.ok()) << state.error();
    ASSERT_TRUE(save_window_state(config(), state.value()).ok());
    EXPECT_EQ(read(state_path()), R"({"width":1440,"height":900,"x":-8,"y":25})");
    EXPECT_EQ(log.messages().front(), "Saving window size: 1440x900 at position: (-8, 25)");
}

// Saves written on workers in the wrong order still leave the newest geometry in the file.
TEST_F(WindowStateStoreTest, SaveOrderSkipsAWriteOvertakenByALaterSave) {
    SaveOrder order;
    const std::uint64_t first = order.take();
    const std::uint64_t second = order.take();
    ASSERT_LT(first, second);
    ASSERT_TRUE(order.write_in_order(second,
                                     [&] {
                                         return save_window_state(config(), {1280, 720, 0, 0});
                                     })
                    .ok());
    bool first_written = false;
    ASSERT_TRUE(order
                    .write_in_order(first,
                                    [&] {
                                        first_written = true;
                                        return save_window_state(config(), {640, 480, 0, 0});
                                    })
                    .ok());
    EXPECT_FALSE(first_written);
    EXPECT_EQ(read(state_path()), R"({"width":1280,"height":720,"x":0,"y":0})");
    const std::uint64_t third = order.take();
    ASSERT_TRUE(order.write_in_order(third,
                                     [&] {
                                         return save_window_state(config(), {800, 600, 1, 2});
                                     })
                    .ok());
    EXPECT_EQ(read(state_path()), R"({"width":800,"height":600,"x":1,"y":2})");
}

TEST_F(WindowStateStoreTest, SaveOrderRunsOneWriteAtATime) {
    SaveOrder order;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t ticket = order.take();
        writers.emplace_back([&, ticket] {
            (void)order.write_in_order(ticket, [&] {
                most = std::max(most.load(), ++inside);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --inside;
                return ok_status();
            });
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(most.load(), 1);
}

TEST_F(WindowStateStoreTest, FailedSizeQueryIsLoggedAndEndsTheQueries) {
    LogCapture log;
    bool position_asked = false;
    const auto saved = current_window_state([] { return Result<PhysicalSize>::failure("window is gone"); },
                                            [&] {
                                                position_asked = true;
                                                return Result<PhysicalPosition>::success({0, 0});
                                            });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "window is gone");
    EXPECT_FALSE(position_asked);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to get window size: window is gone"});
    EXPECT_NE(log.text().find("[ERROR][orbitdesk_edge_lib] Failed to get window size"), std::string::npos);
}

TEST_F(WindowStateStoreTest, FailedPositionQueryIsLoggedAndAnswered) {
    LogCapture log;
    const auto saved = current_window_state(
        [] {
            return Result<PhysicalSize>::success({1, 1});
        },
        [] { return Result<PhysicalPosition>::failure("no position on this display server"); });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "no position on this display server");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Failed to get window position: no position on this display server"});
    EXPECT_NE(log.text().find("[ERROR][orbitdesk_edge_lib] Failed to get window position"),
              std::string::npos);
}

}  // namespace
}  // namespace orbitdesk::window_state
