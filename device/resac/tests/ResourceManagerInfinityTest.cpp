#include "device/resac/ResourceManager.h"

#include "device/resac/tests/FakeStore.h"
#include "utils/QOVError.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int calls = 0;
    ResourceManager::MapSrcProperties map;
    int code = -1; // -1: no error
};

ResourceManager::PropFindCallback recordInto(Outcome& o)
{
    return [&o](ResourceManager::MapSrcProperties&& m, std::exception_ptr e) {
        ++o.calls;
        o.map = std::move(m);
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const QOVError& q) {
                o.code = q.code();
            }
        }
    };
}


} // namespace

class ResourceManagerInfinityTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite()
    {
        XMLUtils::init();
        ResourceManager::init();
    }

    // Runs the listing synchronously or asynchronously as the parameter says.
    Outcome list(FakeStore& s, ProgressCallback* p, double weight)
    {
        Outcome o;
        if (GetParam()) {
            s.propFindAsync(recordInto(o), URI::Path::Root, {}, ResourceManager::DepthInfinity, p, weight);
        } else {
            o.calls = 1;
            try {
                s.propFind(URI::Path::Root, {}, o.map, ResourceManager::DepthInfinity, p, 0, weight);
            } catch (const QOVError& e) {
                o.code = e.code();
            }
        }
        return o;
    }
};

TEST_P(ResourceManagerInfinityTest, spreadsTheWeightOverTheCollectionsInPathOrder)
{
    FakeStore s;
    for (const char* p : {"/", "a/", "b/", "c/", "c.txt"})
        s.add(p);
    Outcome o = list(s, nullptr, 2.0);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.code, -1);
    ASSERT_EQ(s.listings.size(), 4u);
    const double expected[] = {0.25, 0.15, 0.1, 1.0 / 14};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(s.listings[i].weight, 2.0 * expected[i], 1e-12) << i;
        EXPECT_EQ(s.listings[i].depth, ResourceManager::Depth1);
    }
    EXPECT_EQ(s.listings[1].path, "a/");
    EXPECT_EQ(s.listings[3].path, "c/");
    EXPECT_EQ(o.map.size(), 5u);
}

TEST_P(ResourceManagerInfinityTest, listsNestedCollectionsOnceEach)
{
    FakeStore s;
    for (const char* p : {"./", "a/", "a/x/", "a/x/y/", "a/x/y/deep.txt", "a/x/f", "b/", "b/g"})
        s.add(p);
    Outcome o = list(s, nullptr, 1.0);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(pathsOf(o.map), (std::vector<std::string>{"./", "a/", "a/x/", "a/x/f", "a/x/y/", "a/x/y/deep.txt", "b/",
                                                     "b/g"}));
    std::vector<std::string> listed;
    for (const auto& l : s.listings)
        listed.push_back(l.path);
    std::sort(listed.begin() + 1, listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"./", "a/", "a/x/", "a/x/y/", "b/"}));
    double total = 0;
    for (const auto& l : s.listings)
        total += l.weight;
    EXPECT_LT(total, 1.0);
}

TEST_P(ResourceManagerInfinityTest, theListenerCancelsTheWalk)
{
    FakeStore s;
    for (const char* p : {"/", "a/", "b/", "c/"})
        s.add(p);
    RecordingProgress p;
    p.cancelAt = 2;
    Outcome o = list(s, &p, 1.0);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.code, QOVError::CANCELED);
    EXPECT_EQ(s.listings.size(), 2u); // the folder and "a/"
}

TEST_P(ResourceManagerInfinityTest, aFailedSubListingEndsTheWalkWithItsError)
{
    FakeStore s;
    for (const char* p : {"/", "a/", "b/", "c/"})
        s.add(p);
    s.failOn = "b/";
    Outcome o = list(s, nullptr, 1.0);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.code, QOVError::NET_CONNECT);
    EXPECT_EQ(s.listings.size(), 3u); // nothing launched after the failure
}

TEST_P(ResourceManagerInfinityTest, anEmptyFirstListingStopsThere)
{
    FakeStore s;
    Outcome o = list(s, nullptr, 1.0);
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.map.empty());
    // Synchronously the public listing reports it; asynchronously the map is just empty.
    EXPECT_EQ(o.code, GetParam() ? -1 : QOVError::SYS_NOT_SUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, ResourceManagerInfinityTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "async" : "sync"; });
