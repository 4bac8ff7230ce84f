#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/tests/CacheMetaDataTestLock.h"

#include "device/resac/tests/StoreLogCapture.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
constexpr int64_t MiB = 1048576;

std::shared_ptr<const CacheSettings> settings(int64_t chunkSize, const std::string& base = "/base/")
{
    auto s = std::make_shared<CacheSettings>();
    s->chunkSize = chunkSize;
    s->basePath = base;
    return s;
}
}  // namespace

TEST(CacheMetaDataTest, versionsWrapAfter65536AndAFirstValidatorIsOnlyStored)
{
    CacheMetaData e(URI::fromString("http://h/a"), 65535, settings(8 * MiB));
    CacheMetaDataTestLock g(e);
    e.updateEtagLocked("\"a\"");
    EXPECT_EQ(e.m_uCurrent, 65535u);  // no ETag before: stored, no new version
    e.updateEtagLocked("\"b\"");
    EXPECT_EQ(e.m_uCurrent, 65536u);
    e.updateEtagLocked("\"c\"");
    EXPECT_EQ(e.m_uCurrent, 1u);
    EXPECT_EQ(e.getCurrent().m_strETag, "\"c\"");
    EXPECT_THROW(e.getVersion(7), QOVError);
}

// A replacement dropped while a reader holds it (its download failed; the whole copy before it
// is the entry's again) keeps its number: the next version takes a later one, so the reader
// never finds the next body under the number it opened, nor its bytes counted as its own.
TEST(CacheMetaDataTest, aVersionDroppedUnderItsReaderKeepsItsNumber)
{
    ScratchDir dir;
    CacheMetaData e(URI::fromString("http://h/r"), 0, settings(8 * MiB, dir.path() + "/"));
    unsigned held = 0;
    {
        CacheMetaDataTestLock g(e);
        e.getCurrent().m_strETag = "\"a\"";
        e.getCurrent().setLength(8, false);
        e.getCurrent().m_iDownloaded = 8;
        e.newVersionLocked(0, "\"b\"");
        e.getCurrent().setLength(8, false);
        e.getCurrent().m_iDownloaded = 4; // half of it came
        held = e.m_uCurrent;
    }
    ASSERT_EQ(e.lockVersion(held), held); // a reader of the replacement as it comes
    e.dropFailedData();
    {
        CacheMetaDataTestLock g(e);
        ASSERT_EQ(e.m_uCurrent, 1u);
        e.newVersionLocked(0, "\"c\"");
        e.getCurrent().setLength(8, false);
        e.getCurrent().m_iDownloaded = 8;
        e.getCurrent().m_vChunkSizes = {8}; // the next body, whole
        e.getCurrent().started();
        EXPECT_GT(e.m_uCurrent, held);
        EXPECT_EQ(e.getVersion(held).m_strETag, "\"b\"");
    }
    EXPECT_LE(e.checkData(false, held, 6, true), 0) << "the reader of the dropped version reads the next one's bytes";
    e.releaseVersion(held);
    // Once it is let go and retired, its number is not taken again either: numbers only grow.
    while (std::unique_ptr<CacheVersion> old = e.deleteOldVersion(false))
        old->deleteAllFiles();
    CacheMetaDataTestLock g(e);
    const unsigned last = e.m_uCurrent;
    e.newVersionLocked(0, "\"d\"");
    EXPECT_GT(e.m_uCurrent, last);
}

TEST(CacheMetaDataTest, keyDropsFragmentAndUserAndNamesComeFromTheIdOnly)
{
    EXPECT_EQ(CacheMetaData::computeHash(URI::fromString("http://u:p@h/a?q=1#frag")), "http://h/a?q=1");
    struct Case {
        int64_t id;
        const char* folder;
        const char* file;
    } cases[] = {{42, "/base/42/", "0000000042_0000000001_0000000000"},
                 {64, "/base/00/", "0000000064_0000000001_0000000000"},
                 {0, "/base/00/", "0000000000_0000000001_0000000000"},
                 {-1, "/base/63/", "-000000001_0000000001_0000000000"}};
    for (const Case& c : cases) {
        // A hostile URI cannot steer the path: only the numeric id names files.
        CacheMetaData e(URI::fromString("http://h/../../etc/passwd"), 0, settings(8 * MiB));
        e.m_iId = c.id;
        EXPECT_EQ(e.path(), c.folder);
        EXPECT_EQ(e.filename(0, 0), c.file);
    }
}

TEST(CacheMetaDataTest, chunkBookkeepingOfATwentyMegabyteResource)
{
    CacheVersion v(1, 0, 8 * MiB);
    v.started();
    v.setLength(20 * MiB, true);
    ASSERT_EQ(v.m_uChunkCount, 3u);
    v.m_vChunkSizes = {8 * MiB, 4 * MiB, 4 * MiB};
    v.m_iDownloaded = 16 * MiB;
    v.m_uCurrentChunk = 0;
    EXPECT_TRUE(v.isDataAvailable(16 * MiB + 5, false));   // a 4 MiB last chunk is complete
    EXPECT_TRUE(v.isDataAvailable(8 * MiB + 100, false));
    EXPECT_FALSE(v.isDataAvailable(12 * MiB + 1, false));  // past the 4 MiB of chunk 1
    EXPECT_EQ(v.m_vChunkSizes[1], -1);
    ASSERT_EQ(v.m_qQueue.size(), 1u);
    EXPECT_FALSE(v.isDataAvailable(20 * MiB, false));
    EXPECT_TRUE(v.nextQueuedChunk());
    EXPECT_EQ(v.m_uCurrentChunk, 1u);
    EXPECT_EQ(v.m_vChunkSizes[1], 0);
    EXPECT_FALSE(v.nextQueuedChunk());
}

TEST(CacheMetaDataTest, deleteSomeFilesSparesRecentChunks)
{
    ScratchDir dir;
    CacheVersion v(1, 0, 4);
    v.m_strFolder = dir.path() + "/";
    v.m_strPrefix = "0000000001_0000000001_";
    v.setLength(12, true);
    for (unsigned i = 0; i < 3; ++i) {
        std::ofstream(v.chunkPath(i)) << "abcd";
        v.m_vChunkSizes[i] = 4;
    }
    v.m_iDownloaded = 12;
    v.m_uCurrentChunk = 1;
    v.useChunk(0);
    v.useChunk(1);
    EXPECT_EQ(v.deleteSomeFiles(1), 1);
    EXPECT_FALSE(std::filesystem::exists(v.chunkPath(2)));
    EXPECT_TRUE(std::filesystem::exists(v.chunkPath(0)));
    EXPECT_EQ(v.m_iDownloaded, 8);
}

TEST(CacheMetaDataTest, rebuildFromDiskDropsShortMiddleAndTornLastChunks)
{
    ScratchDir dir;
    CacheVersion v(1, 0, 4);
    v.m_strFolder = dir.path() + "/";
    v.m_strPrefix = "0000000001_0000000001_";
    v.setLength(10, true);  // chunks of 4, 4 and 2
    std::ofstream(v.chunkPath(0)) << "abcd";
    std::ofstream(v.chunkPath(1)) << "ab";  // cut short by a crash
    std::ofstream(v.chunkPath(2)) << "a";   // last chunk, torn
    std::ofstream(v.chunkPath(0) + ".tmp") << "xx";
    v.updateChunk(true);
    EXPECT_EQ(v.m_iDownloaded, 4);
    EXPECT_EQ(v.m_vChunkSizes, (std::vector<int64_t>{4, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(v.chunkPath(1)));
    EXPECT_FALSE(std::filesystem::exists(v.chunkPath(2)));
    v.started();
    EXPECT_FALSE(v.isDataAvailable(8, false));
}

TEST(CacheMetaDataTest, errorCachingTimeDoublesUpToTheCeilingAndASuccessResetsIt)
{
    CacheMetaData e(URI::fromString("http://h/x"), 0, settings(8 * MiB));
    std::vector<int64_t> seen;
    for (int i = 0; i < 7; ++i) {
        e.updateErrorCacheTime(std::make_exception_ptr(QOVError(QOVError::NET_CONNECT)), false);
        seen.push_back(e.m_iCachingTime / 1000000);
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{10, 20, 40, 80, 160, 300, 300}));
    e.updateCacheTime(60000000);
    EXPECT_FALSE(e.m_pError);
    EXPECT_EQ(e.m_iCachingTime, 60000000);
}

// A stored copy its reader cannot use waits the error caching time, served still (no error
// stands), once until the next answer: a reader that fails at every pass does not push the
// check away; an answer sets the caching time again, and the next unusable copy starts over.
TEST(CacheMetaDataTest, anUnusableCopyIsAskedForAgainOnTheErrorSchedule)
{
    CacheMetaData e(URI::fromString("http://h/clip.mp4"), 0, settings(8 * MiB));
    e.updateCacheTime(3600000000LL); // max-age=3600
    e.contentUnusable();
    EXPECT_EQ(e.m_iCachingTime, 10000000);
    EXPECT_FALSE(e.m_pError);
    e.contentUnusable();
    e.contentUnusable();
    EXPECT_EQ(e.m_iCachingTime, 10000000);
    e.updateCacheTime(3600000000LL); // the "304" of the same copy
    EXPECT_EQ(e.m_iCachingTime, 3600000000LL);
    e.contentUnusable();
    EXPECT_EQ(e.m_iCachingTime, 10000000);
    // A download failure after it doubles from there, as failure after failure does.
    e.updateErrorCacheTime(std::make_exception_ptr(QOVError(QOVError::NET_CONNECT)), false);
    EXPECT_EQ(e.m_iCachingTime, 20000000);
}

// A new entry looked at before its first answer (the manager's pass can come between its creation
// and its download): not due, no warning, and no caching time made up that its answer would not
// replace.
TEST(CacheMetaDataTest, aNewEntryBeforeItsFirstAnswerHasNoCachingTimeYet)
{
    StoreLogCapture log(CacheMetaData::ms_pCacheLogger);
    CacheMetaData e(URI::fromString("http://h/new"), 0, settings(8 * MiB));
    const svg::UTCClockValue now = svg::UTCClockValue::now();
    EXPECT_GT(e.checkTime(now).count(), now.count());
    EXPECT_EQ(e.m_iCachingTime, 0);
    EXPECT_EQ(log.at("WARN").size(), 0u) << log.all();
}

TEST(CacheMetaDataTest, checkDataClassifiesWhatIsMissing)
{
    CacheMetaData e(URI::fromString("http://h/x"), 0, settings(4));
    {
        CacheMetaDataTestLock g(e);
        e.setUsePartialLocked(true, true);
        CacheVersion& v = e.getCurrent();
        v.started();
        v.setLength(10, true);
        v.m_vChunkSizes = {4, 0, 2};
        v.m_iDownloaded = 6;
    }
    EXPECT_EQ(e.checkData(false, 1, 1, false), 1);
    EXPECT_EQ(e.checkData(false, 1, 50, false), -2);
    EXPECT_EQ(e.checkData(false, 1, 5, false), -1);
    EXPECT_EQ(e.checkData(false, 1, -1, false), -1);
    e.updateErrorCacheTime(std::make_exception_ptr(QOVError(QOVError::NET_CONNECT)), false);
    EXPECT_EQ(e.checkData(false, 1, 5, false), -4);
}
