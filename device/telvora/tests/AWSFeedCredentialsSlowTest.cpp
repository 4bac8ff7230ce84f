#include "device/telvora/AWSFeedCredentials.h"

#include "FakeIoT.h"

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

using AWSFeedCredentialsSlowTest = IoTFixture;

TEST_F(AWSFeedCredentialsSlowTest, aStartWithoutKeysTimesOutAfterThirtySecondsAndRequestsReturnEmpty)
{
    FakeIoT::App silent;
    silent.sendKeys = false;
    fake->add("feeds", silent);
    ASSERT_TRUE(connect());
    auto c = current();
    ASSERT_TRUE(c);
    auto started = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [c] { return c->getKeys(); });
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(45)), std::future_status::ready);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(waiting.get().accessKeyId.empty());
    EXPECT_GE(waited, 29.0);
    EXPECT_TRUE(c->failed());
    // Failed: answered at once without a new Start until the next document.
    EXPECT_TRUE(std::async(std::launch::async, [c] { return c->getKeys(); }).get().accessKeyId.empty());
    EXPECT_EQ(fake->starts.load(), 1);
    std::thread([c] { c->notifyContentChanged(); }).join();
    EXPECT_FALSE(c->failed());
}

} // namespace
