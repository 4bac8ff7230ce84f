/*
 * Tests the accessor for local files against real files in a scratch directory, whose times and
 * sizes are set through shell commands. Most tests use a fixture that owns the directory and a
 * factory; the factory's clock is moved by hand, so freshness can run out without waiting. The
 * usual path is open, then get, which does the real opening, then read, skip or seek, and close
 * before hasChanged is asked. Separate groups cover the gzip copy of a script library, tried when
 * the plain file is missing, and the network log, whose entries are compared key by key.
 */
#include "device/resac/ResAcFile.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/NetworkLogCapture.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// Clock values count nanoseconds, but caching times and the durations in the configuration count
// microseconds. Mixing the two constants would be wrong by a factor of 1000.
constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kSecondUs = 1000000;

int64_t nowSeconds()
{
    return svg::UTCClockValue::now().count() / kSecondNs;
}

// Sets the modification time to a whole second, so its fraction is zero and tags can be predicted.
// The assertion leaves only this helper when touch fails; the calling test runs on. The path is
// put between single quotes and must not contain one.
void touchAt(const std::string& path, int64_t epochSeconds)
{
    ASSERT_EQ(shell("touch -d @" + std::to_string(epochSeconds) + " '" + path + "'"), 0);
}

// Builds the tag independently from stat: the modification time in microseconds, then the size,
// each as 16 upper-case hex digits, with quotes around the pair.
std::string expectedTag(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Dividing the nanoseconds by 1000 drops their last three digits, so two times within the same
    // microsecond give the same tag.
    int64_t micros = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    // Two quotes, 32 digits and the final NUL need 35 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "\"%.16lX%.16lX\"", static_cast<unsigned long>(micros),
                  static_cast<unsigned long>(st.st_size));
    return buf;
}

// Reads until the first 0 and lets an exception from read pass to the test. The chunk size is a
// parameter so that tests can place the read boundaries where they want them.
std::string readAll(ResAc& r, size_t chunk)
{
    std::string out;
    std::vector<char> buf(chunk + 1);
    for (size_t n; (n = r.read(buf.data(), chunk, false)) > 0;)
        out.append(buf.data(), n);
    return out;
}

// Gives the raw bytes of a file as the reference for comparisons. A file that cannot be opened
// yields an empty string, just like an empty one.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ResAcFileTest : public testing::Test {
protected:
    ResAcFileTest()
    {
        // This is a static member, so it must be set before the factory is built, and it keeps its
        // value after the fixture is gone.
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
        // Without collection the render log would have nothing for drain to return, and tests that
        // expect an entry would fail.
        factory->setRenderLogCollection(true);
    }

    // Only constructs the accessor; the file is not touched until get. That lets a test set the
    // base URI, document URI or logging first, and lets it name files that do not exist.
    std::unique_ptr<ResAcFile> open(const std::string& path, ResAcConfig cfg = ResAcConfig())
    {
        return std::make_unique<ResAcFile>(factory.get(), URI::fromFileName(path), URI(), -1, cfg);
    }

    std::vector<svg::RenderLogEntry> drain()
    {
        std::vector<svg::RenderLogEntry> v;
        factory->readRenderLog(v);
        return v;
    }

    // Declared before the factory and therefore destroyed after it, so the directory with the
    // factory's temporary folder outlives the factory.
    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
};

} // namespace

// The caching time is a tenth of the file's age, raised to a lower bound and then cut to an upper
// one. An age of 200 s gives 20 s; 50 s gives 5 s, raised to 10; a day gives 8640 s, cut to 30.
// The row for 200 s allows one second more because the clock runs on between touch and get.
TEST_F(ResAcFileTest, cachingTimeIsTenPercentOfTheAgeWithinBounds)
{
    struct {
        int64_t age;       // seconds before now
        int64_t low, high; // expected caching time, µs
    } cases[] = {
        {50, 10 * kSecondUs, 10 * kSecondUs},    // 5 s raised to minDuration
        {200, 20 * kSecondUs, 21 * kSecondUs},   // 10 % of the age
        {86400, 30 * kSecondUs, 30 * kSecondUs}, // lowered to maxDurationFile
        {-3600, 10 * kSecondUs, 10 * kSecondUs}, // modified in the future
    };
    std::string path = dir.write("a.svg", "<svg/>");
    for (const auto& c : cases) {
        touchAt(path, nowSeconds() - c.age);
        auto f = open(path);
        ASSERT_TRUE(f->get(ResAc::GET_DEFAULT));
        EXPECT_GE(f->ownCachingTime(), c.low) << c.age;
        EXPECT_LE(f->ownCachingTime(), c.high) << c.age;
    }
    // With the bounds crossed, the upper one wins. The file still has the future time of the last
    // row, so the tenth is negative, is raised to 60 s and is then cut to 15 s.
    ResAcConfig inverted;
    inverted.minDuration = 60 * kSecondUs;
    inverted.maxDurationFile = 15 * kSecondUs;
    auto f = open(path, inverted);
    f->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(f->ownCachingTime(), 15 * kSecondUs);

    // A factor far out of range saturates instead of overflowing the conversion.
    touchAt(path, nowSeconds() - 100);
    ResAcConfig huge;
    // An age of 100 s is 1e8 µs, and times 1e30 that is far beyond what an int64_t holds. The
    // result must land on the upper bound, and with the negative factor on the lower one.
    huge.LMFactor = 1e30f;
    f = open(path, huge);
    f->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(f->ownCachingTime(), huge.maxDurationFile);
    huge.LMFactor = -1e30f;
    f = open(path, huge);
    f->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(f->ownCachingTime(), huge.minDuration);
}

TEST_F(ResAcFileTest, getReportsLengthTagTypeAndCheckTime)
{
    std::string path = dir.write("doc.svg", "0123456789");
    touchAt(path, 1600000000);
    auto f = open(path);
    // Taken before get, so that the recorded check time can be shown to lie at or after it.
    int64_t before = svg::UTCClockValue::now().count();
    EXPECT_TRUE(f->get(ResAc::GET_DEFAULT));
    EXPECT_EQ(f->length(), 10);
    EXPECT_TRUE(f->isLengthKnown());
    EXPECT_EQ(f->eTag(), expectedTag(path));
    // A literal beside the helper's result, so that both cannot be wrong in the same way:
    // 1600000000 s is 5AF3107A40000 in hex microseconds, and ten bytes are A.
    EXPECT_EQ(f->eTag(), "\"0005AF3107A40000000000000000000A\"");
    EXPECT_EQ(f->getContentType().mimeType(), "image/svg+xml");
    EXPECT_GE(f->lastGetTime().count(), before);
    EXPECT_FALSE(f->hasError());
    EXPECT_EQ(f->filePath(), path);
}

TEST_F(ResAcFileTest, tagChangesExactlyWhenTimeOrSizeChanges)
{
    std::string path = dir.write("t.txt", "aaaa");
    touchAt(path, 1600000000);
    auto f = open(path);
    f->get(ResAc::GET_DEFAULT);
    const std::string first = f->eTag();
    // hasChanged reports nothing while the file is open, so each round must close before it asks.
    f->close();

    // Moves the factory's clock 31 s past the last check, just over the 30 s cap on freshness. The
    // last check time is read at the call, since each get or check can move it.
    auto expire = [&] { factory->setTime(svg::UTCClockValue(f->lastGetTime().count() + 31 * kSecondNs)); };

    // Same size and time, other bytes: not taken to have changed.
    dir.write("t.txt", "bbbb");
    // Writing gave the file a new modification time; setting the old one back leaves the content
    // as the only difference.
    touchAt(path, 1600000000);
    expire();
    EXPECT_FALSE(f->hasChanged(ResAc::GET_DEFAULT, 0));
    f->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(f->eTag(), first);
    f->close();

    // Other time.
    touchAt(path, 1600000001);
    expire();
    EXPECT_TRUE(f->hasChanged(ResAc::GET_DEFAULT, 0));
    EXPECT_EQ(f->eTag(), first); // replaced by the next get only
    f->get(ResAc::GET_DEFAULT);
    EXPECT_NE(f->eTag(), first);
    const std::string second = f->eTag();
    f->close();

    // Same time, other size.
    dir.write("t.txt", "bbbbb");
    // The time equals that of the round before, so only the size, now 5 instead of 4, can change
    // the tag.
    touchAt(path, 1600000001);
    expire();
    EXPECT_TRUE(f->hasChanged(ResAc::GET_DEFAULT, 0));
    f->get(ResAc::GET_DEFAULT);
    EXPECT_NE(f->eTag(), second);
}

TEST_F(ResAcFileTest, hasChangedCostsNothingWhileOpenOrFresh)
{
    std::string path = dir.write("h.txt", "x");
    touchAt(path, 1600000000);
    auto f = open(path);
    f->get(ResAc::GET_DEFAULT);
    // The file really is different from here on. The false answers below therefore come from the
    // open state and from freshness, not from an unchanged file.
    touchAt(path, 1600000500);
    factory->setTime(svg::UTCClockValue(f->lastGetTime().count() + 3600 * kSecondNs));
    EXPECT_FALSE(f->hasChanged(ResAc::GET_DEFAULT, 0)); // open: never reports a change
    f->close();
    // The clock goes back from an hour to one second after the get, within the shortest freshness
    // of 10 s.
    factory->setTime(svg::UTCClockValue(f->lastGetTime().count() + kSecondNs));
    EXPECT_FALSE(f->hasChanged(ResAc::GET_DEFAULT, 0)); // still fresh: no stat
    factory->setTime(svg::UTCClockValue(f->lastGetTime().count() + 31 * kSecondNs));
    EXPECT_TRUE(f->hasChanged(ResAc::GET_DEFAULT, 0));

    // An untouched file moves the last check time to the present.
    f->get(ResAc::GET_DEFAULT);
    f->close();
    int64_t later = f->lastGetTime().count() + 31 * kSecondNs;
    factory->setTime(svg::UTCClockValue(later));
    EXPECT_FALSE(f->hasChanged(ResAc::GET_DEFAULT, 0));
    // A check that finds the file unchanged counts as a new check, so freshness starts again from
    // the factory's present time.
    EXPECT_EQ(f->lastGetTime().count(), later);
    EXPECT_EQ(f->ownCachingTime(), 30 * kSecondUs);
}

TEST_F(ResAcFileTest, missingFileErrorStateAndRenderLog)
{
    std::string path = dir.file("missing.svg");
    auto f = open(path);
    // The render log entry names this document, not the missing file, whose path appears only in
    // the text.
    f->setDocumentURI(URI::fromString("http://h/doc.svg"));
    try {
        f->get(ResAc::GET_DEFAULT);
        FAIL();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::FILE_NOT_FOUND);
        EXPECT_EQ(std::string(e.what()), "File not found : '" + path + "'");
    }
    EXPECT_TRUE(f->hasError());
    auto log = drain();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, svg::RenderLogEntry::TYPE_FILE_ERROR);
    EXPECT_EQ(log[0].uri.toString(), "http://h/doc.svg");
    EXPECT_EQ(log[0].text, "File not found : '" + path + "'");

    // Still missing, old and new error states both true: no change, error caching time.
    ResAcConfig cfg;
    // One hour is far enough ahead for the caching time of the failed get to have run out; a fresh
    // answer would say "no change" without looking at the file.
    factory->setTime(svg::UTCClockValue(svg::UTCClockValue::now().count() + 3600 * kSecondNs));
    EXPECT_FALSE(f->hasChanged(ResAc::GET_DEFAULT, 0));
    EXPECT_EQ(f->ownCachingTime(), cfg.errorDurationFile);

    // After close the old state is "no error": the missing file reports a change.
    f->close();
    factory->setTime(svg::UTCClockValue(f->lastGetTime().count() + 3600 * kSecondNs));
    EXPECT_TRUE(f->hasChanged(ResAc::GET_DEFAULT, 0));

    // The file appears: a change from the error state.
    try {
        // This get is expected to fail and only puts the accessor back into its error state, which
        // close had cleared. The file written next then counts as a change.
        f->get(ResAc::GET_DEFAULT);
    } catch (const QOVError&) {
    }
    dir.write("missing.svg", "<svg/>");
    factory->setTime(svg::UTCClockValue(f->lastGetTime().count() + 3600 * kSecondNs));
    EXPECT_TRUE(f->hasChanged(ResAc::GET_DEFAULT, 0));
    EXPECT_TRUE(f->get(ResAc::GET_DEFAULT));
}

// A name that cannot be a file safely is never opened; its error names the URI it came from, so
// that the author sees which reference it was.
TEST_F(ResAcFileTest, aNameThatCannotBeAFileIsNamedInItsError)
{
    for (const char* uri : {"../up.svg", "a/%2F/b.svg"}) {
        // Built from the URI directly, because open would take the string for a file name and
        // these cases depend on how the URI is turned into one.
        auto f = std::make_unique<ResAcFile>(factory.get(), URI::fromString(uri), URI(), -1, ResAcConfig());
        try {
            f->get(ResAc::GET_DEFAULT);
            // Records the failure without leaving the test, so the second URI is still tried.
            ADD_FAILURE() << uri;
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::FILE_NOT_FOUND) << uri;
            EXPECT_EQ(std::string(e.what()), "File not found : '" + URI::fromString(uri).toUserString() + "'");
            // Two quotes side by side would mean that the message was built from an empty file
            // name.
            EXPECT_EQ(std::string(e.what()).find("''"), std::string::npos) << e.what();
        }
    }
}

// A prepared preview picture beside a medium is looked for and may well be missing: in any folder
// that is no entry of the render log.
TEST_F(ResAcFileTest, aMissingPreparedPreviewIsNotARenderLogEntry)
{
    // One name is relative to the current directory and the other lies in the scratch directory.
    // In both cases get still throws; only the log entry is left out.
    for (const std::string& name : {std::string(".preview.clip.mp4.png"), dir.file(".preview.clip.mp4.png")}) {
        auto f = open(name);
        EXPECT_THROW(f->get(ResAc::GET_DEFAULT), QOVError) << name;
        EXPECT_TRUE(drain().empty()) << name;
    }
}

TEST_F(ResAcFileTest, calendarDefaultFailuresAreNotLogged)
{
    auto f = open(dir.file("calendar_default.svg"));
    // The accessor's own path and this location both end in calendar_default.svg. The failure
    // still throws and sets the error state, so only the logging is held back.
    f->setFileLocation(URI::fromString("file:///x/calendar_default.svg"));
    EXPECT_THROW(f->get(ResAc::GET_DEFAULT), QOVError);
    EXPECT_TRUE(f->hasError());
    EXPECT_TRUE(drain().empty());

    // An ordinary missing file, which would be logged like the one in the test above;
    // setLogErrors(false) alone keeps it out.
    auto quiet = open(dir.file("other.svg"));
    quiet->setLogErrors(false);
    EXPECT_THROW(quiet->get(ResAc::GET_DEFAULT), QOVError);
    EXPECT_TRUE(drain().empty());
}

TEST_F(ResAcFileTest, shortReadStoresNulAndTheNextReadIsZero)
{
    std::string path = dir.write("ten", "0123456789");
    auto f = open(path);
    f->get(ResAc::GET_DEFAULT);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // Ten bytes come for sixteen asked, so the NUL goes to buf[10] and the filler in buf[11]
    // stays.
    EXPECT_EQ(f->read(buf, 16, false), 10u);
    EXPECT_EQ(buf[10], '\0');
    EXPECT_EQ(buf[11], 'x');
    // New filler proves that a read at the end writes nothing at all, not even a NUL at index 0.
    std::memset(buf, 'y', sizeof buf);
    EXPECT_EQ(f->read(buf, 16, false), 0u);
    EXPECT_EQ(buf[0], 'y');
    EXPECT_TRUE(f->eof());
}

TEST_F(ResAcFileTest, lengthFollowsAFileThatShrankOrGrew)
{
    std::string path = dir.write("s", std::string(100, 'a'));
    auto f = open(path);
    f->get(ResAc::GET_DEFAULT);
    // The file shrinks after get has noted 100 bytes. Reading to the real end corrects the length
    // to 40.
    ASSERT_EQ(shell("truncate -s 40 '" + path + "'"), 0);
    EXPECT_EQ(readAll(*f, 64).size(), 40u);
    EXPECT_EQ(f->length(), 40);

    f->get(ResAc::GET_DEFAULT);
    // The temporary stream is closed at the end of this statement, so the appended bytes are in
    // the file before the read. The length noted by get is 40, yet the read goes on to the real
    // end at 100.
    std::ofstream(path, std::ios::app) << std::string(60, 'b');
    char buf[256];
    EXPECT_EQ(f->read(buf, sizeof buf, false), 100u);
    EXPECT_EQ(f->length(), 100);
    EXPECT_TRUE(f->eof());
}

TEST_F(ResAcFileTest, skipAndSeekMoveThePosition)
{
    std::string path = dir.write("p", "0123456789");
    auto f = open(path);
    char c;
    // Reading, skipping and seeking all need a get first and throw without one.
    EXPECT_THROW(f->read(&c, 1, false), QOVError); // not opened
    EXPECT_THROW(f->skip(1), QOVError);
    EXPECT_THROW(f->seek(0, Resource::FROM_START), QOVError);
    f->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(f->skip(3), 3u);
    f->read(&c, 1, false);
    EXPECT_EQ(c, '3');
    // Skipping 3 and reading one byte leaves the position at 4, so 6 of the 10 bytes remain.
    EXPECT_EQ(f->skip(100), 6u); // clipped to what is left
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(f->skip(1), 0u);
    EXPECT_EQ(f->seek(-2, Resource::FROM_END), 8);
    f->read(&c, 1, false);
    EXPECT_EQ(c, '8');
    // The read of '8' moved the position to 9, and 9 - 5 gives 4.
    EXPECT_EQ(f->seek(-5, Resource::FROM_CURRENT), 4);
    EXPECT_EQ(f->seek(1, Resource::FROM_START), 1);
    f->read(&c, 1, false);
    EXPECT_EQ(c, '1');
    f->close();
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(f->position(), 0);
}

namespace {

// Makes text of exactly the given size by overshooting and cutting. The seed is fixed, but the two
// gen() calls in one sum have no set order, so the text can differ between compilers; tests
// compare with the file written from it, not with a literal. The random words and numbers keep the
// compressed form large enough to cut in the middle.
std::string makeText(size_t size)
{
    std::mt19937 gen(7);
    std::string words[] = {"alpha ", "beta ", "gamma\n", "delta ", "function(){} ", "var x = 1;\n"};
    std::string s;
    while (s.size() < size)
        s += words[gen() % 6] + std::to_string(gen() % 1000);
    s.resize(size);
    return s;
}

// Meets the conditions of isScriptLibraryMirror, so an accessor with this base URI gets the retry
// with ".gz" added to its path.
const char* kLibHost = "http://scripts.morvanel.com/qovjslibs/lib/app.js";

} // namespace

TEST_F(ResAcFileTest, gzipMirrorReadsBackWhatZcatGives)
{
    std::string plain = dir.write("src.js", makeText(700000));
    // Only the ".gz" beside this name is created. The plain name stays missing, which is what
    // leads get to the compressed file.
    std::string target = dir.file("app.js");
    ASSERT_EQ(shell("gzip -c '" + plain + "' > '" + target + ".gz' && zcat '" + target + ".gz' > '" +
                    dir.file("zcat.out") + "'"),
              0);
    auto f = open(target);
    // Must come before get, which uses the base URI to decide whether the compressed file may be
    // tried.
    f->setBaseURI(URI::fromString(kLibHost), true);
    ASSERT_TRUE(f->get(ResAc::GET_DEFAULT));
    EXPECT_TRUE(f->isCompressed());
    EXPECT_EQ(f->filePath(), target + ".gz");
    // The unpacked size is not known until the data has been read to its end, so the length is -1
    // here and becomes the number of bytes read later. The tag needs no unpacking and describes
    // the ".gz" file itself.
    EXPECT_EQ(f->length(), -1);
    EXPECT_FALSE(f->isLengthKnown());
    EXPECT_EQ(f->eTag(), expectedTag(target + ".gz"));
    try {
        f->seek(0, Resource::FROM_START);
        FAIL();
    } catch (const QOVError& e) {
        EXPECT_STREQ(e.what(), "The operation cannot be executed in the current state : Cannot seek into zipped file");
    }
    EXPECT_THROW(f->skip(10), QOVError);
    std::string got = readAll(*f, 4093); // odd size: output fills mid-block
    EXPECT_EQ(got, slurp(dir.file("zcat.out")));
    EXPECT_EQ(f->length(), static_cast<int64_t>(got.size()));
    EXPECT_TRUE(f->isLengthKnown());
    EXPECT_EQ(f->skip(10), 0u); // ended: skipping is harmless now
    f->close();
    EXPECT_FALSE(f->isCompressed());
    EXPECT_TRUE(f->get(ResAc::GET_DEFAULT)); // reopens and repeats the mirror test
    EXPECT_EQ(readAll(*f, 65536), got);
}

TEST_F(ResAcFileTest, damagedGzipFailsTheReadAndTruncatedOneEndsEarly)
{
    std::string plain = dir.write("src.js", makeText(200000));
    std::string target = dir.file("app.js");
    // The shell reports the status of head, the last command of the pipe, so gzip being cut off
    // does not count as a failure here.
    ASSERT_EQ(shell("gzip -c '" + plain + "' | head -c 30000 > '" + target + ".gz'"), 0);
    auto f = open(target);
    f->setBaseURI(URI::fromString(kLibHost), true);
    f->get(ResAc::GET_DEFAULT);
    std::string got = readAll(*f, 8192);
    EXPECT_GT(got.size(), 0u);
    // A stream that merely stops ends like a normal file: the bytes unpacked so far are given,
    // they match the start of the original, and their count becomes the length.
    EXPECT_EQ(got, slurp(plain).substr(0, got.size()));
    EXPECT_EQ(f->length(), static_cast<int64_t>(got.size()));

    // The length is spelled out, 4 header bytes and 23 of text, because the header ends in a zero
    // byte at which a C string would stop.
    dir.write("app.js.gz", std::string("\x1f\x8b\x08\x00garbage-garbage-garbage", 27));
    f->get(ResAc::GET_DEFAULT);
    char buf[64];
    // The get before has accepted the file, so the damage shows only when the first read unpacks
    // it, and it leaves the accessor in error.
    EXPECT_THROW(f->read(buf, sizeof buf, false), QOVError);
    EXPECT_TRUE(f->hasError());
}

TEST_F(ResAcFileTest, onlyTrueMirrorUrisGetTheGzipRetry)
{
    // A mirror URI needs http or https on the default port, the library host, and a file below the
    // library folder. The folder alone, a path ending in a slash, another port and the file scheme
    // are all refused.
    struct {
        const char* base;
        bool mirror;
    } cases[] = {
        {"http://scripts.morvanel.com/qovjslibs/a.js", true},
        {"https://scripts.morvanel.com:443/qovjslibs/x/a.js", true},
        {"http://scripts.morvanel.com:8080/qovjslibs/a.js", false},
        {"http://scripts.morvanel.com/qovjslibs", false},
        {"http://scripts.morvanel.com/qovjslibs/a/", false},
        {"http://scripts.morvanel.com/other/a.js", false},
        {"http://elsewhere.example/qovjslibs/a.js", false},
        {"file:///qovjslibs/a.js", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResAcFile::isScriptLibraryMirror(URI::fromString(c.base)), c.mirror) << c.base;

    std::string target = dir.file("only.js");
    ASSERT_EQ(shell("echo hi | gzip -c > '" + target + ".gz'"), 0);
    auto f = open(target);
    // The compressed file does exist here, so the port in the base URI is the only thing that
    // prevents the retry.
    f->setBaseURI(URI::fromString("http://scripts.morvanel.com:8080/qovjslibs/only.js"), true);
    EXPECT_THROW(f->get(ResAc::GET_DEFAULT), QOVError);

    // An effective URI that names no local file never turns into the relative name ".gz".
    std::filesystem::path cwd = std::filesystem::current_path();
    // With no local file name, adding the suffix would give just ".gz", looked up in the current
    // directory. Moving into the scratch directory and placing such a file there makes that
    // mistake visible. The directory belongs to the whole process and is put back at the end.
    std::filesystem::current_path(dir.path());
    dir.write(".gz", "stray");
    ResAcFile remote(nullptr, URI::fromString(kLibHost), URI(), -1, ResAcConfig());
    EXPECT_THROW(remote.get(ResAc::GET_DEFAULT), QOVError);
    EXPECT_FALSE(remote.isCompressed());
    remote.close();
    EXPECT_TRUE(remote.hasChanged(ResAc::GET_DEFAULT, 0));  // missing, not the stray file
    EXPECT_FALSE(remote.isCompressed());
    std::filesystem::current_path(cwd);
}

// With no factory there is neither a clock to set nor a render log. Freshness falls back to the
// system clock, and the failed get must still throw its error.
TEST_F(ResAcFileTest, worksWithoutFactory)
{
    std::string path = dir.write("n.txt", "abc");
    ResAcFile f(nullptr, URI::fromFileName(path), URI(), -1, ResAcConfig());
    EXPECT_TRUE(f.get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(f, 2), "abc");
    f.close();
    EXPECT_FALSE(f.hasChanged(ResAc::GET_DEFAULT, 0)); // fresh by the system clock
    ResAcFile missing(nullptr, URI::fromFileName(dir.file("none")), URI(), -1, ResAcConfig());
    EXPECT_THROW(missing.get(ResAc::GET_DEFAULT), QOVError);
}

namespace {

const URI kInitiator = URI::fromString("http://doc.example/index.svg");

} // namespace

TEST(ResAcFileNetworkLogTest, openingAFileLogsOneEntryWithHeadersAndTheHeadOfATextualFile)
{
    NetworkLogCapture log;
    // Ten bytes over 1 MiB, so the logged body is cut at 1048576 while the content length and the
    // later read still cover all 1048586.
    const std::string big(1048576 + 10, 'b');
    struct {
        const char* name;
        std::string content;
        const char* mime;
        size_t bodyBytes; // of the logged response body
    } cases[] = {
        {"hello.txt", "Hello file", "text/plain", 10},
        {"pixel.png", std::string("\x89PNG\r\n\x1a\n", 8), "image/png", 0},
        {"empty.txt", "", "text/plain", 0},
        {"big.txt", big, "text/plain", 1048576},
    };
    std::vector<std::string> headers;
    for (const auto& c : cases) {
        std::string path = log.dir().write(c.name, c.content);
        ResAcFile f(log.factory(), URI::fromFileName(path), kInitiator, 7, ResAcConfig());
        ASSERT_TRUE(f.get(ResAc::GET_DEFAULT));
        EXPECT_EQ(f.getContentType().mimeType(), c.mime);
        // Collected while the accessor lives, because the tag depends on the time at which this
        // file was written and cannot be put into the table.
        headers.push_back("Content-Type: " + f.getContentType().fullText() +
                          "\r\nContent-Length: " + std::to_string(c.content.size()) + "\r\nETag: " + f.eTag() + "\r\n");
        // Taking the body for the log leaves the file at its start.
        EXPECT_EQ(f.position(), 0);
        EXPECT_EQ(readAll(f, 65536), c.content) << c.name;
    }
    // An accessor without a factory adds nothing.
    ResAcFile orphan(nullptr, URI::fromFileName(log.dir().file("hello.txt")), kInitiator, 7, ResAcConfig());
    ASSERT_TRUE(orphan.get(ResAc::GET_DEFAULT));

    int64_t now = svg::UTCClockValue::now().count() / 1000000;
    const JSON* entries = log.entries();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const JSON& e = *entries->at(i);
        SCOPED_TRACE(c.name);
        // An empty text file has no "responseBody" key, the same as a picture: the key appears
        // only when there is something to put in it.
        EXPECT_EQ(NetworkLogCapture::keys(e), c.bodyBytes
                                                  ? "contentLength,initiator,method,proto,responseBody,responseHeaders,"
                                                    "responseType,status,time,uri"
                                                  : "contentLength,initiator,method,proto,responseHeaders,responseType,"
                                                    "status,time,uri");
        EXPECT_EQ(NetworkLogCapture::text(e, "method"), "GET");
        EXPECT_EQ(NetworkLogCapture::text(e, "proto"), "FILE");
        EXPECT_EQ(NetworkLogCapture::text(e, "uri"), URI::fromFileName(log.dir().file(c.name)).toString());
        EXPECT_EQ(NetworkLogCapture::number(e, "status"), 200);
        EXPECT_EQ(NetworkLogCapture::number(e, "contentLength"), static_cast<double>(c.content.size()));
        EXPECT_EQ(NetworkLogCapture::text(e, "responseHeaders"), headers[i]);
        EXPECT_EQ(NetworkLogCapture::text(e, "responseType"), c.mime);
        EXPECT_EQ(NetworkLogCapture::text(e, "responseBody"), c.content.substr(0, c.bodyBytes));
        EXPECT_EQ(NetworkLogCapture::text(*e.get("initiator"), "uri"), kInitiator.toString());
        EXPECT_EQ(NetworkLogCapture::number(*e.get("initiator"), "lineNo"), 7);
        EXPECT_GT(NetworkLogCapture::number(e, "time"), static_cast<double>(now - 60000));
        EXPECT_LE(NetworkLogCapture::number(e, "time"), static_cast<double>(now));
    }
}

TEST(ResAcFileNetworkLogTest, theMirrorIsLoggedByItsPathWithoutALength)
{
    NetworkLogCapture log;
    std::string target = log.dir().file("app.js");
    ASSERT_EQ(shell("echo 'var a = 1;' | gzip -c > '" + target + ".gz'"), 0);
    ResAcFile f(log.factory(), URI::fromFileName(target), URI(), -1, ResAcConfig());
    f.setBaseURI(URI::fromString(kLibHost), true);
    ASSERT_TRUE(f.get(ResAc::GET_DEFAULT));
    ASSERT_TRUE(f.isCompressed());
    EXPECT_EQ(readAll(f, 100), "var a = 1;\n");

    const JSON* entries = log.entries();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 1u);
    const JSON& e = *entries->at(0);
    // There is no "initiator", as an empty one was passed, and no "contentLength", as the unpacked
    // size is unknown when the entry is made. The body is left out too, although the file is a
    // script.
    EXPECT_EQ(NetworkLogCapture::keys(e), "method,proto,responseHeaders,responseType,status,time,uri");
    // The path of the base URI, not that of the local ".gz" file.
    EXPECT_EQ(NetworkLogCapture::text(e, "uri"), "/qovjslibs/lib/app.js");
    EXPECT_EQ(NetworkLogCapture::text(e, "responseHeaders"),
              "Content-Type: " + f.getContentType().fullText() + "\r\nETag: " + f.eTag() + "\r\n");
}

TEST(ResAcFileNetworkLogTest, aFailedOpenLogsTheStatusOrTheErrorText)
{
    NetworkLogCapture log;
    std::string missing = log.dir().file("missing.svg");
    // The name alone has 304 characters, over the 255 that common Linux file systems allow, so
    // opening fails with a different error than for a missing file.
    std::string tooLong = log.dir().file(std::string(300, 'n') + ".svg");
    std::string longText;
    for (const std::string& path : {missing, tooLong}) {
        ResAcFile f(log.factory(), URI::fromFileName(path), kInitiator, 3, ResAcConfig());
        try {
            f.get(ResAc::GET_DEFAULT);
            FAIL() << path;
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), path == missing ? QOVError::FILE_NOT_FOUND : QOVError::INPUT_TOO_LONG);
            if (path == tooLong)
                longText = e.what();
        }
        EXPECT_TRUE(f.hasError());
    }
    ResAcFile orphan(nullptr, URI::fromFileName(missing), kInitiator, 3, ResAcConfig());
    EXPECT_THROW(orphan.get(ResAc::GET_DEFAULT), QOVError);

    const JSON* entries = log.entries();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 2u);
    const JSON& notFound = *entries->at(0);
    // A missing file is logged as status 404 without an error text. Any other failure, like the
    // second entry, has the text of the exception under "error" and no status.
    EXPECT_EQ(NetworkLogCapture::keys(notFound), "initiator,method,proto,status,time,uri");
    EXPECT_EQ(NetworkLogCapture::text(notFound, "uri"), URI::fromFileName(missing).toString());
    EXPECT_EQ(NetworkLogCapture::text(notFound, "method"), "GET");
    EXPECT_EQ(NetworkLogCapture::text(notFound, "proto"), "FILE");
    EXPECT_EQ(NetworkLogCapture::number(notFound, "status"), 404);
    EXPECT_EQ(NetworkLogCapture::number(*notFound.get("initiator"), "lineNo"), 3);
    const JSON& other = *entries->at(1);
    EXPECT_EQ(NetworkLogCapture::keys(other), "error,initiator,method,proto,time,uri");
    EXPECT_EQ(NetworkLogCapture::text(other, "error"), longText);
}

TEST(ResAcFileNetworkLogTest, aFactoryWithoutTheLogWritesNothing)
{
    // The log is off while the factory exists. Both a successful and a failed open are tried,
    // since each of them would otherwise write an entry.
    NetworkLogCapture log(false);
    std::string path = log.dir().write("n.txt", "abc");
    ResAcFile f(log.factory(), URI::fromFileName(path), kInitiator, 1, ResAcConfig());
    ASSERT_TRUE(f.get(ResAc::GET_DEFAULT));
    EXPECT_EQ(readAll(f, 16), "abc");
    ResAcFile missing(log.factory(), URI::fromFileName(log.dir().file("none")), kInitiator, 1, ResAcConfig());
    EXPECT_THROW(missing.get(ResAc::GET_DEFAULT), QOVError);
    EXPECT_EQ(log.entries(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(log.path()));
}
