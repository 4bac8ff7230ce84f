// The S3 store's large transfers against the Swift peer (SwiftPeer.h, SwiftCases.h): one PUT of
// 16 MiB, 40 MiB in three parts, and multipart uploads left incomplete (by boto3, or by the store's
// own cancelled upload) resumed after a check. Some hundred MiB go through the peer, hence the "slow" label; 16 MiB + 1
// in two parts is in the default run (S3BucketManagerSwiftTest.cpp).
#include "device/resac/s3/tests/SwiftCases.h"

#include "device/resac/http/ProgressCallback.h"

#include <set>

using namespace s3test;
using storetest::rel;

namespace {

void uploads(Env& env, Checks& c)
{
    uploadOf(env, c, "exact.bin", 16 * kMiB, 0, false);
    uploadOf(env, c, "forty.bin", 40 * kMiB, 3, false);
    uploadOf(env, c, "forty-async.bin", 40 * kMiB, 3, true);
}

// boto3 starts an upload of 40 MiB and stores parts 1 and 2 (part 2 with `part2Seed`); the
// store's check finds it and its upload sends what is missing.
void resumeAfterCheck(Env& outer, Checks& c, const std::string& key, int part2Seed, bool async,
                      const std::vector<int>& expectParts)
{
    Env env(outer.swift, outer.files()); // a network log of its own
    std::string id = env.swift.s3("initiate resume " + key);
    env.swift.s3("upload-part resume " + key + " " + id + " 1 16777216 11 0\n" + "upload-part resume " + key + " " +
                 id + " 2 16777216 " + std::to_string(part2Seed) + " 16777216");
    auto store = env.store("s3://resume/");
    std::string what = key + (async ? " (asynchronous)" : "");
    c.eq(errorOf([&] { store->checkForIncompleteUploads(); }), "", what + " check");
    auto* s3 = dynamic_cast<S3BucketManager*>(store.get());
    auto kept = s3->resumableUploads().find(rel(key));
    c.that(kept != s3->resumableUploads().end() && kept->second == id, what + " remembered for resuming");
    URI src = env.source(40 * kMiB, 11);
    c.eq(put(*store, key, src, async), "", what + " upload");
    std::vector<std::string> sent = env.requests(key);
    c.eq(Env::count(sent, "?uploads"), 0, what + ": no new upload");
    c.eq(Env::count(sent, "PUT "), static_cast<int64_t>(expectParts.size()), what + " parts sent");
    for (int n : expectParts)
        c.eq(Env::count(sent, "partNumber=" + std::to_string(n) + "&"), 1, what + " part " + std::to_string(n));
    c.eq(env.swift.s3("verify resume " + key + " 41943040 11"), "same", what + " content");
    c.that(env.swift.s3("uploads resume").find(key) == std::string::npos, what + " no longer incomplete");
    c.that(s3->resumableUploads().count(rel(key)) == 0, what + " forgotten after completing");
}

void resumes(Env& env, Checks& c)
{
    resumeAfterCheck(env, c, "good.bin", 11, false, {3});
    resumeAfterCheck(env, c, "good-async.bin", 11, true, {3});
    // A stored part whose bytes differ from the source is sent again.
    resumeAfterCheck(env, c, "bad.bin", 99, false, {2, 3});
    resumeAfterCheck(env, c, "bad-async.bin", 99, true, {2, 3});
}

// Cancels the one progress report that first passes half of the upload.
class CancelHalfway : public ProgressCallback {
public:
    bool updateProgress(double) override { return true; }
    bool addProgress(double step) override
    {
        total += step;
        if (cancelled || total < 0.5)
            return true;
        cancelled = true;
        return false;
    }
    double total = 0;
    bool cancelled = false;
};

// The store's own asynchronous upload of 40 MiB is cancelled halfway: one part fails, the others
// stay stored and the upload stays on the service. A later store's check finds it, and its upload
// sends what the service does not hold: every missing part (asynchronous form, which checks each
// stored part), or everything from the first missing part on (blocking form).
void interruptedThenResumed(Env& outer, Checks& c, const std::string& key, bool asyncResume)
{
    URI src = outer.source(40 * kMiB, 11);
    {
        Env env(outer.swift, outer.files());
        auto store = env.store("s3://resume/");
        CancelHalfway cancel;
        std::string error = put(*store, key, src, true, &cancel);
        c.that(error.rfind("51 ", 0) == 0, key + " cancelled: " + error);
    }
    std::string id;
    std::istringstream uploads(outer.swift.s3("uploads resume"));
    for (std::string k, i; uploads >> k >> i;)
        if (k == key)
            id = i;
    c.that(!id.empty(), key + " left on the service");
    std::set<int> stored;
    std::istringstream parts(outer.swift.s3("parts resume " + key + " " + id));
    for (int n; parts >> n;)
        stored.insert(n);
    std::vector<int> expect;
    for (int n = 1; n <= 3; ++n)
        if (!stored.count(n) || (!asyncResume && !expect.empty()))
            expect.push_back(n);

    Env env(outer.swift, outer.files());
    auto store = env.store("s3://resume/");
    store->checkForIncompleteUploads();
    c.eq(put(*store, key, src, asyncResume), "", key + " resumed upload");
    std::vector<std::string> sent = env.requests(key);
    std::string what = key + " with " + std::to_string(stored.size()) + " parts stored";
    c.eq(Env::count(sent, "?uploads"), 0, what + ": no new upload");
    c.eq(Env::count(sent, "PUT "), static_cast<int64_t>(expect.size()), what + ": parts sent");
    for (int n : expect)
        c.eq(Env::count(sent, "partNumber=" + std::to_string(n) + "&"), 1, what + ": part " + std::to_string(n));
    c.eq(outer.swift.s3("verify resume " + key + " 41943040 11"), "same", key + " content");
}

} // namespace

TEST(S3BucketManagerSwiftSlowTest, largeUploadsAndResumes)
{
    runCases("mb media\nmb resume",
             {{"uploads: one PUT, parts", uploads},
              {"resume after a check", resumes},
              {"interrupted by the store, resumed asynchronously",
               [](Env& env, Checks& c) { interruptedThenResumed(env, c, "cut-async.bin", true); }},
              {"interrupted by the store, resumed blocking",
               [](Env& env, Checks& c) { interruptedThenResumed(env, c, "cut-blocking.bin", false); }}});
}
