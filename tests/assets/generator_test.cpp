#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/temp_dir.hpp"
#include "file_bytes.hpp"

namespace {

namespace fs = std::filesystem;

using orbitdesk::test::read_file;

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class Generator : public ::testing::Test {
protected:
    int run_generator() {
        std::string command = std::string("\"") + ORBITDESK_BINARY_DIR + "/tools/orbitdesk-assetgen\" \"" +
                              (root_ / "dist").string() + "\" \"" + output().string() + "\" \"" +
                              (root_ / "cache").string() + "\" 2>/dev/null";
        return std::system(command.c_str());
    }
    fs::path output() const { return root_ / "packed.cpp"; }

    orbitdesk::test::TempDir temp_;
    const fs::path root_ = temp_.path();
};

TEST_F(Generator, RewritesItsOutputOnlyWhenTheInterfaceChanges) {
    write_file(root_ / "dist/index.html", "<html></html>");
    write_file(root_ / "dist/assets/a-1.js", "export {}");
    ASSERT_EQ(run_generator(), 0);
    std::string first = read_file(output());
    EXPECT_NE(first.find("\"/assets/a-1.js\""), std::string::npos);
    EXPECT_NE(first.find("\"/index.html\""), std::string::npos);

    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(output(), old_time);
    ASSERT_EQ(run_generator(), 0);
    EXPECT_EQ(fs::last_write_time(output()), old_time) << "an unchanged interface must not touch the output";

    fs::remove(root_ / "dist/assets/a-1.js");
    write_file(root_ / "dist/assets/a-2.js", "export const renamed = 1;");
    ASSERT_EQ(run_generator(), 0);
    std::string second = read_file(output());
    EXPECT_NE(second, first);
    EXPECT_EQ(second.find("a-1.js"), std::string::npos);
    EXPECT_NE(second.find("\"/assets/a-2.js\""), std::string::npos);
}

TEST_F(Generator, FailsClearlyWithoutAnInterfaceBuild) {
    fs::create_directories(root_ / "dist");
    EXPECT_NE(run_generator(), 0);
    EXPECT_FALSE(fs::exists(output()));
}

}  // namespace
