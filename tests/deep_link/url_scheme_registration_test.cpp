#include "deep_link/url_scheme_registration.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_capture.hpp"
#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"
#include "deep_link/desktop_entry.hpp"

namespace orbitdesk::deep_link {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

constexpr std::string_view kPackagedEntry = "com.orbitdesk.edge.desktop";

class UrlSchemeRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_ = {{"HOME", (root_ / "home").string()},
                        {"XDG_DATA_HOME", (root_ / "data").string()},
                        {"XDG_CONFIG_HOME", (root_ / "config").string()}};
    }

    EnvLookup environment() const {
        return [this](std::string_view name) -> std::optional<std::string> {
            const auto found = environment_.find(name);
            return found == environment_.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    }
    DesktopIntegrationPaths paths() const {
        const auto resolved = desktop_integration_paths(environment());
        EXPECT_TRUE(resolved.ok());
        return resolved.value();
    }
    fs::path entry_path() const { return root_ / "data" / "applications" / "orbitdeskedge-handler.desktop"; }
    fs::path mimeapps_path() const { return root_ / "config" / "mimeapps.list"; }
    UrlSchemeHandler handler(fs::path executable = "/opt/orbitdesk/orbitdesk-edge") const {
        return {"orbitdeskedge", "OrbitDesk Zive", std::move(executable)};
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static ino_t inode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_ino;
    }

    test::TempDir temp_;
    const fs::path root_ = temp_.path();
    std::map<std::string, std::string, std::less<>> environment_;
};

TEST_F(UrlSchemeRegistrationTest, FreshRegistrationWritesEntryAndDefault) {
    const auto outcome = register_url_scheme(handler(), paths());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), RegistrationOutcome::registered);
    EXPECT_EQ(
        read(entry_path()),
        "[Desktop Entry]\nType=Application\nName=OrbitDesk Zive\nExec=\"/opt/orbitdesk/orbitdesk-edge\" %u\n"
        "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/orbitdeskedge;\n");
    EXPECT_EQ(read(mimeapps_path()),
              "[Default Applications]\nx-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n");
}

TEST_F(UrlSchemeRegistrationTest, SecondRunRewritesNothing) {
    ASSERT_TRUE(register_url_scheme(handler(), paths()).ok());
    const ino_t entry_inode = inode(entry_path());
    const ino_t mimeapps_inode = inode(mimeapps_path());
    const auto outcome = register_url_scheme(handler(), paths());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), RegistrationOutcome::already_registered);
    // Every write replaces the file through a rename, so an unchanged inode means no write.
    EXPECT_EQ(inode(entry_path()), entry_inode);
    EXPECT_EQ(inode(mimeapps_path()), mimeapps_inode);
}

TEST_F(UrlSchemeRegistrationTest, MovedExecutableIsRegisteredAgain) {
    ASSERT_TRUE(register_url_scheme(handler(), paths()).ok());
    const auto outcome = register_url_scheme(handler("/home/me/Apps/orbitdesk-edge"), paths());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value(), RegistrationOutcome::registered);
    EXPECT_NE(read(entry_path()).find("Exec=\"/home/me/Apps/orbitdesk-edge\" %u\n"), std::string::npos);
}

TEST_F(UrlSchemeRegistrationTest, ExistingMimeappsLinesArePreserved) {
    const std::string existing =
        "# managed by hand\n[Default Applications]\ntext/html=firefox.desktop\n"
        "x-scheme-handler/orbitdeskedge=stale.desktop\n\n[Added Associations]\nimage/png=gimp.desktop;\n";
    write(mimeapps_path(), existing);
    ASSERT_TRUE(register_url_scheme(handler(), paths()).ok());
    EXPECT_EQ(read(mimeapps_path()),
              "# managed by hand\n[Default Applications]\ntext/html=firefox.desktop\n"
              "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n\n[Added Associations]\n"
              "image/png=gimp.desktop;\n");
}

TEST_F(UrlSchemeRegistrationTest, LinkedMimeappsIsUpdatedWhereItPoints) {
    const fs::path target = root_ / "dotfiles" / "mimeapps.list";
    write(target, "[Default Applications]\ntext/html=firefox.desktop\n");
    fs::create_directories(mimeapps_path().parent_path());
    fs::create_symlink(target, mimeapps_path());
    ASSERT_TRUE(register_url_scheme(handler(), paths()).ok());
    EXPECT_TRUE(fs::is_symlink(mimeapps_path()));
    EXPECT_NE(read(target).find("x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n"),
              std::string::npos);
}

TEST_F(UrlSchemeRegistrationTest, UnreadableMimeappsIsNotReplaced) {
    fs::create_directories(mimeapps_path() / "keep");  // a directory cannot be read as the list
    const auto outcome = register_url_scheme(handler(), paths());
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find("Is a directory"), std::string::npos) << outcome.error();
    EXPECT_TRUE(fs::is_directory(mimeapps_path() / "keep"));
}

// Root ignores permission bits, so the location is made unusable by putting a file where a folder must be.
TEST_F(UrlSchemeRegistrationTest, UnwritableLocationIsLoggedAndStartUpGoesOn) {
    write(root_ / "data", "not a folder");
    LogCapture log;
    register_url_scheme_for_this_executable("orbitdeskedge", "OrbitDesk Zive", kPackagedEntry, environment());
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Failed to register the orbitdeskedge:// URL scheme: "))
        << messages[0];
    EXPECT_NE(messages[0].find("Not a directory"), std::string::npos) << messages[0];
    EXPECT_NE(log.text().find("[ERROR][orbitdesk_edge_lib] Failed to register"), std::string::npos)
        << log.text();
    EXPECT_FALSE(fs::exists(mimeapps_path()));
}

TEST_F(UrlSchemeRegistrationTest, ThisExecutableIsRegisteredAndLoggedOnce) {
    LogCapture log;
    register_url_scheme_for_this_executable("orbitdeskedge", "OrbitDesk Zive", kPackagedEntry, environment());
    register_url_scheme_for_this_executable("orbitdeskedge", "OrbitDesk Zive", kPackagedEntry, environment());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "Registered orbitdeskedge-handler.desktop as the handler of orbitdeskedge:// links"});
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(read(entry_path()).find("Exec=\"" + self + "\" %u\n"), std::string::npos);
}

TEST_F(UrlSchemeRegistrationTest, AppImageRegistersTheImageFileRatherThanItsMount) {
    environment_["APPIMAGE"] = "/home/me/Apps/OrbitDesk-Zive.AppImage";
    register_url_scheme_for_this_executable("orbitdeskedge", "OrbitDesk Zive", kPackagedEntry, environment());
    EXPECT_NE(read(entry_path()).find("Exec=\"/home/me/Apps/OrbitDesk-Zive.AppImage\" %u\n"),
              std::string::npos)
        << read(entry_path());
}

struct PackagedEntryCase {
    const char* name;
    const char* executable;  // below the test's root
    const char* entry_text;  // written to <root>/usr/share/applications/com.orbitdesk.edge.desktop
    bool owned_by_package;
};

class PackagedHandlerEntry : public ::testing::TestWithParam<PackagedEntryCase> {};

TEST_P(PackagedHandlerEntry, OnlyAnInstalledEntryDeclaringTheSchemeOwnsTheLinks) {
    const test::TempDir temp;
    const PackagedEntryCase& c = GetParam();
    const fs::path entry = temp.path() / "usr/share/applications" / kPackagedEntry;
    fs::create_directories(entry.parent_path());
    if (*c.entry_text) std::ofstream(entry) << c.entry_text;
    const auto found = packaged_handler_entry(temp.path() / c.executable, kPackagedEntry, "orbitdeskedge");
    EXPECT_EQ(found.has_value(), c.owned_by_package);
    if (found) {
        EXPECT_EQ(*found, entry);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PackagedHandlerEntry,
    ::testing::Values(
        PackagedEntryCase{"PackageLayout", "usr/lib/orbitdesk-edge/orbitdesk-edge",
                          "[Desktop Entry]\nMimeType=x-scheme-handler/orbitdeskedge;\n", true},
        PackagedEntryCase{"BinLayoutLastTypeWithoutSemicolon", "usr/bin/orbitdesk-edge",
                          "[Desktop Entry]\nMimeType=text/plain;x-scheme-handler/orbitdeskedge\n", true},
        PackagedEntryCase{"EntryForAnotherScheme", "usr/lib/orbitdesk-edge/orbitdesk-edge",
                          "[Desktop Entry]\nMimeType=x-scheme-handler/orbitdeskedge-beta;\n", false},
        PackagedEntryCase{"NoEntry", "usr/lib/orbitdesk-edge/orbitdesk-edge", "", false},
        PackagedEntryCase{"BuildTree", "usr/build/orbitdesk-edge",
                          "[Desktop Entry]\nMimeType=x-scheme-handler/orbitdeskedge;\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlSchemeRegistrationTest, AnInstalledPackageEntryIsNotShadowedByAUserEntry) {
    // An AppImage path stands in for the running executable so that it can sit in a package layout.
    const fs::path executable = root_ / "usr/lib/orbitdesk-edge/orbitdesk-edge";
    write(root_ / "usr/share/applications" / kPackagedEntry,
          "[Desktop Entry]\nMimeType=x-scheme-handler/orbitdeskedge;\n");
    environment_["APPIMAGE"] = executable.string();
    LogCapture log;
    register_url_scheme_for_this_executable("orbitdeskedge", "OrbitDesk Zive", kPackagedEntry, environment());
    EXPECT_FALSE(fs::exists(entry_path()));
    EXPECT_FALSE(fs::exists(mimeapps_path()));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"orbitdeskedge:// links are handled by the installed " +
                                       (root_ / "usr/share/applications" / kPackagedEntry).string()});
}

struct PathsCase {
    std::string name;
    std::map<std::string, std::string, std::less<>> environment;
    std::string applications_dir;  // the error text when resolution fails
    std::string mimeapps_list;     // empty when resolution fails
};

void PrintTo(const PathsCase& c, std::ostream* os) { *os << c.name; }

class DesktopIntegrationPathsResolution : public ::testing::TestWithParam<PathsCase> {};

TEST_P(DesktopIntegrationPathsResolution, FollowsTheBaseDirectoryRules) {
    const auto& environment = GetParam().environment;
    const auto paths = desktop_integration_paths([&](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    if (GetParam().mimeapps_list.empty()) {
        ASSERT_FALSE(paths.ok());
        EXPECT_EQ(paths.error(), GetParam().applications_dir);
        return;
    }
    ASSERT_TRUE(paths.ok()) << paths.error();
    EXPECT_EQ(paths.value().applications_dir, GetParam().applications_dir);
    EXPECT_EQ(paths.value().mimeapps_list, GetParam().mimeapps_list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopIntegrationPathsResolution,
    ::testing::Values(PathsCase{"HomeOnly",
                                {{"HOME", "/home/u"}},
                                "/home/u/.local/share/applications",
                                "/home/u/.config/mimeapps.list"},
                      PathsCase{"XdgVariables",
                                {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}},
                                "/d/applications",
                                "/c/mimeapps.list"},
                      PathsCase{"RelativeAndEmptyXdgIgnored",
                                {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CONFIG_HOME", ""}},
                                "/home/u/.local/share/applications",
                                "/home/u/.config/mimeapps.list"},
                      PathsCase{"XdgWithoutHome",
                                {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}},
                                "/d/applications",
                                "/c/mimeapps.list"},
                      PathsCase{"NoHome",
                                {{"XDG_DATA_HOME", "/d"}},
                                "cannot determine the home directory: HOME is not set and XDG_CONFIG_HOME "
                                "is not an absolute path",
                                ""},
                      PathsCase{"RelativeHome",
                                {{"HOME", "home/u"}},
                                "cannot determine the home directory: HOME is not an absolute path and "
                                "XDG_DATA_HOME is not an absolute path",
                                ""}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return info.param.name; });

// Quoting first ('"', '`', '$', '\\' escaped, '%' doubled), then the string escapes of the file format.
// GLib refuses to load an entry whose path holds '%' (it looks for the doubled name), which keeps
// such a path from ever expanding into a field code.
TEST(ExecLine, EscapesTheQuotedPathThenTheStringValue) {
    const auto line = exec_line_for("/opt/a b/\"q\"/$x/`c`/back\\slash/100%u/tab\there");
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.value(), R"("/opt/a b/\\"q\\"/\\$x/\\`c\\`/back\\\\slash/100%%u/tab\there" %u)");
}

TEST(ExecLine, RefusesPathsThatCannotBeWrittenSafely) {
    EXPECT_FALSE(exec_line_for("relative/orbitdesk-edge").ok());
    EXPECT_FALSE(exec_line_for("/opt/bad\x01name").ok());
    EXPECT_FALSE(exec_line_for("/opt/\xFF/orbitdesk-edge").ok());
}

// The real consumer decides: GLib reads the entry and the default, and launching it passes the link
// as the one argument to the program, however odd the program's path is.
TEST_F(UrlSchemeRegistrationTest, DesktopLaunchesOddPathWithTheLinkAsItsOnlyArgument) {
    // GLib reads these from the process environment; they are put back when the test ends.
    const test::ScopedEnv data_home("XDG_DATA_HOME", environment_["XDG_DATA_HOME"]);
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", environment_["XDG_CONFIG_HOME"]);
    const test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

    const fs::path folder = root_ / "odd \"dir\" $HOME `id` 'q' \\x ;&|";
    fs::create_directories(folder);
    const fs::path program = folder / "handler --flag=x";
    const fs::path output = root_ / "argv.txt";
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + output.string() + ".part'\nmv '" +
                       output.string() + ".part' '" + output.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    ASSERT_TRUE(register_url_scheme(handler(program), paths()).ok());

    GAppInfo* default_handler = g_app_info_get_default_for_uri_scheme("orbitdeskedge");
    ASSERT_NE(default_handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(default_handler), "orbitdeskedge-handler.desktop");
    g_object_unref(default_handler);

    GDesktopAppInfo* entry = g_desktop_app_info_new_from_filename(entry_path().c_str());
    ASSERT_NE(entry, nullptr);
    const std::string link = "orbitdeskedge://auth/apikey/abc def;$(id)";
    GList* uris = g_list_append(nullptr, const_cast<char*>(link.c_str()));
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_uris(G_APP_INFO(entry), uris, nullptr, &error);
    g_list_free(uris);
    g_object_unref(entry);
    ASSERT_TRUE(launched) << (error ? error->message : "");

    for (int i = 0; i < 100 && !fs::exists(output); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(read(output), "1\n" + link + "\n");
}

}  // namespace
}  // namespace orbitdesk::deep_link
