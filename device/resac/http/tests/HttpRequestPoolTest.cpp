/*
 * Drives a pool of asynchronous HTTP requests against servers on the loopback interface and checks
 * what its completion handlers receive. A request comes from newHttpRequest(), is started with
 * open() or, when it has a body, with send(), and is then moved into push() together with a
 * handler. The handlers write to local variables captured by reference, so the results are read
 * only after flush() has returned and those variables must outlive it. One group of tests starts
 * its own server or needs none; the other shares one Nginx through a fixture.
 */
#include "device/resac/http/HttpRequestAsync.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/LoopbackServers.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Sends 40 requests through a pool of four. The limit is checked after each push, so a pool that
// exceeded it for a while and recovered by the end would still be noticed.
TEST(HttpRequestPoolTest, runsManyRequestsAtOnceAndAllFinish)
{
    qovtest::Nginx nginx;
    // Every file has its own text. The bodies go into a set, so a response delivered twice in
    // place of another would leave fewer than 40 entries.
    for (int i = 0; i < 40; ++i)
        qovtest::writeFile(nginx.www + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    ResourceFactory factory(nullptr, "1.0");
    auto pool = factory.newHttpRequestPool(4);
    std::set<std::string> bodies;
    int errors = 0;
    for (int i = 0; i < 40; ++i) {
        auto r = pool->newHttpRequest("GET", URI::fromString(nginx.url("/f" + std::to_string(i) + ".txt")), URI(), -1);
        r->open(nullptr, 1.0);
        pool->push(std::move(r),
                   [&](std::unique_ptr<HttpRequestAsync>&& done, const std::string& body, std::exception_ptr error) {
                       if (error)
                           ++errors;
                       else
                           bodies.insert(body);
                       // Handing the finished object back is what lets the pool use it again for a
                       // later newHttpRequest(); the idle() check at the end depends on it.
                       pool->release(std::move(done));
                   });
        EXPECT_LE(pool->running(), 4u);
    }
    auto missing = pool->newHttpRequest("GET", URI::fromString(nginx.url("/missing")), URI(), -1);
    missing->open(nullptr, 1.0);
    int status = 0;
    // This handler takes the status from the finished request and leaves the error counter alone,
    // so the 404 cannot disturb the check that the 40 good requests had no errors.
    pool->push(std::move(missing), [&](std::unique_ptr<HttpRequestAsync>&& done, const std::string&,
                                       std::exception_ptr) { status = done->statusCode(); });
    pool->flush();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(bodies.size(), 40u);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(pool->running(), 0u);
    // Four objects can be in flight while newHttpRequest() hands out one more, which gives five,
    // although 41 requests were made.
    EXPECT_LE(pool->idle(), 5u); // request objects were reused
}

// A peer that answers only once four requests are open at once: a pool that ran them one after
// another would see each wait out the peer's ten seconds and answer "open=1".
TEST(HttpRequestPoolTest, requestsOfAPoolAreOpenAtTheSameTime)
{
    qovtest::HostileServer server;
    ResourceFactory factory(nullptr, "1.0");
    auto pool = factory.newHttpRequestPool(4);
    std::vector<std::string> bodies;
    // The number of requests equals both the pool size and the n=4 the peer waits for; with fewer
    // of either, the peer could not see four open requests.
    for (int i = 0; i < 4; ++i) {
        auto r = pool->newHttpRequest("GET", URI::fromString(server.url("/hold?n=4&i=" + std::to_string(i))), URI(), -1);
        r->open(nullptr, 1.0);
        pool->push(std::move(r), [&](std::unique_ptr<HttpRequestAsync>&& done, const std::string& body,
                                     std::exception_ptr error) {
            // A failure is stored as text, so it shows up in the comparison below. The order in
            // which the handlers run does not matter because the four expected answers are equal.
            bodies.push_back(error ? "error" : body);
            pool->release(std::move(done));
        });
    }
    pool->flush();
    EXPECT_EQ(bodies, std::vector<std::string>(4, "open=4"));
}

// Covers refusals that happen before any network traffic: a request that was not started can
// neither be finished nor pushed, and a pool of size zero cannot be constructed.
TEST(HttpRequestPoolTest, refusesRequestsThatWereNeverOpened)
{
    ResourceFactory factory(nullptr, "1.0");
    auto pool = factory.newHttpRequestPool(2);
    auto r = pool->newHttpRequest("GET", URI::fromString("http://127.0.0.1:1/"), URI(), -1);
    EXPECT_THROW(r->done(), QOVError); // "Request not started"
    EXPECT_THROW(pool->push(std::move(r), nullptr), QOVError);
    EXPECT_THROW(HttpRequestPool(0, nullptr, nullptr), QOVError);
    pool->flush(); // empty: returns at once
}

// A connection failure must arrive as the handler's exception_ptr. If it came out of flush()
// instead, the exception would end the test as a failure.
TEST(HttpRequestPoolTest, failuresReachTheHandler)
{
    ResourceFactory factory(nullptr, "1.0");
    auto pool = factory.newHttpRequestPool(2);
    const qovtest::RefusedPort dead;
    auto r = pool->newHttpRequest("GET", URI::fromString("http://127.0.0.1:" + std::to_string(dead.port()) + "/"),
                                  URI(), -1);
    r->open(nullptr, 1.0);
    // Stays false both when the handler is not called and when it is called without an error, so
    // the final check catches either case.
    bool failed = false;
    pool->push(std::move(r), [&](std::unique_ptr<HttpRequestAsync>&&, const std::string&, std::exception_ptr e) {
        failed = e != nullptr;
    });
    pool->flush();
    EXPECT_TRUE(failed);
}

} // namespace

namespace {

// Accepts every step and adds up the increments, so a test can compare the sum with the weight it
// gave to the transfer.
class Counter : public ProgressCallback {
public:
    bool updateProgress(double) override { return true; }
    bool addProgress(double v) override
    {
        total += v;
        return true;
    }
    double total = 0;
};

// Returns the same token whether or not a renewal is asked for, so renewing cannot help. The
// counter shows how often the request asked.
class RejectedToken : public JWTCredentials {
public:
    RejectedToken() : JWTCredentials("t") {}
    std::string getToken(bool) override
    {
        ++calls;
        return "token";
    }
    int calls = 0;
};

// One Nginx serves the whole suite, created before its first test and deleted after its last.
// Files a test writes below www remain for the following tests, so names should not clash.
class HttpRequestPoolServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_nginx = new qovtest::Nginx(); }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    static qovtest::Nginx* s_nginx;
};
qovtest::Nginx* HttpRequestPoolServerTest::s_nginx = nullptr;

TEST_F(HttpRequestPoolServerTest, uploadsSplitTheProgressWeightByMethod)
{
    for (const char* method : {"PUT", "POST"}) {
        HttpRequestPool pool(2, nullptr, nullptr);
        Counter progress;
        auto r = pool.newHttpRequest(method, URI::fromString(s_nginx->url("/echo-method")), URI(), -1);
        // The weight 1.0 covers the whole exchange, sending the 50000 bytes and receiving the
        // answer. However it is divided for PUT and for POST, the increments must add up to 1.0.
        r->send(std::string(50000, 'u'), "text/plain", &progress, 1.0);
        std::string body;
        pool.push(std::move(r),
                  [&](std::unique_ptr<HttpRequestAsync>&&, const std::string& b, std::exception_ptr) { body = b; });
        pool.flush();
        EXPECT_EQ(body, method);
        // The total is a sum of doubles, so it is compared with a tolerance instead of exactly.
        EXPECT_NEAR(progress.total, 1.0, 1e-9) << method;
    }
}

TEST_F(HttpRequestPoolServerTest, aRejectedTokenIsRenewedOnceThenTheHandlerGetsTheAuthError)
{
    HttpRequestPool pool(2, nullptr, nullptr);
    auto token = std::make_shared<RejectedToken>();
    pool.setCredentials(token);
    auto r = pool.newHttpRequest("POST", URI::fromString(s_nginx->url("/unauthorized")), URI(), -1);
    r->send(std::string("body"), "text/plain", nullptr, 1.0);
    int handled = 0;
    std::exception_ptr error;
    pool.push(std::move(r), [&](std::unique_ptr<HttpRequestAsync>&&, const std::string&, std::exception_ptr e) {
        ++handled;
        error = e;
    });
    pool.flush();
    EXPECT_EQ(handled, 1);
    // One call for the first attempt and one for the renewal after the 401; a third would mean
    // that the request keeps retrying.
    EXPECT_EQ(token->calls, 2);
    // Must be an ASSERT: passing a null exception_ptr to std::rethrow_exception is undefined
    // behavior.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const QOVAuthError& e) {
        EXPECT_EQ(e.realm(), "JWT token invalid");
    }
}

// A HEAD announces the size of the body a GET would get and sends none: an object beyond the
// in-memory body limit is no error.
TEST_F(HttpRequestPoolServerTest, aHeadOfALargeResourceIsNotOverTheBodyLimit)
{
    qovtest::writeFile(s_nginx->www + "/large-head.bin", std::string(HttpRequest::MAX_BODY_SIZE + 1, 'h'));
    HttpRequestPool pool(1, nullptr, nullptr);
    auto r = pool.newHttpRequest("HEAD", URI::fromString(s_nginx->url("/large-head.bin")), URI(), -1);
    r->open(nullptr, 1.0);
    // The start values "not called" and -2 differ from every expected result, so a handler that
    // did not run cannot look like a success.
    std::string error = "not called";
    int64_t length = -2;
    pool.push(std::move(r), [&](std::unique_ptr<HttpRequestAsync>&& req, const std::string&, std::exception_ptr e) {
        error.clear();
        // Caught here so that neither the delivered error nor an exception from contentLength()
        // leaves the handler and passes through the pool.
        try {
            if (e)
                std::rethrow_exception(e);
            length = req->contentLength();
        } catch (const std::exception& x) {
            error = x.what();
        }
    });
    pool.flush();
    EXPECT_EQ(error, "");
    EXPECT_EQ(length, static_cast<int64_t>(HttpRequest::MAX_BODY_SIZE + 1));
}

} // namespace
