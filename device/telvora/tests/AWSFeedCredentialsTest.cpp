#include "device/telvora/AWSFeedCredentials.h"

#include "FakeIoT.h"

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

using AWSFeedCredentialsTest = IoTFixture;


TEST_F(AWSFeedCredentialsTest, theFeedsAppPresentAtStartUpConfiguresTheEndpointWithIAMCredentials)
{
    fake->add("feeds", FakeIoT::App{});
    ASSERT_TRUE(connect());
    EXPECT_EQ(endpoint().toString(), "https://feeds.example.com/v1/");
    auto c = current();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type(), Credentials::IAM);
    EXPECT_EQ(c->service(), "execute-api");
    EXPECT_EQ(c->region(), "eu-west-1");
    EXPECT_EQ(fake->starts.load(), 0); // keys are asked for only when a request needs them
}

TEST_F(AWSFeedCredentialsTest, twoConcurrentRequestsShareOneStartAndTheNextDocumentStopsTheApp)
{
    fake->add("feeds", FakeIoT::App{});
    ASSERT_TRUE(connect());
    auto c = current();
    ASSERT_TRUE(c);
    auto a = std::async(std::launch::async, [c] { return c->getKeys(); });
    auto b = std::async(std::launch::async, [c] { return c->getKeys(); });
    AWSCredentials::Keys ka = a.get(), kb = b.get();
    EXPECT_EQ(ka.accessKeyId, "AKIDEXAMPLE");
    EXPECT_EQ(ka.secretAccessKey, "wJalrXUtnFEMI");
    EXPECT_EQ(ka.sessionToken, "session-token");
    EXPECT_EQ(kb.accessKeyId, ka.accessKeyId);
    EXPECT_EQ(fake->starts.load(), 1);
    // Held keys come back at once, without another call.
    EXPECT_EQ(c->getKeys().accessKeyId, "AKIDEXAMPLE");
    EXPECT_EQ(fake->starts.load(), 1);
    ASSERT_TRUE(eventually([&] { return c->started(); }));
    std::thread([c] { c->notifyContentChanged(); }).join();
    EXPECT_TRUE(eventually([&] { return fake->stops.load() == 1; }));
    // The next request starts the App again.
    EXPECT_EQ(std::async(std::launch::async, [c] { return c->getKeys(); }).get().accessKeyId, "AKIDEXAMPLE");
    EXPECT_EQ(fake->starts.load(), 2);
}

TEST_F(AWSFeedCredentialsTest, aFailedStartAnswersEveryRequestAtOnceUntilTheNextDocument)
{
    FakeIoT::App app;
    app.startFails = true;
    fake->add("feeds", app);
    ASSERT_TRUE(connect());
    auto c = current();
    ASSERT_TRUE(c);
    auto get = [c] { return std::async(std::launch::async, [c] { return c->getKeys(); }).get(); };
    EXPECT_TRUE(get().accessKeyId.empty());
    EXPECT_TRUE(c->failed());
    EXPECT_TRUE(get().accessKeyId.empty());
    EXPECT_EQ(fake->starts.load(), 1);
}

TEST_F(AWSFeedCredentialsTest, otherAppsAndOtherAuthenticationsAreIgnored)
{
    FakeIoT::App other;
    other.name = "weather";
    FakeIoT::App signedOtherwise;
    signedOtherwise.authentication = 2;
    fake->add("weather", other);
    fake->add("feeds", signedOtherwise);
    ASSERT_TRUE(connect());
    EXPECT_TRUE(endpoint().isEmpty());
    EXPECT_FALSE(current());
    EXPECT_EQ(fake->endpoints.load(), 1); // only the feeds App was asked
}

TEST_F(AWSFeedCredentialsTest, anAppEnrolledLaterIsPickedUpAndItsRemovalReleasesWaitingRequests)
{
    ASSERT_TRUE(connect());
    EXPECT_FALSE(current());
    FakeIoT::App silent;
    silent.sendKeys = false; // Start confirmed, keys never come
    fake->add("feeds", silent);
    ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
    auto c = current();
    auto waiting = std::async(std::launch::async, [c] { return c->getKeys(); });
    ASSERT_TRUE(eventually([&] { return c->started(); }));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    fake->remove("feeds");
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiting.get().accessKeyId.empty());
    EXPECT_TRUE(eventually([&] { return current() == nullptr; }));
    EXPECT_TRUE(endpoint().isEmpty());
    EXPECT_EQ(fake->stops.load(), 0); // a removed App is not told to stop
}

TEST_F(AWSFeedCredentialsTest, aCredentialsObjectReplacedByANewEndpointIsDetachedFromItsApp)
{
    fake->add("feeds", FakeIoT::App{});
    ASSERT_TRUE(connect());
    auto first = current();
    ASSERT_TRUE(first);
    EXPECT_FALSE(std::async(std::launch::async, [first] { return first->getKeys(); }).get().accessKeyId.empty());
    ASSERT_TRUE(eventually([&] { return first->started(); }));
    // The App comes back under a second object: a new endpoint answer replaces the credentials.
    fake->add("feeds2", FakeIoT::App{});
    ASSERT_TRUE(eventually([&] { return current() != first; }));
    // The old object said Stop and holds no App any more: no calls, no signal, no timeout.
    EXPECT_FALSE(first->started());
    EXPECT_EQ(fake->stops.load(), 1);
    int startsBefore = fake->starts.load();
    first->notifyContentChanged();
    EXPECT_EQ(std::async(std::launch::async, [first] { return first->getKeys(); }).get().accessKeyId, "AKIDEXAMPLE");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fake->starts.load(), startsBefore);
}

} // namespace
