#include "common/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.hpp"

namespace orbitdesk {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class FileIoTest : public ::testing::Test {
protected:
    test::TempDir temp_;
    const fs::path dir_ = temp_.path();
    const fs::path target_ = dir_ / "state.json";
};

TEST_F(FileIoTest, ReplaceWritesTheExactBytesWithTheGivenModeAndLeavesNoTemporaryFile) {
    const mode_t previous_umask = ::umask(022);
    const auto shared = replace_file_atomically(dir_ / "shared.json", "{\"a\":1}\n");
    const auto own = replace_file_atomically(target_, std::string("\0x\n", 3), 0600);
    ::umask(previous_umask);
    ASSERT_TRUE(shared.ok()) << shared.error();
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(read(dir_ / "shared.json"), "{\"a\":1}\n");
    EXPECT_EQ(read(target_), std::string("\0x\n", 3));
    EXPECT_EQ(mode_of(dir_ / "shared.json"), 0644u);
    EXPECT_EQ(mode_of(target_), 0600u);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"shared.json", "state.json"}));
}

// An in-place write (truncate and rewrite the live file) would show the new bytes through every
// name of the old file; a replacement leaves the old file whole under its other names.
TEST_F(FileIoTest, ReplaceSwapsInANewFileInsteadOfRewritingTheOldOne) {
    write(target_, "old bytes");
    fs::create_hard_link(target_, dir_ / "old-name");
    ASSERT_TRUE(replace_file_atomically(target_, "new").ok());
    EXPECT_EQ(read(target_), "new");
    EXPECT_EQ(read(dir_ / "old-name"), "old bytes");
}

TEST_F(FileIoTest, ReplaceSwapsALinkAtTheTargetAndNeverWritesThroughIt) {
    write(dir_ / "elsewhere", "not ours");
    ::chmod((dir_ / "elsewhere").c_str(), 0644);
    fs::create_symlink(dir_ / "elsewhere", target_);
    ASSERT_TRUE(replace_file_atomically(target_, "ours", 0600).ok());
    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(read(target_), "ours");
    EXPECT_EQ(read(dir_ / "elsewhere"), "not ours");
    EXPECT_EQ(mode_of(dir_ / "elsewhere"), 0644u);
    EXPECT_EQ(mode_of(target_), 0600u);
}

// A file-size limit makes the write itself fail part-way, as a full disk would.
TEST_F(FileIoTest, FailedWriteKeepsThePreviousFileByteForByte) {
    const std::string previous = R"({"width":1280,"height":720,"x":40,"y":30})";
    write(target_, previous);

    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = replace_file_atomically(target_, std::string(64, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "File too large");
    EXPECT_EQ(read(target_), previous);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"state.json"});
}

TEST_F(FileIoTest, FailedRenameRemovesTheTemporaryFile) {
    fs::create_directories(target_ / "occupied");  // a non-empty folder cannot be renamed over
    const auto saved = replace_file_atomically(target_, "x");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Is a directory");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"state.json"});
}

TEST_F(FileIoTest, MissingFolderGivesTheSystemText) {
    const auto saved = replace_file_atomically(dir_ / "absent" / "state.json", "x");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "No such file or directory");
}

// Writers in several threads (or processes) must never share a temporary file: each save lands
// whole, and nothing is left behind.
TEST_F(FileIoTest, ConcurrentReplacementsEachLandWhole) {
    constexpr int kWriters = 6;
    constexpr int kSaves = 40;
    std::vector<std::string> contents;
    for (int writer = 0; writer < kWriters; ++writer)
        contents.push_back(std::string(4096, char('a' + writer)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([&, writer] {
            for (int save = 0; save < kSaves; ++save) {
                if (!replace_file_atomically(target_, contents[writer]).ok()) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(std::find(contents.begin(), contents.end(), read(target_)), contents.end());
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"state.json"});
}

TEST_F(FileIoTest, ReadGivesTheWholeFileThroughALink) {
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    write(target_, bytes);
    fs::create_symlink(target_, dir_ / "link");
    const auto content = read_whole_file(dir_ / "link");
    ASSERT_TRUE(content.ok()) << content.error();
    EXPECT_EQ(content.value(), bytes);
}

TEST_F(FileIoTest, ReadRefusesWhatIsNotARegularFileOfBoundedSize) {
    write(dir_ / "exactly-limit", std::string(10, 'x'));
    write(dir_ / "over-limit", std::string(11, 'x'));
    ::mkfifo((dir_ / "pipe").c_str(), 0600);
    fs::create_directory(dir_ / "folder");
    struct Case {
        fs::path path;
        std::string error;
    };
    for (const auto& [path, error] : std::vector<Case>{
             {dir_ / "missing", "No such file or directory"},
             {dir_ / "folder", "Is a directory"},
             {dir_ / "over-limit", "larger than 10 bytes"},
             {dir_ / "pipe", "not a regular file"},
             {"/dev/zero", "not a regular file"},
             {"/dev/null", "not a regular file"},
         }) {
        // Bounded, so a reader that blocks on the pipe fails here instead of hanging the suite.
        auto pending = std::async(std::launch::async, [path = path] { return read_whole_file(path, 10); });
        if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Opening and closing a writer lets the blocked reader see the end of the pipe.
            const int writer = ::open((dir_ / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            pending.wait();
            ADD_FAILURE() << path << " blocked the reader";
            continue;
        }
        const auto content = pending.get();
        ASSERT_FALSE(content.ok()) << path;
        EXPECT_EQ(content.error(), error) << path;
    }
    const auto at_limit = read_whole_file(dir_ / "exactly-limit", 10);
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    EXPECT_EQ(at_limit.value(), std::string(10, 'x'));
}

}  // namespace
}  // namespace orbitdesk
