// The playlist: the M3U dialect line by line (a table), whole files with every kind of line end,
// the folder form next to a local playlist, WebDAV collections on a loopback Apache, local
// entries refused in a remote playlist, and the play order (repeat, shuffle, positions; a
// shuffle differs between two starts of the process).
#include "device/svglib/media/M3UPlaylist.h"

#include "device/resac/ResAcData.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManager.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/URI.h"
#include "utils/XMLNamespaces.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using svg::M3UPlaylist;


std::vector<std::string> entriesOf(const M3UPlaylist& p)
{
    std::vector<std::string> e;
    p.getEntries(e);
    return e;
}

struct LineCase {
    const char* line;
    bool ok;
    const char* error;
    int repeat;  // -1: unchanged (false)
    int shuffle; // -1: unchanged (false)
    bool entry;  // the line became an entry
};

class M3ULineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(M3ULineTest, eachLineIsAnEntryADirectiveOrAComment)
{
    const LineCase& c = GetParam();
    M3UPlaylist p;
    std::string error;
    EXPECT_EQ(p.parseLine(c.line, error), c.ok) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
    EXPECT_EQ(p.repeat(), c.repeat == 1) << c.line;
    EXPECT_EQ(p.shuffle(), c.shuffle == 1) << c.line;
    EXPECT_EQ(p.size(), c.entry ? 1u : 0u) << c.line;
}

constexpr const char* kRepeatError = "Argument to #REPEAT directive must be ON or OFF";
constexpr const char* kShuffleError = "Argument to #SHUFFLE directive must be ON or OFF";

INSTANTIATE_TEST_SUITE_P(
    Lines, M3ULineTest,
    ::testing::Values(LineCase{"", true, "", -1, -1, false}, LineCase{"a.mp3", true, "", -1, -1, true},
                      LineCase{" spaced name.mp3 ", true, "", -1, -1, true},
                      LineCase{"caf\xc3\xa9.mp3", true, "", -1, -1, true},
                      LineCase{"caf\xe9.mp3", false, "Invalid UTF-8 sequence in file name", -1, -1, false},
                      LineCase{"#EXTM3U", true, "", -1, -1, false},
                      LineCase{"#EXTINF:123,Artist - Title", true, "", -1, -1, false},
                      LineCase{"#REPEAT ON", true, "", 1, -1, false}, LineCase{"#REPEAT\tON", true, "", 1, -1, false},
                      LineCase{"#REPEAT\x01ON", true, "", 1, -1, false},
                      LineCase{"#REPEAT\xa0ON", true, "", 1, -1, false},
                      LineCase{"#REPEAT OFF", true, "", 0, -1, false},
                      LineCase{"#REPEAT on", false, kRepeatError, -1, -1, false},
                      LineCase{"#REPEAT  ON", false, kRepeatError, -1, -1, false},
                      LineCase{"#REPEAT", false, kRepeatError, -1, -1, false},
                      LineCase{"#REPEAT ", false, kRepeatError, -1, -1, false},
                      LineCase{"#REPEAT ONCE", false, kRepeatError, -1, -1, false},
                      LineCase{"#REPEATING", true, "", -1, -1, false}, LineCase{"#SHUFFLE ON", true, "", -1, 1, false},
                      LineCase{"#SHUFFLE maybe", false, kShuffleError, -1, -1, false},
                      LineCase{"#SHUFFLED", true, "", -1, -1, false}));

// A playlist held in memory (a data resource: not a local file).
std::shared_ptr<ResAc> dataPlaylist(const std::string& text)
{
    return std::make_shared<ResAcData>(nullptr,
                                       URI::fromData(std::vector<uint8_t>(text.begin(), text.end()), "audio/x-mpegurl"),
                                       URI(), -1);
}

TEST(M3UPlaylistTest, runsOfCarriageReturnsAndLineFeedsEndLines)
{
    for (const std::string text :
         {"#EXTM3U\r\n#EXTINF:10,One\r\na.mp3\r\n\r\nb.ogg\r\n", "a.mp3\nb.ogg", "\r\r\na.mp3\r\rb.ogg\n\n\n",
          "#EXTM3U\ra.mp3\r\n#REPEAT ON\nb.ogg"}) {
        M3UPlaylist p;
        std::string error;
        ASSERT_TRUE(p.parse(dataPlaylist(text), nullptr, error)) << error;
        EXPECT_EQ(entriesOf(p), (std::vector<std::string>{"a.mp3", "b.ogg"})) << text;
    }
    // A line longer than one read block stays whole.
    const std::string longName = std::string(5000, 'x') + ".mp3";
    M3UPlaylist p;
    std::string error;
    ASSERT_TRUE(p.parse(dataPlaylist("a.mp3\r\n" + longName + "\r\n"), nullptr, error));
    EXPECT_EQ(entriesOf(p), (std::vector<std::string>{"a.mp3", longName}));
}

TEST(M3UPlaylistTest, theFirstBadLineEndsTheParseWithItsErrorAndTheLastDirectiveWins)
{
    M3UPlaylist p;
    std::string error;
    EXPECT_FALSE(p.parse(dataPlaylist("a.mp3\nb\xff.mp3\nc.mp3\n"), nullptr, error));
    EXPECT_EQ(error, "Invalid UTF-8 sequence in file name");
    EXPECT_EQ(entriesOf(p), std::vector<std::string>{"a.mp3"});
    error.clear();
    EXPECT_FALSE(p.parse(dataPlaylist("#REPEAT yes\na.mp3"), nullptr, error));
    EXPECT_EQ(error, kRepeatError);
    M3UPlaylist q;
    ASSERT_TRUE(q.parse(dataPlaylist("#SHUFFLE ON\n#SHUFFLE OFF\n#REPEAT ON\na.mp3"), nullptr, error));
    EXPECT_FALSE(q.shuffle());
    EXPECT_TRUE(q.repeat());
}

// A scratch folder on the local disk with a resource factory over it.
class LocalFolder {
public:
    void write(const std::string& name, const std::string& text = "x")
    {
        std::filesystem::create_directories(std::filesystem::path(files.dir() + "/" + name).parent_path());
        std::ofstream(files.dir() + "/" + name) << text;
    }
    std::shared_ptr<ResAc> open(const std::string& name) { return files.open(URI::fromFileName(files.dir() + "/" + name)); }
    mediatest::ScratchFactory files;
};

TEST(M3UPlaylistTest, aLocalPlaylistNamingOneFolderPlaysItsAudioFiles)
{
    LocalFolder f;
    for (const char* n : {"music/b.ogg", "music/a.mp3", "music/.hidden.mp3", "music/notes.txt", "music/sub/c.mp3"})
        f.write(n);
    f.write("list.m3u", "#EXTM3U\r\nmusic\r\n");
    M3UPlaylist p;
    std::string error;
    ASSERT_TRUE(p.parse(f.open("list.m3u"), f.files.factory.get(), error)) << error;
    EXPECT_EQ(entriesOf(p), (std::vector<std::string>{"music/a.mp3", "music/b.ogg"}));
    // A stream address or a name with a media extension stays one entry; so does a folder that
    // cannot be listed.
    for (const std::string line : {"http://radio.example/stream", "rtsp://cam/1", "song.mp3", "missing"}) {
        f.write("one.m3u", line + "\n");
        ASSERT_TRUE(p.parse(f.open("one.m3u"), f.files.factory.get(), error)) << error;
        EXPECT_EQ(entriesOf(p), std::vector<std::string>{line});
    }
}

TEST(M3UPlaylistTest, aRemotePlaylistMayNameNoLocalFileOrFolder)
{
    qovtest::DavApache server;
    server.put("/list.m3u", "/etc/passwd.mp3\r\nfile:///var/music/a.mp3\r\nFILE:/b.mp3\r\nrel.mp3\r\n"
                            "http://radio.example/c.mp3\r\n");
    server.put("/folder.m3u", "etc\r\n");
    mediatest::ScratchFactory files;
    LogCapture log(svg::loggerName(svg::MEDIA));
    M3UPlaylist p;
    std::string error;
    size_t refused = 0;
    ASSERT_TRUE(p.parse(files.open(URI::fromString(server.url("/list.m3u"))), files.factory.get(), error, &refused))
        << error;
    EXPECT_EQ(entriesOf(p), (std::vector<std::string>{"rel.mp3", "http://radio.example/c.mp3"}));
    EXPECT_EQ(refused, 3u);
    EXPECT_NE(log.text().find("Refusing local playlist entry /etc/passwd.mp3 of the remote playlist"),
              std::string::npos)
        << log.text();
    // A lone folder name in a remote playlist stays an entry: it is not listed on this machine.
    ASSERT_TRUE(p.parse(files.open(URI::fromString(server.url("/folder.m3u"))), files.factory.get(), error));
    EXPECT_EQ(entriesOf(p), std::vector<std::string>{"etc"});
    EXPECT_NE(log.text().find("Refusing the folder etc of the remote playlist"), std::string::npos);
}

TEST(M3UPlaylistTest, aWebDAVCollectionGivesItsAudioMembersInPathOrder)
{
    qovtest::DavApache server;
    std::filesystem::create_directories(server.www + "/music/sub");
    for (const char* n : {"/music/d.wav", "/music/a.mp3", "/music/c.m4a", "/music/b.ogg", "/music/notes.txt",
                          "/music/.hidden.mp3", "/music/sub/e.mp3"})
        server.put(n, "x");
    mediatest::ScratchFactory files;
    std::shared_ptr<ResourceManager> store =
        files.factory->newResourceManager(URI::fromString(server.url("/music/")), URI(), -1);
    ASSERT_TRUE(store);
    M3UPlaylist p;
    std::string error;
    ASSERT_TRUE(p.loadDir(*store, "", error)) << error;
    EXPECT_EQ(entriesOf(p), (std::vector<std::string>{"a.mp3", "b.ogg", "c.m4a", "d.wav"}));
    ASSERT_TRUE(p.loadDir(*store, "music/", error)) << error;
    EXPECT_EQ(entriesOf(p).front(), "music/a.mp3");
    // A folder address that is no folder on the server: the store's error.
    std::shared_ptr<ResourceManager> file =
        files.factory->newResourceManager(URI::fromString(server.url("/music/a.mp3/")), URI(), -1);
    error.clear();
    EXPECT_FALSE(p.loadDir(*file, "", error));
    EXPECT_NE(error.find("404"), std::string::npos) << error;
}

// A store whose listing is given: the listed root itself first.
class ListedStore : public ResourceManager {
public:
    explicit ListedStore(MapSrcProperties listing)
        : ResourceManager(TypeWebDAV, nullptr, URI::fromString("http://store.example/"),
                          URI::fromString("http://store.example/"), URI(), -1),
          m_listing(std::move(listing))
    {
    }

protected:
    ServerCapabilities doGetServerCapabilities() override { return {}; }
    void doPropFind(const URI::Path&, const LstXMLName&, MapSrcProperties& result, Depth, ProgressCallback*,
                    double) override
    {
        result = m_listing;
    }

private:
    MapSrcProperties m_listing;
};

TEST(M3UPlaylistTest, aListingWhoseRootIsNoCollectionIsRefused)
{
    const XMLName type(ResourceManager::ResourceType, XMLNamespaces::WEBDAV);
    const XMLName content(ResourceManager::GetContentType, XMLNamespaces::WEBDAV);
    M3UPlaylist p;
    std::string error;
    ListedStore plain({{URI::Path("a.mp3", false), {{type, {"", 200, false}}}}});
    EXPECT_FALSE(p.loadDir(plain, "", error));
    EXPECT_EQ(error, "Target is not a collection");
    // A root whose type failed (404) is no collection either; members need a type that
    // answered, and the content type decides for names without a known extension.
    ListedStore failed({{URI::Path("", true), {{type, {"<D:collection/>", 404, false}}}}});
    EXPECT_FALSE(p.loadDir(failed, "", error));
    ListedStore mixed({{URI::Path("", true), {{type, {"<D:collection xmlns:D=\"DAV:\"/>", 200, false}}}},
                       {URI::Path("jingle", false), {{type, {"", 200, false}}, {content, {"audio/mpeg", 200, false}}}},
                       {URI::Path("untyped.mp3", false), {{type, {"", 404, false}}}},
                       {URI::Path("video", false), {{type, {"", 200, false}}, {content, {"video/mp4", 200, false}}}}});
    ASSERT_TRUE(p.loadDir(mixed, "", error)) << error;
    EXPECT_EQ(entriesOf(p), std::vector<std::string>{"jingle"});
}

TEST(M3UPlaylistTest, positionsFollowThePlayOrderWithRepeatAndShuffle)
{
    M3UPlaylist p;
    EXPECT_FALSE(p.start());
    EXPECT_EQ(p.current(), "");
    p.setEntries({"a", "b", "c"});
    p.setCurrent(1); // before start: nothing
    EXPECT_EQ(p.position(), -1);
    ASSERT_TRUE(p.start());
    EXPECT_EQ(p.current(), "a");
    p.setCurrent(2);
    EXPECT_EQ(p.current(), "c");
    p.setCurrent(3); // out of range: nothing
    EXPECT_EQ(p.current(), "c");
    EXPECT_FALSE(p.next()); // the end without repeat
    EXPECT_EQ(p.position(), -1);
    EXPECT_EQ(p.current(), "");
    p.setRepeat(true);
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(p.next());
    EXPECT_TRUE(p.next());
    EXPECT_TRUE(p.next()); // wraps
    EXPECT_EQ(p.position(), 0);
    // Shuffle takes effect at the wrap: each pass is a permutation of every entry.
    std::vector<std::string> many;
    for (int i = 0; i < 10; ++i)
        many.push_back(std::to_string(i));
    p.setEntries(many);
    p.setShuffle(true);
    ASSERT_TRUE(p.start());
    for (int pass = 0; pass < 3; ++pass) {
        std::set<std::string> seen;
        for (int i = 0; i < 10; ++i) {
            seen.insert(p.current());
            EXPECT_TRUE(p.next());
        }
        EXPECT_EQ(seen.size(), 10u);
        EXPECT_EQ(p.position(), 0);
    }
}

// The play order of ten shuffled entries, printed by a child run of this binary.
TEST(M3UPlaylistTest, printsAShuffledOrderForTheParent)
{
    if (!std::getenv("QOV_M3U_PRINT_ORDER"))
        GTEST_SKIP() << "run by shuffleDiffersBetweenTwoStartsOfTheProcess";
    M3UPlaylist p;
    p.setEntries({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    p.setShuffle(true);
    ASSERT_TRUE(p.start());
    std::string order;
    for (int32_t i : p.playOrder())
        order += std::to_string(i);
    std::printf("ORDER=%s\n", order.c_str());
}

std::string childOrder()
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    FILE* out = popen(("QOV_M3U_PRINT_ORDER=1 '" + self +
                       "' --gtest_filter=M3UPlaylistTest.printsAShuffledOrderForTheParent 2>/dev/null")
                          .c_str(),
                      "r");
    std::string text;
    if (out) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0)
            text.append(buffer, n);
        pclose(out);
    }
    const size_t at = text.find("ORDER=");
    return at == std::string::npos ? std::string() : text.substr(at + 6, 10);
}

TEST(M3UPlaylistTest, shuffleDiffersBetweenTwoStartsOfTheProcess)
{
    const std::string first = childOrder(), second = childOrder();
    ASSERT_EQ(first.size(), 10u);
    ASSERT_EQ(second.size(), 10u);
    std::string sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "0123456789");
    EXPECT_NE(first, second); // equal by chance once in 3,628,800 runs
}

} // namespace
