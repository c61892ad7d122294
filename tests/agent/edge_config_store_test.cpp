/*
 * Tests EdgeConfigStore against real files in a temporary folder. open creates or repairs
 * edge_config.json and writes its mcp_json out as mcp_config.json, apply_update saves both files,
 * and read_mcp_document loads an MCP document. Each test opens the store with a logger whose sink
 * discards output, then checks the record in memory against the files and the folder listing. The
 * cases cover a first start with an owner-only record, the built-in server surviving removal,
 * missing or wrongly typed fields repaired in place, unusable records moved aside under a corrupt-
 * name, a hand-edited MCP file adopted, a failed save changing nothing, and cleanup of leftover
 * temporary files.
 */
#include "agent/edge_config_store.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <sys/stat.h>

#include <fstream>

#include "../support/temp_dir.hpp"
#include "common/file_io.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

std::shared_ptr<spdlog::logger> quiet_log() {
    // The null sink discards every log line the store writes.
    return std::make_shared<spdlog::logger>("store-test", std::make_shared<spdlog::sinks::null_sink_mt>());
}

std::unique_ptr<EdgeConfigStore> open_store(const std::filesystem::path& dir) {
    auto store = EdgeConfigStore::open(dir, quiet_log());
    // An open failure becomes an exception, so the test stops with the store's own reason.
    if (!store) throw std::runtime_error(store.error());
    return std::move(store).value();
}

Json read_json_file(const std::filesystem::path& path) { return Json::parse(std::ifstream(path)); }

std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    // Sorting makes listings independent of directory order. For example, a corrupt- copy always
    // lands between edge_config.json and mcp_config.json.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EdgeConfigStoreTest, FirstStartWritesAPrivateRecordAndKeepsItsIdentity) {
    TempDir dir;
    // The nested path does not exist yet, so the first open must create the folders.
    const auto data = dir.path() / "nested" / "agent";
    std::string id;
    {
        auto store = open_store(data);
        id = store->record()["id"];
        EXPECT_EQ(store->record()["status"], "OFFLINE");
        EXPECT_EQ(read_json_file(data / "edge_config.json"), store->record());
        EXPECT_EQ(read_json_file(data / "mcp_config.json"), store->record()["mcp_json"]);
        struct stat info {};
        ASSERT_EQ(::stat((data / "edge_config.json").c_str(), &info), 0);
        // The record file is readable and writable by its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_TRUE(store->apply_update(Json{{"name", "Renamed"}}));
    }
    // The first store's scope has ended, and only the two files remain, with no temporary files
    // left beside them.
    EXPECT_EQ(files_in(data), (std::vector<std::string>{"edge_config.json", "mcp_config.json"}));
    auto reopened = open_store(data);
    EXPECT_EQ(reopened->record()["id"], id);
    EXPECT_EQ(reopened->record()["name"], "Renamed");
    EXPECT_EQ(reopened->record()["status"], "OFFLINE");
}

TEST(EdgeConfigStoreTest, BuiltInServerCannotBeRemoved) {
    TempDir dir;
    auto store = open_store(dir.path());
    // An update that empties installedMCPs still leaves exactly the orbitdesk entry, both in
    // memory and on disk.
    ASSERT_TRUE(store->apply_update(Json{{"installedMCPs", Json::object()}}));
    EXPECT_EQ(store->record()["installedMCPs"]["orbitdesk"]["command"], "builtin");
    EXPECT_EQ(read_json_file(dir.path() / "edge_config.json")["installedMCPs"].size(), 1u);
}

TEST(EdgeConfigStoreTest, RecordMissingFieldsIsCompletedNotDiscarded) {
    TempDir dir;
    std::ofstream(dir.path() / "edge_config.json") << R"({"id": "edge-7", "name": "Old box", "extra": 1})";
    auto store = open_store(dir.path());
    EXPECT_EQ(store->record()["id"], "edge-7");
    EXPECT_EQ(store->record()["name"], "Old box");
    EXPECT_EQ(store->record()["extra"], 1);
    EXPECT_TRUE(store->record()["installedMCPs"].contains("orbitdesk"));
    EXPECT_TRUE(store->record()["workspacepaths"].is_array());
}

TEST(EdgeConfigStoreTest, RecordsThatAreNotRecordsAreMovedAside) {
    // Empty text, a non-object, objects without a string id, and nesting 100 arrays deep, both
    // alone and inside a field next to a valid id: each one must be kept aside unchanged and
    // replaced by a fresh record.
    for (const std::string& contents : std::vector<std::string>{
             "", "[]", R"({"name": "no id"})", R"({"id": 5, "name": "numeric id"})",
             std::string(100, '[') + std::string(100, ']'),
             R"({"id": "e", "extra": )" + std::string(100, '[') + std::string(100, ']') + "}"}) {
        TempDir dir;
        std::ofstream(dir.path() / "edge_config.json") << contents;
        auto store = open_store(dir.path());
        const auto names = files_in(dir.path());
        // After sorting there are three names: edge_config.json, the corrupt copy in the middle,
        // and mcp_config.json.
        ASSERT_EQ(names.size(), 3u) << contents;
        EXPECT_TRUE(names[1].starts_with("edge_config.json.corrupt-")) << names[1];
        std::ifstream kept(dir.path() / names[1]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), contents);
        EXPECT_EQ(read_json_file(dir.path() / "edge_config.json")["id"], store->record()["id"]);
    }
}

TEST(EdgeConfigStoreTest, FieldsOfTheWrongTypeAreRepairedAndTheIdentityKept) {
    struct Case {
        std::string fields;
        std::string field;
        Json expected;
    };
    // Each case writes the id edge-9 plus one bad field. The repair must keep that id and move no
    // file aside.
    for (const auto& [fields, field, expected] : std::vector<Case>{
             {R"("name": 5)", "name", Json("host")},
             {R"("name": "")", "name", Json("host")},
             {R"("isFileSystemEnabled": "true")", "isFileSystemEnabled", Json(false)},
             {R"("ownerId": null)", "ownerId", Json("")},
             {R"("installedMCPs": [])", "installedMCPs", Json{{"orbitdesk", Json::object()}}},
             {R"("installedMCPs": {"a": {"serverId": "a"}, "b": "x"})", "installedMCPs",
              Json{{"a", {{"serverId", "a"}}}, {"orbitdesk", Json::object()}}},
             {R"("mcp_json": {"mcpServers": {"a": {}, "b": 1}, "other": 2})", "mcp_json",
              Json{{"mcpServers", {{"a", Json::object()}}}, {"other", 2}}},
             {R"("mcp_json": {"mcpServers": [], "other": 2})", "mcp_json", Json{{"other", 2}}},
             {R"("mcp_json": "none")", "mcp_json", Json{{"mcpServers", Json::object()}}},
             {R"("workspacepaths": "/src")", "workspacepaths", Json::array()},
         }) {
        TempDir dir;
        std::ofstream(dir.path() / "edge_config.json") << R"({"id": "edge-9", )" + fields + "}";
        auto store = open_store(dir.path());
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"edge_config.json", "mcp_config.json"}))
            << fields;
        EXPECT_EQ(store->record()["id"], "edge-9") << fields;
        const Json& repaired = store->record()[field];
        // A bad name becomes some non-empty string, so only its type and non-emptiness are
        // checked.
        if (field == "name") {
            EXPECT_TRUE(repaired.is_string() && !repaired.get<std::string>().empty()) << fields;
        } else if (field == "installedMCPs") {
            // For installedMCPs only the keys are compared: entries that are not objects are gone,
            // and the orbitdesk entry comes back as builtin.
            EXPECT_EQ(repaired.size(), expected.size()) << fields;
            for (const auto& [key, value] : expected.items()) EXPECT_TRUE(repaired.contains(key)) << fields;
            EXPECT_EQ(repaired["orbitdesk"]["command"], "builtin");
        } else {
            EXPECT_EQ(repaired, expected) << fields;
        }
    }
}

TEST(EdgeConfigStoreTest, HandEditedMcpFileIsAdoptedAndACorruptOneKeptAside) {
    TempDir dir;
    // The first open writes both files. The second open adopts the hand-edited MCP file as the
    // record's mcp_json.
    open_store(dir.path());
    const Json edited = {{"mcpServers", {{"fs", {{"command", "npx"}}}}}};
    std::ofstream(dir.path() / "mcp_config.json") << edited.dump();
    EXPECT_EQ(open_store(dir.path())->record()["mcp_json"], edited);

    std::ofstream(dir.path() / "mcp_config.json") << "{ oops";
    // An unparsable MCP file is moved aside, and the last good mcp_json is kept in memory and
    // written back to disk.
    auto store = open_store(dir.path());
    EXPECT_EQ(store->record()["mcp_json"], edited);
    EXPECT_EQ(read_json_file(dir.path() / "mcp_config.json"), edited);
    const auto names = files_in(dir.path());
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with("mcp_config.json.corrupt-");
    }));
}

TEST(EdgeConfigStoreTest, FailedSaveLeavesRecordAndMcpFileAsTheyWere) {
    TempDir dir;
    auto store = open_store(dir.path());
    const Json before = store->record();
    // A folder where the record file should be makes the final rename fail.
    std::filesystem::remove(dir.path() / "edge_config.json");
    std::filesystem::create_directory(dir.path() / "edge_config.json");
    std::ofstream(dir.path() / "edge_config.json" / "blocker") << "x";

    const auto result = store->apply_update(
        Json{{"name", "Never saved"}, {"mcp_json", {{"mcpServers", {{"a", Json::object()}}}}}});
    EXPECT_FALSE(result);
    // After the failed update, the in-memory record and mcp_config.json keep their earlier
    // contents, and no temporary file is left behind.
    EXPECT_EQ(store->record(), before);
    EXPECT_EQ(read_json_file(dir.path() / "mcp_config.json"), before["mcp_json"]);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"edge_config.json", "mcp_config.json"}));
}

TEST(EdgeConfigStoreTest, ReloadFailureChangesNothing) {
    TempDir dir;
    auto store = open_store(dir.path());
    const Json before = store->record();
    // A missing file and a JSON array are both refused, and neither changes the record.
    EXPECT_FALSE(store->read_mcp_document(dir.path() / "missing.json"));
    std::ofstream(dir.path() / "list.json") << "[1, 2]";
    EXPECT_FALSE(store->read_mcp_document(dir.path() / "list.json"));
    EXPECT_EQ(store->record(), before);
}

// A save cut short by SIGKILL leaves its temporary file; the next start removes exactly those of
// the store's files, and never follows a link or touches a folder to do it.
TEST(EdgeConfigStoreTest, StartRemovesLeftoverTemporariesOfItsOwnFilesOnly) {
    TempDir dir;
    const auto data = dir.path() / "agent";
    const auto outside = dir.path() / "outside.txt";
    std::filesystem::create_directories(data);
    std::ofstream(outside) << "keep";
    // Removed only: a dot, edge_config.json or mcp_config.json, a dot, exactly 16 lowercase hex
    // digits, then .tmp at the end. Uppercase hex, 15 digits, no digits, a suffix after .tmp, no
    // leading dot, or another base name all stay.
    const std::vector<std::pair<std::string, bool>> entries = {
        {".edge_config.json.0123456789abcdef.tmp", true},
        {".mcp_config.json.fedcba9876543210.tmp", true},
        {".edge_config.json.0123456789ABCDEF.tmp", false},
        {".edge_config.json.0123456789abcde.tmp", false},
        {".edge_config.json.tmp", false},
        {".edge_config.json.0123456789abcdef.tmp.bak", false},
        {"edge_config.json.0123456789abcdef.tmp", false},
        {".other.json.0123456789abcdef.tmp", false},
        {"notes.txt", false},
    };
    for (const auto& [name, removed] : entries) std::ofstream(data / name) << "x";
    const std::string link = ".edge_config.json.aaaaaaaaaaaaaaaa.tmp";
    std::filesystem::create_symlink(outside, data / link);
    const std::string folder = ".mcp_config.json.bbbbbbbbbbbbbbbb.tmp";
    std::filesystem::create_directory(data / folder);

    open_store(data);

    for (const auto& [name, removed] : entries)
        EXPECT_EQ(std::filesystem::exists(data / name), !removed) << name;
    // The symlink entry itself is gone while its target outside the folder keeps its content, and
    // the folder with a matching name is left in place.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data / link))) << "the link stays";
    EXPECT_EQ(read_whole_file(outside).value(), "keep");
    EXPECT_TRUE(std::filesystem::is_directory(data / folder));
}

}  // namespace
}  // namespace orbitdesk::agent
