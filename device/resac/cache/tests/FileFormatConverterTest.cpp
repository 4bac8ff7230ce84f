/*
 * Drives the conversion step of a cache entry with a stub converter, without any download. A
 * fixture writes the entry's data file itself and then records the same number of bytes in the
 * entry's current version, so that file and bookkeeping agree before convert runs. The tests then
 * compare the entry's length and type with the file on disk, once for a conversion that is
 * committed and once for each way it can come to nothing.
 */
#include "device/resac/cache/FileFormatConverter.h"

#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/tests/CacheMetaDataTestLock.h"
#include "device/resac/ContentType.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/URI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Rewrites the file as its first third through the atomic replacement, or refuses.
class ShrinkConverter : public FileFormatConverter {
public:
    bool ok = true;
    bool fail = false;  // write the temporary file, then give up before the commit
    bool convert(ContentType& type, int64_t& size, const std::string& path, const URI&, const APRPool& pool) override
    {
        if (!ok)
            return false;
        AtomicReplaceFile out(path, pool);
        std::ifstream in(path, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the temporary file before commit puts it in place.
        std::ofstream(out.temporaryPath(), std::ios::binary) << all.substr(0, all.size() / 3);
        if (fail)
            return false;
        if (!out.commit())
            return false;
        // Size and type are set only after the commit, so a refusal hands back the caller's values
        // untouched. 3000000 bytes become 1000000.
        size = static_cast<int64_t>(all.size() / 3);
        type = ContentType("image/webp");
        return true;
    }
};

struct Fixture {
    ScratchDir dir;
    // Built from dir.path(), so it must stay declared after dir: members are initialised in
    // declaration order.
    CacheMetaData entry{URI::fromString("http://h/pic.png"), 0, baseSettings(dir.path() + "/")};
    std::string file;
    static std::shared_ptr<const CacheSettings> baseSettings(const std::string& base)
    {
        auto s = std::make_shared<CacheSettings>();
        s->basePath = base;
        return s;
    }
    Fixture(bool chunked, int64_t size)
    {
        entry.m_iId = 5;
        entry.m_bConvert = true;
        entry.m_oContentType = ContentType("image/png");
        std::filesystem::create_directories(entry.path());
        file = entry.path() + entry.filename(0, 0);
        std::ofstream(file, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
        // Held to the end of the constructor, so the changes to the version below all happen under
        // the lock.
        CacheMetaDataTestLock g(entry);
        entry.setUsePartialLocked(false, chunked);
        CacheVersion& v = entry.getCurrent();
        v.started();
        v.setLength(size, chunked);
        v.addDataSize(size);
    }
};

}  // namespace

TEST(FileFormatConverterTest, aSuccessfulConversionReplacesTheFileAndUpdatesSizeAndType)
{
    Fixture f(false, 3000000);
    ShrinkConverter c;
    int64_t before = 0, after = 0;
    EXPECT_FALSE(f.entry.complete(true));
    EXPECT_EQ(f.entry.checkData(false, 1, 0, true), -1);  // not readable before the conversion
    EXPECT_TRUE(f.entry.convert(&c, before, after, f.entry.m_oPool));
    EXPECT_EQ(before, 3000000);
    EXPECT_EQ(after, 1000000);
    EXPECT_EQ(f.entry.length(), 1000000);
    EXPECT_EQ(f.entry.donwloadedSize(), 1000000);
    EXPECT_EQ(f.entry.m_oContentType.mimeType(), "image/webp");
    EXPECT_EQ(std::filesystem::file_size(f.file), 1000000u);
    EXPECT_FALSE(std::filesystem::exists(f.file + ".tmp"));
    EXPECT_TRUE(f.entry.complete(true));
}

TEST(FileFormatConverterTest, refusalsAndSkipsLeaveTheFileButMarkItConverted)
{
    // In order: a chunked entry, no converter, a converter that refuses before writing, and one
    // that writes 1000 of the 3000 bytes to the temporary file but never commits.
    struct Case {
        bool chunked;
        bool withConverter;
        bool ok;
        bool fail;
    } cases[] = {{true, true, true, false}, {false, false, true, false}, {false, true, false, false},
                 {false, true, true, true}};
    for (const Case& k : cases) {
        Fixture f(k.chunked, 3000);
        ShrinkConverter c;
        c.ok = k.ok;
        c.fail = k.fail;
        int64_t before = 0, after = 0;
        EXPECT_FALSE(f.entry.convert(k.withConverter ? &c : nullptr, before, after, f.entry.m_oPool));
        EXPECT_EQ(f.entry.length(), 3000);
        EXPECT_EQ(f.entry.m_oContentType.mimeType(), "image/png");
        EXPECT_EQ(std::filesystem::file_size(f.file), 3000u);
        EXPECT_FALSE(std::filesystem::exists(f.file + ".tmp"));  // rolled back
        // Declared after f, so the lock is released before the entry is destroyed at the end of
        // each round.
        CacheMetaDataTestLock g(f.entry);
        EXPECT_TRUE(f.entry.getCurrent().m_bConverted);
    }
}
