#include "device/resac/s3/S3BucketManager.h"

#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/s3/tests/FakeS3.h"
#include "device/resac/tests/FakeStore.h"
#include "device/resac/tests/StorePaths.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

namespace {

using storetest::rel;

const std::vector<std::string> kEndpointNames{"*.s3.dualstack.eu-west-1.localhost"};

// Runs body inside a private network with the fake endpoint up; skips where that cannot be had.
#define RUN_WITH_FAKE_S3(out, ...)                                                                 \
    qovtest::TestCA ca(kEndpointNames);                                                            \
    std::string out = qovtest::inTrustingNetwork(ca, [&]() -> std::string {                        \
        try {                                                                                      \
            __VA_ARGS__                                                                            \
        } catch (const std::exception& e) {                                                        \
            return std::string("escaped: ") + e.what();                                            \
        }                                                                                          \
    });                                                                                            \
    if (out.rfind(qovtest::kTLSSkip, 0) == 0)                                                      \
        GTEST_SKIP() << out;

// The fake itself: its object store keeps what is put, scripted answers come first and are
// used up, and the log shows what was sent.
TEST(FakeS3Test, scriptedAnswersComeBeforeTheObjectStore)
{
    RUN_WITH_FAKE_S3(out, {
        s3test::FakeS3 s3(ca);
        s3test::Client c;
        auto rq = c.factory->newHttpRequest(URI::Empty, URI::Empty, -1);
        rq->setCredentials(std::make_shared<s3test::TestKeys>());
        std::string got, body;
        URI uri = URI::fromString("https://media.s3.dualstack.eu-west-1.localhost/a/b.txt");
        {
            AutoHttpRequest put(rq, uri, "PUT", URI(), -1);
            got += std::to_string(put->perform(body, std::string("hello"), "text/plain", nullptr, 1.0)) + " ";
            got += put->responseHeader("ETag") + " ";
        }
        s3.answer(s3test::Answer("GET", "/a/b").withStatus(503).withHeader("X-Sum", "{md5}").withBody("busy"));
        for (int i = 0; i < 2; ++i) {
            AutoHttpRequest get(rq, uri, "GET", URI(), -1);
            body.clear();
            got += std::to_string(get->perform(body, nullptr, 1.0)) + ":" + body + " ";
        }
        for (const s3test::Request& q : s3.requests())
            got += q.method + (q.auth ? "+auth" : "") + " " + q.header("content-type") + " " +
                   std::to_string(q.bodyLength) + ";";
        return got;
    })
    EXPECT_EQ(out, "200 \"5d41402abc4b2a76b9719d911017c592\" 503:busy 200:hello "
                   "PUT+auth text/plain 5;GET+auth  0;GET+auth  0;");
}

} // namespace
