#include "instance/instance_claim.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "../support/temp_dir.hpp"

namespace orbitdesk::instance {
namespace {

using namespace std::chrono_literals;
using Outcome = InstanceClaim::Outcome;
using Arguments = std::vector<std::string>;

class InstanceClaimTest : public ::testing::Test {
protected:
    test::TempDir dir;
    InstanceRendezvous rendezvous = instance_rendezvous(dir.path() / "config", std::nullopt);

    // Serves handovers on the calling thread until `later` has finished; answers what arrived.
    static std::vector<Arguments> serve_until(PrimaryInstance& primary, std::future<InstanceClaim>& later) {
        std::vector<Arguments> received;
        while (later.wait_for(10ms) != std::future_status::ready) {
            while (auto arguments = primary.take_handover()) received.push_back(*arguments);
        }
        return received;
    }
};

TEST(InstanceRendezvous, LivesInTheRuntimeFolderPerProfileElseInTheConfigFolder) {
    const auto one = instance_rendezvous("/home/ada/.config/com.orbitdesk.edge", "/run/user/1000");
    const auto other = instance_rendezvous("/tmp/profile/com.orbitdesk.edge", "/run/user/1000");
    EXPECT_EQ(one.socket_file.parent_path(), "/run/user/1000");
    EXPECT_EQ(one.lock_file.parent_path(), "/run/user/1000");
    EXPECT_NE(one.socket_file, other.socket_file);
    EXPECT_EQ(one.socket_file,
              instance_rendezvous("/home/ada/.config/com.orbitdesk.edge", "/run/user/1000").socket_file);
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("run/user/1000")}) {
        const auto fallback = instance_rendezvous("/home/ada/.config/com.orbitdesk.edge", runtime);
        EXPECT_EQ(fallback.socket_file, "/home/ada/.config/com.orbitdesk.edge/instance.sock");
        EXPECT_EQ(fallback.lock_file, "/home/ada/.config/com.orbitdesk.edge/instance.lock");
    }
}

TEST_F(InstanceClaimTest, ALaterLaunchHandsItsArgumentsToTheFirstAndIsAnswered) {
    InstanceClaim first = claim_instance(rendezvous, {"/opt/orbitdesk-edge"});
    ASSERT_EQ(first.outcome, Outcome::primary) << first.detail;
    const Arguments link{"/opt/orbitdesk-edge", "orbitdeskedge://auth/apikey/abc%2Fdef"};
    auto later = std::async(std::launch::async, [&] { return claim_instance(rendezvous, link); });

    const auto received = serve_until(*first.primary, later);

    EXPECT_EQ(later.get().outcome, Outcome::handed_over);
    EXPECT_EQ(received, std::vector<Arguments>{link});
}

TEST_F(InstanceClaimTest, TheRendezvousIsPrivateAndItsDescriptorsStayOutOfChildren) {
    InstanceClaim first = claim_instance(rendezvous, {"/opt/orbitdesk-edge"});
    ASSERT_EQ(first.outcome, Outcome::primary) << first.detail;
    for (const auto& file : {rendezvous.socket_file, rendezvous.lock_file}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    EXPECT_EQ(std::filesystem::status(rendezvous.socket_file).type(), std::filesystem::file_type::socket);
    EXPECT_NE(::fcntl(first.primary->descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(InstanceClaimTest, AnInstanceThatNeverAnswersLeavesTheLaterLaunchUnanswered) {
    InstanceClaim first = claim_instance(rendezvous, {"/opt/orbitdesk-edge"});
    ASSERT_EQ(first.outcome, Outcome::primary) << first.detail;
    const auto started = std::chrono::steady_clock::now();
    const InstanceClaim later = claim_instance(rendezvous, {"/opt/orbitdesk-edge"}, 300ms);
    EXPECT_EQ(later.outcome, Outcome::unanswered);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// An instance that ended (cleanly or not) leaves the way free; a leftover socket file is replaced.
TEST_F(InstanceClaimTest, AfterTheFirstEndsTheNextLaunchBecomesTheInstance) {
    {
        InstanceClaim first = claim_instance(rendezvous, {"/opt/orbitdesk-edge"});
        ASSERT_EQ(first.outcome, Outcome::primary) << first.detail;
    }
    EXPECT_FALSE(std::filesystem::exists(rendezvous.socket_file));
    std::ofstream(rendezvous.socket_file) << "left over";

    InstanceClaim next = claim_instance(rendezvous, {"/opt/orbitdesk-edge"});
    ASSERT_EQ(next.outcome, Outcome::primary) << next.detail;
    auto later = std::async(std::launch::async, [&] { return claim_instance(rendezvous, {"again"}); });
    EXPECT_EQ(serve_until(*next.primary, later), std::vector<Arguments>{{"again"}});
    EXPECT_EQ(later.get().outcome, Outcome::handed_over);
}

// Whatever else connects is not a launch: it gets no answer and costs the next launch nothing.
TEST_F(InstanceClaimTest, APeerSendingSomethingElseIsIgnored) {
    InstanceClaim first = claim_instance(rendezvous, {"/opt/orbitdesk-edge"});
    ASSERT_EQ(first.outcome, Outcome::primary) << first.detail;
    for (const std::string& junk :
         {std::string("not json"), std::string(R"({"a":1})"), std::string(R"(["x",1])")}) {
        const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, rendezvous.socket_file.c_str());
        ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::write(peer, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        ::shutdown(peer, SHUT_WR);
        EXPECT_EQ(first.primary->take_handover(), std::nullopt) << junk;
        char answer[16];
        EXPECT_EQ(::read(peer, answer, sizeof answer), 0) << "no answer for " << junk;
        ::close(peer);
    }
    auto later = std::async(std::launch::async, [&] { return claim_instance(rendezvous, {"real"}); });
    EXPECT_EQ(serve_until(*first.primary, later), std::vector<Arguments>{{"real"}});
}

}  // namespace
}  // namespace orbitdesk::instance
