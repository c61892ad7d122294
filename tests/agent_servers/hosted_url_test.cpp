#include "agent/servers/hosted_url.hpp"

#include <gtest/gtest.h>

namespace orbitdesk::agent::servers {
namespace {

TEST(HostedUrl, ShowsNeitherUserInfoNorQueryNorFragment) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        const char* port;
        const char* target;
        const char* shown;
        const char* host_field;
    };
    const Case cases[] = {
        {"https://api.example.com/mcp", true, "api.example.com", "443", "/mcp", "https://api.example.com/mcp",
         "api.example.com"},
        {"http://user:pw@127.0.0.1:8080/mcp?key=abc#part", false, "127.0.0.1", "8080", "/mcp?key=abc",
         "http://127.0.0.1:8080/mcp", "127.0.0.1:8080"},
        {"http://[::1]:9000", false, "::1", "9000", "/", "http://[::1]:9000/", "[::1]:9000"},
        {"https://example.com:443/a/b?x=1", true, "example.com", "443", "/a/b?x=1",
         "https://example.com:443/a/b", "example.com"},
    };
    for (const auto& c : cases) {
        const auto url = parse_hosted_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url.value().tls, c.tls) << c.text;
        EXPECT_EQ(url.value().host, c.host) << c.text;
        EXPECT_EQ(url.value().port, c.port) << c.text;
        EXPECT_EQ(url.value().target, c.target) << c.text;
        EXPECT_EQ(url.value().shown, c.shown) << c.text;
        EXPECT_EQ(url.value().host_field(), c.host_field) << c.text;
    }
}

TEST(HostedUrl, RefusesWhatIsNotAnHttpUrl) {
    for (const char* text :
         {"ftp://example.com/mcp", "/relative/path", "http://", "not a url", "file:///etc/passwd"})
        EXPECT_FALSE(parse_hosted_url(text)) << text;
}

TEST(HostedUrl, AnEndpointResolvesOnlyOnTheSameOrigin) {
    const auto base = parse_hosted_url("http://127.0.0.1:8080/sse?token=t").value();
    const auto relative = resolve_same_origin(base, "/messages?sessionId=abc");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative.value().target, "/messages?sessionId=abc");
    EXPECT_EQ(relative.value().port, "8080");
    EXPECT_TRUE(resolve_same_origin(base, "http://127.0.0.1:8080/other"));
    for (const char* elsewhere : {"http://attacker.example/messages", "https://127.0.0.1:8080/messages",
                                  "http://127.0.0.1:8081/messages", "//attacker.example/x"})
        EXPECT_FALSE(resolve_same_origin(base, elsewhere)) << elsewhere;
}

}  // namespace
}  // namespace orbitdesk::agent::servers
