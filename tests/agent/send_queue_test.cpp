#include "agent/send_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orbitdesk::agent {
namespace {

std::vector<std::string> drain(SendQueue& queue) {
    std::vector<std::string> frames;
    while (auto frame = queue.pop()) frames.push_back(std::move(*frame));
    return frames;
}

TEST(SendQueueTest, KeepsOrderAndRefusesWhatWouldGoOverTheBound) {
    SendQueue queue(10);
    EXPECT_TRUE(queue.push("abcd", FrameKind::message));
    EXPECT_TRUE(queue.push("efgh", FrameKind::message));
    EXPECT_FALSE(queue.push("ijk", FrameKind::message));
    EXPECT_EQ(queue.waiting_bytes(), 8u);
    EXPECT_TRUE(queue.push("ij", FrameKind::message));
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    EXPECT_EQ(queue.waiting_bytes(), 0u);
    EXPECT_TRUE(queue.push("0123456789", FrameKind::message));
}

TEST(SendQueueTest, ANewerSnapshotReplacesTheWaitingOneAndGoesLast) {
    SendQueue queue(100);
    queue.push("response-1", FrameKind::message);
    queue.push("snapshot-1", FrameKind::config_snapshot);
    queue.push("response-2", FrameKind::message);
    queue.push("snapshot-2", FrameKind::config_snapshot);
    EXPECT_EQ(queue.waiting_bytes(), 30u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"response-1", "response-2", "snapshot-2"}));
}

TEST(SendQueueTest, AReplacingSnapshotCountsOnlyWhatItAdds) {
    SendQueue queue(12);
    EXPECT_TRUE(queue.push("snapshot-1", FrameKind::config_snapshot));
    // Ten bytes replace ten: still within twelve.
    EXPECT_TRUE(queue.push("snapshot-2", FrameKind::config_snapshot));
    EXPECT_FALSE(queue.push("snapshot-333", FrameKind::message));
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"snapshot-2"}));
}

TEST(SendQueueTest, ClearDropsEverything) {
    SendQueue queue(100);
    queue.push("a", FrameKind::message);
    queue.push("b", FrameKind::config_snapshot);
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.waiting_bytes(), 0u);
    EXPECT_FALSE(queue.pop());
}

}  // namespace
}  // namespace orbitdesk::agent
