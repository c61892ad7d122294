#include "agent/agent_options.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orbitdesk::agent {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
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

TEST(AgentOptionsTest, XdgDataHomeWinsWhenAbsolute) {
    EXPECT_EQ(parse({}, env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg"}})).value().data_dir,
              "/xdg/com.orbitdesk.edge/agent");
    EXPECT_EQ(parse({}, env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}})).value().data_dir,
              "/home/u/.local/share/com.orbitdesk.edge/agent");
    EXPECT_FALSE(parse({}, env_of({})));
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
