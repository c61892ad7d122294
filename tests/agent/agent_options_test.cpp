#include "agent/agent_options.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orbitdesk::agent {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

Result<AgentOptions> parse(std::vector<std::string_view> args, const EnvLookup& env) {
    return parse_agent_options(args, env);
}

TEST(AgentOptionsTest, ShellLaunchUsesPortAndDefaultDataFolder) {
    const auto options = parse({"--port", "9528"}, env_of({{"HOME", "/home/u"}}));
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options.value().port, 9528);
    EXPECT_EQ(options.value().data_dir, "/home/u/.local/share/com.orbitdesk.edge/agent");
    EXPECT_FALSE(options.value().keys_file);
}

TEST(AgentOptionsTest, DataFolderFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::filesystem::path data_dir;  // empty: refused with `reason`
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/com.orbitdesk.edge/agent", ""},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}},
         "/home/u/.local/share/com.orbitdesk.edge/agent",
         ""},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/home/u/.local/share/com.orbitdesk.edge/agent", ""},
        {{{"HOME", "rel"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/com.orbitdesk.edge/agent", ""},
        {{}, "", "HOME is not set"},
        {{{"HOME", ""}}, "", "HOME is empty"},
        {{{"HOME", "home/u"}}, "", "HOME is not an absolute path"},
        {{{"HOME", "./u"}, {"XDG_DATA_HOME", "data"}}, "", "HOME is not an absolute path"},
    };
    for (const auto& c : cases) {
        const auto options = parse({}, env_of(c.env));
        if (c.data_dir.empty()) {
            ASSERT_FALSE(options) << options.value().data_dir;
            EXPECT_NE(options.error().find(c.reason), std::string::npos) << options.error();
            EXPECT_NE(options.error().find("--data-dir"), std::string::npos) << options.error();
        } else {
            ASSERT_TRUE(options) << options.error();
            EXPECT_EQ(options.value().data_dir, c.data_dir);
        }
        // The option wins over any environment, usable or not.
        const auto explicit_dir = parse({"--data-dir", "/d"}, env_of(c.env));
        ASSERT_TRUE(explicit_dir) << explicit_dir.error();
        EXPECT_EQ(explicit_dir.value().data_dir, "/d");
    }
    EXPECT_TRUE(parse({"--help"}, env_of({}))) << "help needs no data folder";
}

TEST(AgentOptionsTest, KeysFileFromOptionOrEnvironment) {
    const auto env = env_of({{"HOME", "/h"}, {"ORBITDESK_AGENT_KEYS_FILE", "/env/keys.json"}});
    EXPECT_EQ(parse({}, env).value().keys_file, std::filesystem::path("/env/keys.json"));
    EXPECT_EQ(parse({"--keys-file", "/opt/keys.json"}, env).value().keys_file,
              std::filesystem::path("/opt/keys.json"));
    EXPECT_FALSE(parse({}, env_of({{"HOME", "/h"}, {"ORBITDESK_AGENT_KEYS_FILE", ""}})).value().keys_file);
}

TEST(AgentOptionsTest, EqualsFormAndDataDir) {
    const auto options = parse({"--port=0", "--data-dir=/tmp/d"}, env_of({}));
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options.value().port, 0);
    EXPECT_EQ(options.value().data_dir, "/tmp/d");
}

TEST(AgentOptionsTest, AllowedOriginsRepeatAndTheTokenComesOnlyFromTheEnvironment) {
    const auto options =
        parse({"--allow-origin", "http://localhost:1440", "--allow-origin=http://127.0.0.1:5173"},
              env_of({{"HOME", "/h"}, {"ORBITDESK_AGENT_TOKEN", "0123abcd"}}));
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options.value().allowed_origins,
              (std::vector<std::string>{"http://localhost:1440", "http://127.0.0.1:5173"}));
    EXPECT_EQ(options.value().launch_token, "0123abcd");
    EXPECT_FALSE(parse({}, env_of({{"HOME", "/h"}, {"ORBITDESK_AGENT_TOKEN", ""}})).value().launch_token);
    EXPECT_FALSE(parse({"--token", "0123abcd"}, env_of({{"HOME", "/h"}})));
}

TEST(AgentOptionsTest, RejectsBadArguments) {
    const auto env = env_of({{"HOME", "/h"}});
    for (const auto& args : std::vector<std::vector<std::string_view>>{{"--port"},
                                                                       {"--port", "65536"},
                                                                       {"--port", "-1"},
                                                                       {"--port", "12ab"},
                                                                       {"--port", ""},
                                                                       {"--verbose"},
                                                                       {"9528"},
                                                                       {"--keys-file", ""},
                                                                       {"--data-dir="},
                                                                       {"--allow-origin"},
                                                                       {"--allow-origin", ""}}) {
        EXPECT_FALSE(parse(args, env)) << (args.empty() ? "" : args.front());
    }
}

}  // namespace
}  // namespace orbitdesk::agent
