/*
 * Tests the factory that turns URIs into accessors, together with the state it shares among them:
 * configuration, virtual hosts, cached redirects, the render log and the temporary folder. The
 * fixture builds a fresh factory over a scratch directory, and most checks open a URI, call get
 * and then read, or compare the exact text of the error thrown. Time for the redirect cache comes
 * from setTime, so expiry is tested by moving that clock forwards and backwards. Two tests use
 * threads to check shared state, and the tests of the default folders use a second process,
 * because part of what they check happens when a process exits.
 */
#include "device/resac/ResourceFactory.h"

#include "device/resac/ResAcFile.h"
#include "device/resac/ResAcNet.h"
#include "device/resac/internal/InitialDir.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/APRPool.h"
#include "utils/AppPaths.h"
#include "utils/QOVError.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kMinuteNs = 60 * kSecondNs;

class ResourceFactoryTest : public testing::Test {
protected:
    ResourceFactoryTest() { make(); }

    // Replaces the factory with one built from cfg. The configuration is taken by value because
    // tempDir is overwritten here: whatever a caller put there is lost. A test that needs another
    // temporary folder has to call setConfig or construct a factory itself.
    void make(ResourceFactoryConfig cfg = ResourceFactoryConfig())
    {
        // The old factory goes first, so that two of them do not work on the same temporary
        // folder. The release file path is a static member shared by all factories, so it is set
        // before the new one is constructed; no test creates the file named here.
        factory.reset();
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        cfg.tempDir = dir.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "9.9");
    }

    ResAcPtr open(const std::string& text, ResourceOptions options = ResourceOptions())
    {
        return factory->newResAc(URI::fromString(text), URI(), -1, options);
    }

    // The QOVError text newResAc throws for `text`.
    std::string openError(const std::string& text, ResourceOptions options = ResourceOptions())
    {
        // Gives the code, a space and the message, for example "49 String not valid", so one
        // comparison checks both. An exception of another type passes through and fails the test.
        try {
            open(text, options);
        } catch (const QOVError& e) {
            return std::to_string(e.code()) + " " + e.what();
        }
        return "no error";
    }

    static std::string readAll(ResAc& r)
    {
        // Reads until a call returns 0. Appending by length keeps NUL bytes. The tests call get on
        // the accessor before they read from it.
        std::string out;
        char buf[256];
        for (size_t n; (n = r.read(buf, sizeof buf, false)) > 0;)
            out.append(buf, n);
        return out;
    }

    // Declared before the factory and therefore destroyed after it: the folder still exists while
    // the factory shuts down.
    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
};

} // namespace

TEST_F(ResourceFactoryTest, routesBySchemeWithExactErrors)
{
    struct {
        const char* uri;
        bool stream;
        int type; // -1: expect the error text
        const char* error;
    } cases[] = {
        {"media/clip.mp4", false, ResAc::TYPE_FILE, ""},
        {"file:///srv/x/a.svg", false, ResAc::TYPE_FILE, ""},
        {"data:,Hello", false, ResAc::TYPE_DATA, ""},
        {"rtsp://cam.example/live", false, ResAc::TYPE_RTSTREAM, ""},
        {"udp://@:1234", false, ResAc::TYPE_RTSTREAM, ""},
        {"http://h.example/live", true, ResAc::TYPE_RTSTREAM, ""},
        {"qov://nowhere/x.svg", false, -1, "49 String not valid : Virtual host not defined: qov://nowhere/"},
        {"project://p1/index.svg", false, -1, "49 String not valid : Virtual host not defined: project://p1/"},
        {"gopher://h.example/x", false, -1, "49 String not valid : Unknown Scheme: gopher (gopher://h.example/x)"},
        {"mailto:a@b", false, -1, "49 String not valid : Unknown Scheme: mailto (mailto:a@b)"},
    };
    for (const auto& c : cases) {
        // The stream option changes the result for http only in the row that sets it: the URI then
        // gives a live stream accessor instead of a network one. The rows with rtsp and udp get
        // there by their scheme alone.
        ResourceOptions o;
        o.stream = c.stream;
        if (c.type < 0) {
            EXPECT_EQ(openError(c.uri, o), c.error) << c.uri;
        } else {
            ResAcPtr r = open(c.uri, o);
            ASSERT_TRUE(r) << c.uri;
            EXPECT_EQ(r->type(), c.type) << c.uri;
            EXPECT_EQ(r->baseURI().toString(), URI::fromString(c.uri).toString());
        }
    }
    EXPECT_EQ(openError(""), "49 String not valid");
}

TEST_F(ResourceFactoryTest, streamSchemesNeedTheStreamingSwitch)
{
    ResourceFactoryConfig cfg;
    cfg.streaming = false;
    make(cfg);
    EXPECT_EQ(openError("rtsp://cam.example/live"),
              "49 String not valid : Unknown Scheme: rtsp (rtsp://cam.example/live)");
    ResourceOptions o;
    o.stream = true;
    // Without streaming an http URI is a plain network resource, never a stream.
    try {
        // Both outcomes are accepted: an accessor that is not a stream, or an error that says "Not
        // Supported". What must not happen is that the option still yields a stream.
        ResAcPtr r = open("http://h.example/live", o);
        EXPECT_NE(r->type(), ResAc::TYPE_RTSTREAM);
    } catch (const QOVError& e) {
        EXPECT_NE(std::string(e.what()).find("Not Supported"), std::string::npos);
    }
}

TEST_F(ResourceFactoryTest, relativeUrisResolveAgainstTheBase)
{
    std::string path = dir.write("srv/media/clip.mp4", "movie");
    ResourceOptions o;
    // The trailing slash matters. Relative URIs replace the part after the last slash, so the base
    // srv/ gives srv/media/clip.mp4, while srv would give media/clip.mp4 beside it.
    o.baseURI = URI::fromFileName(dir.file("srv/"));
    o.documentURI = URI::fromString("http://doc.example/d.svg");
    o.logErrors = false;
    ResAcPtr r = open("media/clip.mp4", o);
    EXPECT_EQ(r->type(), ResAc::TYPE_FILE);
    EXPECT_EQ(r->effectiveURI().getFileName(), path);
    EXPECT_EQ(r->documentURI().toString(), "http://doc.example/d.svg");
    EXPECT_FALSE(r->logErrors());
    r->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(readAll(*r), "movie");

    // With no base in the options the URI is left relative rather than resolved against the
    // document or a folder.
    ResAcPtr rel = open("media/clip.mp4");
    EXPECT_EQ(rel->effectiveURI().toString(), "media/clip.mp4");
}

TEST_F(ResourceFactoryTest, virtualHostReadsTheFolderButKeepsItsOwnBase)
{
    dir.write("content/docs/index.svg", "<svg/>");
    dir.write("content/docs/img.png", "png");
    dir.write("content/other/x.png", "other");
    // The folder is given without a trailing slash, yet paths of the virtual host are joined below
    // it, not beside it.
    factory->addVirtualHost("media", URI::fromFileName(dir.file("content")).toString());
    ResAcPtr doc = open("qov://media/docs/index.svg");
    EXPECT_EQ(doc->type(), ResAc::TYPE_FILE);
    EXPECT_EQ(doc->baseURI().toString(), "qov://media/docs/index.svg");
    doc->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(readAll(*doc), "<svg/>");

    // The child is resolved against the qov URI, not against the file that was read, so its base
    // stays in the virtual host. The parent's base becomes the child's document URI, because the
    // one passed here is empty.
    ResAcPtr img = doc->newChild(URI::fromString("img.png"), URI(), 3, ResourceOptions());
    EXPECT_EQ(img->baseURI().toString(), "qov://media/docs/img.png");
    EXPECT_EQ(img->documentURI().toString(), "qov://media/docs/index.svg");
    img->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(readAll(*img), "png");

    // newChildNonRel takes the base from the options. Resolved against the parent instead, x.png
    // would be looked for in docs/, where it does not exist.
    ResourceOptions o;
    o.baseURI = URI::fromString("qov://media/other/");
    ResAcPtr other = doc->newChildNonRel(URI::fromString("x.png"), URI(), 4, o);
    other->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(readAll(*other), "other");
}

TEST_F(ResourceFactoryTest, virtualHostPathsCannotLeaveTheirFolder)
{
    dir.write("content/ok.txt", "ok");
    dir.write("secret.txt", "secret");
    factory->addVirtualHost("media", URI::fromFileName(dir.file("content")).toString());
    int refused = 0;
    // Escaped dots and slashes are the hard case: they are not path separators while the URI is
    // parsed and become so only when the path is decoded. The last entry hides a NUL, which would
    // cut a C string short after ok.txt.
    for (const char* text : {"qov://media/..%2Fsecret.txt", "qov://media/%2E%2E/secret.txt",
                             "qov://media/a/%2E%2E%2F%2E%2E%2Fsecret.txt", "qov://media/ok.txt%00.png"}) {
        URI uri = URI::fromString(text);
        if (uri.isEmpty())
            continue; // rejected by the parser already
        // Either refused, or the parser already folded the dot segments inside the folder.
        std::string error = openError(text);
        // rfind with position 0 tests for a prefix. The prefix ends in a slash, so a neighbouring
        // folder whose name merely begins with "content" would not pass.
        if (error == "no error")
            EXPECT_EQ(open(text)->effectiveURI().getFileName().rfind(dir.file("content/"), 0), 0u) << text;
        else
            EXPECT_EQ(error, "49 String not valid : Virtual host not defined: qov://media/") << text;
        refused += error != "no error";
    }
    EXPECT_GE(refused, 2); // the encoded slash and the NUL at least
    ResAcPtr ok = open("qov://media/ok.txt");
    ok->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(readAll(*ok), "ok");
}

TEST_F(ResourceFactoryTest, virtualHostDefinitions)
{
    factory->addVirtualHost("media", "file:///srv/media");
    // Only the origin is exchanged; path, query and fragment are carried over unchanged.
    EXPECT_EQ(factory->getRealURI(URI::fromString("qov://media/a/b.svg?q=1#f")).toString(),
              "file:/srv/media/a/b.svg?q=1#f");
    // A second definition for the same name replaces the first one.
    factory->addVirtualHost("media", "file:///srv/second");
    EXPECT_EQ(factory->getRealURI(URI::fromString("qov://media/a")).toString(), "file:/srv/second/a");

    // Origin plus first directory: the directory is replaced.
    factory->addVirtualHost(URI::fromString("http://cdn.example/assets/"), URI::fromString("file:///srv/assets"));
    EXPECT_EQ(factory->getRealURI(URI::fromString("http://cdn.example/assets/img/a.png")).toString(),
              "file:/srv/assets/img/a.png");
    EXPECT_EQ(factory->getRealURI(URI::fromString("http://cdn.example/other/a.png")).toString(),
              "http://cdn.example/other/a.png");

    // Incomplete definitions change nothing.
    factory->addVirtualHost(URI::fromString("file:///x/"), URI::fromString("file:///y/"));
    factory->addVirtualHost(URI::fromString("qov://blank"), URI());
    EXPECT_EQ(factory->getRealURI(URI::fromString("qov://blank/a")).toString(), "qov://blank/a");
    EXPECT_EQ(factory->getRealURI(URI::fromString("data:,x")).getScheme(), "data");
    EXPECT_EQ(factory->getRealURI(URI::fromString("rel/x")).toString(), "rel/x");
}

TEST_F(ResourceFactoryTest, setConfigKeepsEarlierVirtualHosts)
{
    ResourceFactoryConfig a;
    a.virtualHosts["one"] = "file:///srv/one";
    a.tempDir = dir.file("tmp/");
    factory->setConfig(a);
    ResourceFactoryConfig b;
    b.virtualHosts["two"] = "file:///srv/two";
    b.tempDir = dir.file("tmp/");
    // The second configuration does not mention host "one". Hosts are merged into the existing
    // table rather than replacing it, so both must resolve afterwards.
    factory->setConfig(b);
    EXPECT_EQ(factory->getRealURI(URI::fromString("qov://one/x")).toString(), "file:/srv/one/x");
    EXPECT_EQ(factory->getRealURI(URI::fromString("qov://two/x")).toString(), "file:/srv/two/x");
}

// Request threads read the configuration and the virtual hosts while another thread installs
// configurations: each reader sees one configuration whole, and a snapshot taken before a
// change stays as it was (run under the thread sanitizer as well).
TEST_F(ResourceFactoryTest, readersRunWhileTheConfigurationChanges)
{
    // Each configuration has a pair of values that belong together, 11 with 200 letters a and 22
    // with 300 letters b. A reader that sees any other pairing has seen a mix of two
    // configurations.
    ResourceFactoryConfig a, b;
    a.tempDir = b.tempDir = dir.file("tmp/");
    a.credentialsFile = std::string(200, 'a');
    a.lowSpeedTime = 11;
    b.credentialsFile = std::string(300, 'b');
    b.lowSpeedTime = 22;
    factory->setConfig(a);
    // This pointer shares ownership of the configuration, so it stays usable after 200
    // replacements and must still hold the values of a.
    std::shared_ptr<const ResourceFactoryConfig> before = factory->config();
    factory->addVirtualHost("fixed", "file:///srv/fixed");

    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            // Runs until the writer has finished and the readers together have made at least 100
            // reads. Without the second condition, threads that start late could leave without
            // having checked anything.
            while (!done || reads < 100) {
                std::shared_ptr<const ResourceFactoryConfig> c = factory->config();
                bool isA = c->lowSpeedTime == 11 && c->credentialsFile == a.credentialsFile;
                bool isB = c->lowSpeedTime == 22 && c->credentialsFile == b.credentialsFile;
                torn += !(isA || isB);
                // The host was added before the threads started and is not part of a or b, so it
                // must resolve at each moment, also in the middle of a replacement.
                URI real = factory->getRealURI(URI::fromString("qov://fixed/x"));
                torn += real.toString() != "file:/srv/fixed/x";
                ++reads;
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Even passes install b and odd ones a. Only the virtualHosts of the two objects change
        // here; the readers compare other members, so the test adds no data race of its own.
        ResourceFactoryConfig& next = i % 2 ? a : b;
        next.virtualHosts.clear();
        next.virtualHosts["h" + std::to_string(i)] = "file:///srv/h" + std::to_string(i);
        factory->setConfig(next);
    }
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(before->lowSpeedTime, 11);
    EXPECT_EQ(before->credentialsFile, a.credentialsFile);
    // The last pass is i = 199, which is odd, so a is the final configuration. Host h7 came from a
    // much earlier pass and its map entry was cleared since, but the factory still knows it.
    EXPECT_EQ(factory->config()->lowSpeedTime, 11);
    EXPECT_EQ(factory->getRealURI(URI::fromString("qov://h7/x")).toString(), "file:/srv/h7/x");
}

TEST_F(ResourceFactoryTest, fixedFreshnessOverridesTheCachingBounds)
{
    std::string path = dir.write("f.svg", "x");
    ASSERT_EQ(shell("touch -d '2 days ago' '" + path + "'"), 0);
    ResourceOptions o;
    o.freshness = ResourceOptions::FRESHNESS_FIXED;
    ResAcPtr r = open(URI::fromFileName(path).toString(), o);
    r->get(ResAc::GET_DEFAULT);
    // Fixed freshness without a time of its own gives the three day value, whatever the file's age
    // of two days would suggest.
    EXPECT_EQ(r->ownCachingTime(), ResAc::kThreeDaysMicros);
    // The option is in nanoseconds and the caching time in microseconds: 60 * 1000000000 ns become
    // 60000000.
    o.freshnessTime = 60 * kSecondNs;
    r = open(URI::fromFileName(path).toString(), o);
    r->get(ResAc::GET_DEFAULT);
    EXPECT_EQ(r->ownCachingTime(), 60000000);
}

TEST_F(ResourceFactoryTest, contentTypesWithoutOpening)
{
    std::string err;
    URI png = URI::fromString("data:image/png;base64,iVBORw0KGgo=");
    EXPECT_EQ(factory->getContentType(png, URI(), -1, true, &err).mimeType(), "image/png");
    // The scheme decides before the extension does, so .mp4 has no influence here.
    EXPECT_EQ(factory->getContentType(URI::fromString("rtsp://h/x.mp4"), URI(), -1, true, &err).mimeType(),
              "application/x-rtsp");
    EXPECT_EQ(factory->getContentType(URI::fromString("http://h/a.SVG"), URI(), -1, true, &err).mimeType(),
              "image/svg+xml");
    // An extension that tells nothing gives an empty type while the flag is false, and no error
    // text: not knowing is not a failure.
    EXPECT_TRUE(factory->getContentType(URI::fromString("http://h/a.php"), URI(), -1, false, &err).empty());
    EXPECT_TRUE(factory->getContentType(URI(), URI(), -1, true, &err).empty());
    EXPECT_TRUE(err.empty());
    // Asking a server that cannot be reached fills the error text and never throws.
    EXPECT_TRUE(factory->getContentType(URI::fromString("file:///nowhere/README"), URI(), -1, true, &err).empty());
    EXPECT_FALSE(err.empty());
    // The error text is optional; a null pointer must be accepted even when the lookup fails.
    EXPECT_NO_THROW(factory->getContentType(URI::fromString("file:///nowhere/README"), URI(), -1, true, nullptr));

    // The trailing slash is enough to call it a collection. For the file URI the missing file
    // gives false instead of an exception.
    EXPECT_TRUE(factory->isCollection(URI::fromString("http://h/dir/"), URI(), -1));
    EXPECT_FALSE(factory->isCollection(URI::fromString("file:///nowhere/x"), URI(), -1));
}

TEST_F(ResourceFactoryTest, remoteStoreUrisAreChecked)
{
    // A URI must have a host or path that can act as a folder, end in a slash and use a known
    // scheme. The gopher row ends in a slash and so gets as far as the scheme check. The message
    // for the data URI shows its media type and leaves out the content.
    struct {
        const char* uri;
        const char* error;
    } cases[] = {
        {"data:,x", "35 Filename or path is incorrect : URI empty or invalid (data:text/plain;charset=US-ASCII,[...])"},
        {"urn:isbn:1", "35 Filename or path is incorrect : URI empty or invalid (urn:isbn:1)"},
        {"http://h.example/x", "35 Filename or path is incorrect : URI must be a folder (http://h.example/x)"},
        {"gopher://h.example/x/", "35 Filename or path is incorrect : Unknown Scheme: gopher (gopher://h.example/x/ "
                                  "from gopher://h.example/x/)"},
    };
    for (const auto& c : cases) {
        try {
            factory->newResourceManager(URI::fromString(c.uri), URI(), -1);
            ADD_FAILURE() << c.uri;
        } catch (const QOVError& e) {
            EXPECT_EQ(std::to_string(e.code()) + " " + e.what(), c.error);
        }
    }
    try {
        factory->newResourceManager(URI(), URI(), -1);
        ADD_FAILURE();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::FILE_BAD_PATH);
    }
}

TEST_F(ResourceFactoryTest, permanentRedirectsLastAndTemporaryOnesExpire)
{
    factory->setTime(svg::UTCClockValue(1000 * kMinuteNs));
    URI target;
    // Starts as true so that the false expected after the first lookup proves that the lookup
    // wrote it.
    bool toGet = true;
    // The URI is stored with #frag and looked up with #other, so the fragment must not be part of
    // the key. The lifetime of 5 microseconds has no effect on a permanent redirect.
    factory->setCachedRedirect(URI::fromString("http://a.example/x#frag"), URI::fromString("http://b.example/x"), true,
                               false, 5);
    // 1200000000 microseconds are 20 minutes. Stored at minute 1000, the redirect is valid at 1019
    // and expired at exactly 1020.
    factory->setCachedRedirect(URI::fromString("http://a.example/t"), URI::fromString("http://b.example/t"), false,
                               true, 1200000000);
    factory->setTime(svg::UTCClockValue(100000 * kMinuteNs));
    ASSERT_TRUE(factory->getCachedRedirect(URI::fromString("http://a.example/x#other"), target, toGet));
    EXPECT_EQ(target.toString(), "http://b.example/x");
    EXPECT_FALSE(toGet);

    // The clock goes back here. The lookup at minute 100000 asked for another URI, so this entry
    // was left in place although it had long expired by that clock.
    factory->setTime(svg::UTCClockValue(1019 * kMinuteNs));
    ASSERT_TRUE(factory->getCachedRedirect(URI::fromString("http://a.example/t"), target, toGet));
    EXPECT_TRUE(toGet);
    factory->setTime(svg::UTCClockValue(1020 * kMinuteNs));
    EXPECT_FALSE(factory->getCachedRedirect(URI::fromString("http://a.example/t"), target, toGet));
    // Removed by the lookup that found it expired.
    factory->setTime(svg::UTCClockValue(1001 * kMinuteNs));
    // Minute 1001 lies inside the lifetime again, so a miss can only mean that the entry itself is
    // gone.
    EXPECT_FALSE(factory->getCachedRedirect(URI::fromString("http://a.example/t"), target, toGet));
    EXPECT_FALSE(factory->getCachedRedirect(URI::fromString("http://a.example/none"), target, toGet));
}

TEST_F(ResourceFactoryTest, storesCleanUpExpiredRedirectsAtMostEveryTenMinutes)
{
    auto store = [&](const char* from, int64_t atMinute, int64_t micros) {
        factory->setTime(svg::UTCClockValue(atMinute * kMinuteNs));
        factory->setCachedRedirect(URI::fromString(from), URI::fromString("http://t.example/"), false, false, micros);
    };
    // Sets the clock to a minute at which the entry was still valid. A lookup removes what it
    // finds expired, so with a later time a miss would not show whether a store had cleaned up.
    auto present = [&](const char* from, int64_t atMinute) {
        factory->setTime(svg::UTCClockValue(atMinute * kMinuteNs));
        URI t;
        bool g;
        return factory->getCachedRedirect(URI::fromString(from), t, g);
    };
    store("http://a.example/1", 1000, 60000000); // first store only records the clean-up time
    store("http://a.example/2", 1005, 60000000); // within ten minutes: no clean-up
    EXPECT_TRUE(present("http://a.example/1", 1000));
    // Eleven minutes after the recorded time of minute 1000, so this store cleans up. Entry 1
    // expired at minute 1001 and entry 2 at 1006.
    store("http://a.example/3", 1011, 60000000); // cleans up 1 and 2
    EXPECT_FALSE(present("http://a.example/1", 1000));
    EXPECT_FALSE(present("http://a.example/2", 1005));
    EXPECT_TRUE(present("http://a.example/3", 1011));
}

TEST_F(ResourceFactoryTest, theRedirectCacheKeepsTheMostRecentlyUsedUpToItsLimit)
{
    const size_t n = ResourceFactory::kRedirectLimit;
    ASSERT_EQ(n, 1000u);
    auto from = [](size_t i) { return URI::fromString("http://a.example/" + std::to_string(i)); };
    URI target;
    bool toGet;
    // Entry 0 gets a target of its own, so that the check further down shows it survived with its
    // value and was not merely stored again.
    factory->setCachedRedirect(from(0), URI::fromString("http://b.example/0"), true, false, 0);
    for (size_t i = 1; i < n; ++i)
        factory->setCachedRedirect(from(i), URI::fromString("http://b.example/"), true, false, 0);
    ASSERT_TRUE(factory->getCachedRedirect(from(0), target, toGet)); // used: now the most recent
    factory->setCachedRedirect(from(1), URI::fromString("http://b.example/again"), true, false, 0); // stored anew
    // From oldest to newest the order is now 2 to 999, 0, 1. The 500 new entries push out the 500
    // oldest, 2 to 501, which makes 502 (n / 2 + 2) the first old one to remain.
    for (size_t i = n; i < n + n / 2; ++i)
        factory->setCachedRedirect(from(i), URI::fromString("http://b.example/"), true, false, 0);
    // Half a limit more: the least recently used half of the old ones went, the used ones stayed.
    struct Case {
        size_t i;
        bool kept;
    } cases[] = {{0, true}, {1, true}, {2, false}, {n / 2 + 1, false}, {n / 2 + 2, true}, {n + n / 2 - 1, true}};
    for (const Case& c : cases)
        EXPECT_EQ(factory->getCachedRedirect(from(c.i), target, toGet), c.kept) << c.i;
    EXPECT_TRUE(factory->getCachedRedirect(from(0), target, toGet));
    EXPECT_EQ(target.toString(), "http://b.example/0");
    // Many more never grow it past the limit.
    for (size_t i = 0; i < 20 * n; ++i)
        factory->setCachedRedirect(from(100000 + i), URI::fromString("http://b.example/"), true, false, 0);
    size_t kept = 0;
    // Asks for 1000 more keys than were stored. Those miss, and of the 20000 stored ones exactly
    // the limit remains.
    for (size_t i = 0; i < 21 * n; ++i)
        kept += factory->getCachedRedirect(from(100000 + i), target, toGet) ? 1 : 0;
    EXPECT_EQ(kept, n);
}

TEST_F(ResourceFactoryTest, renderLogQueuesOnlyWhileCollectingAndIsBounded)
{
    auto entry = [](int i) {
        return svg::RenderLogEntry(svg::RenderLogEntry::TYPE_NETWORK_ALERT, svg::ClockValue(svg::ticks(0)),
                                   URI::fromString("http://h/" + std::to_string(i)), "e" + std::to_string(i));
    };
    std::vector<svg::RenderLogEntry> out;
    // Collection is off, so this entry is not queued and must not turn up after collection starts
    // either.
    factory->addLog(entry(0));
    factory->readRenderLog(out);
    EXPECT_TRUE(out.empty());

    factory->setRenderLogCollection(true);
    out.push_back(entry(-1));
    // Adds e0 up to e(limit + 4). With five more than fit, e0 to e4 are dropped and e5 becomes the
    // oldest.
    for (int i = 0; i < static_cast<int>(ResourceFactory::kRenderLogLimit) + 5; ++i)
        factory->addLog(entry(i));
    factory->readRenderLog(out);
    ASSERT_EQ(out.size(), ResourceFactory::kRenderLogLimit + 1);
    EXPECT_EQ(out[0].text, "e-1"); // what the vector held stays first
    EXPECT_EQ(out[1].text, "e5");  // the five oldest were dropped
    EXPECT_EQ(out.back().text, "e" + std::to_string(ResourceFactory::kRenderLogLimit + 4));
    size_t before = out.size();
    // Reading empties the queue, so a second read appends nothing.
    factory->readRenderLog(out);
    EXPECT_EQ(out.size(), before);
}

TEST_F(ResourceFactoryTest, renderLogEntriesFromThreadsComeOutOnceInOrder)
{
    factory->setRenderLogCollection(true);
    // All 800 entries have to fit within the render log limit. With a smaller limit the oldest
    // would be dropped and the count below would fail.
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i)
                factory->addLog(svg::RenderLogEntry(t, svg::ClockValue(svg::ticks(0)), URI(), std::to_string(i)));
        });
    for (auto& th : threads)
        th.join();
    std::vector<svg::RenderLogEntry> out;
    factory->readRenderLog(out);
    ASSERT_EQ(out.size(), static_cast<size_t>(kThreads * kEach));
    // Holds the next number expected from each thread. The type of an entry carries the thread's
    // index, so entries of different threads may interleave freely while those of one thread must
    // keep their order without gaps or repeats.
    std::vector<int> next(kThreads, 0);
    for (const auto& e : out) {
        EXPECT_EQ(e.text, std::to_string(next[e.type]));
        ++next[e.type];
    }
}

TEST_F(ResourceFactoryTest, accessorFailuresReachTheRenderLog)
{
    factory->setRenderLogCollection(true);
    ResourceOptions o;
    o.documentURI = URI::fromString("http://doc.example/page.svg");
    // The file does not exist. Opening it succeeds all the same; the failure comes with get, which
    // both throws and logs.
    ResAcPtr r = open(URI::fromFileName(dir.file("gone.png")).toString(), o);
    EXPECT_THROW(r->get(ResAc::GET_DEFAULT), QOVError);
    std::vector<svg::RenderLogEntry> out;
    factory->readRenderLog(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 6);
    // The entry names the document that asked for the resource, not the resource that failed.
    EXPECT_EQ(out[0].uri.toString(), "http://doc.example/page.svg");
    EXPECT_EQ(out[0].docTime.ticks.count(), 0);
}

TEST_F(ResourceFactoryTest, randomNumbersFollowTheGeneratorAndDifferPerFactory)
{
    int32_t r1 = factory->rand();
    int32_t r2 = factory->rand();
    EXPECT_GE(r1, 0);
    // The sequence is a linear congruential generator cut to 31 bits. The multiplication is done
    // unsigned because it is meant to wrap, which would be undefined behaviour for a signed
    // number.
    EXPECT_EQ(r2, static_cast<int32_t>((static_cast<uint32_t>(r1) * 1103515245u + 12345u) & 0x7FFFFFFFu));
    std::set<int32_t> firsts{r1};
    for (int i = 0; i < 3; ++i) {
        make();
        firsts.insert(factory->rand());
    }
    EXPECT_GT(firsts.size(), 1u); // not all seeded alike (once in 2^93)
    // 12345 is what the formula gives for a state of 0, so this value would mean that a factory
    // started from an unset seed.
    EXPECT_EQ(firsts.count(12345), 0u);
}

TEST_F(ResourceFactoryTest, firmwareVersionFromTheReleaseFile)
{
    // The fixture's factory is removed first because the ones made below use the same temporary
    // folder.
    factory.reset();
    ResourceFactoryConfig cfg;
    cfg.tempDir = dir.file("tmp/");
    ResourceFactory::ms_strReleaseFile = std::string(QOV_TEST_DATA) + "/release-firmware";
    EXPECT_EQ(ResourceFactory(&cfg, "v").firmwareVersion(), "4.5.6-789");
    // A release file without enough in it and one that does not exist both give an empty version
    // instead of an error.
    ResourceFactory::ms_strReleaseFile = std::string(QOV_TEST_DATA) + "/release-short";
    EXPECT_EQ(ResourceFactory(&cfg, "v").firmwareVersion(), "");
    ResourceFactory::ms_strReleaseFile = dir.file("absent");
    ResourceFactory f(&cfg, "v");
    EXPECT_EQ(f.firmwareVersion(), "");
    EXPECT_EQ(f.version(), "v");
}

TEST_F(ResourceFactoryTest, temporaryFolderIsEmptiedOfFilesUnlessUnderVarTmp)
{
    std::string tmp = factory->getTempPath();
    EXPECT_EQ(tmp, dir.file("tmp/"));
    dir.write("tmp/old.bin", "x");
    dir.write("tmp/keep/inner.bin", "y");
    // The link points to a folder outside the temporary one. The clean-up must remove the link
    // itself and not follow it, so secret/file stays. Files in subfolders such as keep/ stay as
    // well.
    ASSERT_EQ(shell("ln -s '" + dir.file("secret") + "' '" + dir.file("tmp/link") + "'"), 0);
    dir.write("secret/file", "z");
    // Constructing a factory starts the clean-up in the background. The checks have to wait for
    // it, or they would race with the removal.
    make();
    factory->waitTempDirCleaned();
    EXPECT_FALSE(std::filesystem::exists(dir.file("tmp/old.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("tmp/link")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("tmp/keep/inner.bin")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("secret/file")));

    APRPool pool("test");
    // The pattern has nine characters and the X's are replaced in place, so the length stays 9.
    // The file is created at once, which reserves the name, and the name comes back without its
    // folder. On failure the result is empty.
    std::string name = factory->getTempFilename(tmp, "dl-XXXXXX", pool);
    ASSERT_EQ(name.size(), 9u);
    EXPECT_EQ(name.rfind("dl-", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(tmp + name));
    EXPECT_EQ(factory->getTempFilename("/proc/no/such/dir", "dl-XXXXXX", pool), "");
}

// The removal runs beside the start: what this run writes under a leftover's name (frames and
// downloads are named alike from one run to the next) is its own file and stays.
TEST_F(ResourceFactoryTest, leftoversOfAKilledRunGoButThisRunsFileOfTheSameNameStays)
{
    factory.reset();
    for (int i = 0; i < 200; ++i)
        dir.write("tmp/frame-" + std::to_string(i) + ".png", "old");
    // Older than the start by more than the file system clock's step.
    ASSERT_EQ(shell("touch -d '1 minute ago' '" + dir.file("tmp") + "'/frame-*.png"), 0);
    // From here the removal may run at the same time as the lines below. The result of unlink is
    // ignored because frame-7.png may already be gone by then.
    make();
    ::unlink(dir.file("tmp/frame-7.png").c_str());
    dir.write("tmp/frame-7.png", "new");
    dir.write("tmp/frame-200.png", "new");
    factory->waitTempDirCleaned();
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("tmp")))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"frame-7.png", "frame-200.png"}));
    std::ifstream in(dir.file("tmp/frame-7.png"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "new");
}

TEST_F(ResourceFactoryTest, uncreatableTemporaryFolderFallsBackToVarTmp)
{
    ResourceFactoryConfig cfg;
    // Folders cannot be created below /proc, not even by root, so the fallback is reached whatever
    // user runs the test.
    cfg.tempDir = "/proc/no-such-dir/tmp/";
    factory->setConfig(cfg);
    EXPECT_EQ(factory->getTempPath(), "/var/tmp/resac/");
}

// Run alone by defaultFoldersStayOutOfTheWorkingDirectory, in a fresh process of this binary:
// a default factory in the working directory, then a report of where its folders went.
TEST(ResourceFactoryDefaultsTest, DISABLED_defaultFactoryInAFreshProcess)
{
    // Set by the test that starts this process. A run without it stops here, before a factory is
    // made.
    const char* reportFile = getenv("QOV_DEFAULTS_REPORT");
    ASSERT_NE(reportFile, nullptr);
    ResourceFactory::ms_strReleaseFile = "no-release";
    ResourceFactoryConfig cfg;
    auto f = std::make_unique<ResourceFactory>(&cfg, "9.9");
    std::string temp = f->getTempPath();
    bool cache = f->cacheManager() != nullptr;
    // The jar's database is opened by its first use, not by the construction.
    bool jarAtStart = std::filesystem::is_directory(resac::initialDirectory() + "cookiejar");
    f->cookieJar();
    // The factory is destroyed before the working directory is listed, so that files written
    // during its shutdown would show up too.
    f.reset();
    std::string left;
    for (const auto& e : std::filesystem::directory_iterator("."))
        left += e.path().filename().string() + " ";
    std::string scratch = resac::initialDirectory();
    // The order of these lines is a contract with the getline calls of the other test. Flags are
    // printed as 1 or 0, and an empty directory gives "[]".
    std::ofstream(reportFile) << scratch << "\n"
                              << temp << "\n"
                              << (cache ? "cache" : "no cache") << "\n[" << left << "]\n"
                              << std::filesystem::is_directory(scratch + "cache") << " "
                              << std::filesystem::is_directory(scratch + "cookiejar") << "\n"
                              << jarAtStart << "\n";
}

// Without application paths (the library in a test or a tool), a default configuration puts
// the cache, the cookie store and the temporary files into a scratch folder of the process, not
// into the working directory, and the process removes that folder when it exits.
TEST(ResourceFactoryDefaultsTest, defaultFoldersStayOutOfTheWorkingDirectory)
{
    ASSERT_EQ(qovInitialDir(), "") << "the test needs a process without application paths";
    ScratchDir cwd;
    // The report and its log lie beside the working directory, not in it, since the listing of
    // that directory has to come out empty.
    std::string report = cwd.file("../" + std::filesystem::path(cwd.path()).filename().string() + ".report");
    // Starts this same binary again. The process number is written out because /proc/self would
    // mean the process of the shell by the time the path is resolved.
    std::string cmd = "cd '" + cwd.path() + "' && QOV_DEFAULTS_REPORT='" + report + "' /proc/" +
                      std::to_string(getpid()) +
                      "/exe --gtest_also_run_disabled_tests "
                      "--gtest_filter=ResourceFactoryDefaultsTest.DISABLED_defaultFactoryInAFreshProcess >'" +
                      report + ".log' 2>&1";
    ASSERT_EQ(shell(cmd), 0) << cmd;
    std::ifstream in(report);
    std::string scratch, temp, cache, left, folders, jarAtStart;
    std::getline(in, scratch);
    std::getline(in, temp);
    std::getline(in, cache);
    std::getline(in, left);
    std::getline(in, folders);
    std::getline(in, jarAtStart);
    std::filesystem::remove(report);
    std::filesystem::remove(report + ".log");
    std::string tempRoot = std::filesystem::temp_directory_path().string();
    // A prefix test: the scratch folder must lie below the system's temporary directory.
    EXPECT_EQ(scratch.rfind(tempRoot, 0), 0u) << scratch;
    EXPECT_NE(scratch, cwd.path() + "/");
    EXPECT_EQ(temp, scratch + "tmp/");
    EXPECT_EQ(cache, "cache");
    EXPECT_EQ(left, "[]");
    EXPECT_EQ(folders, "1 1"); // the cache and the cookie store were made, in the scratch folder
    EXPECT_EQ(jarAtStart, "0"); // the cookie store only by the jar's first use
    // The child has exited by now, so the folder it reported must have been removed on its way
    // out.
    EXPECT_FALSE(std::filesystem::exists(scratch));
}

// A forked child that exits leaves its parent's scratch folder alone.
TEST(ResourceFactoryDefaultsTest, anExitingChildKeepsItsParentsScratchFolder)
{
    ASSERT_EQ(qovInitialDir(), "");
    // Asked for before the fork, so that the folder exists and the child inherits the knowledge of
    // it.
    std::string scratch = resac::initialDirectory();
    pid_t pid = fork();
    // std::exit runs the exit handlers, which _exit would skip. The removal of the folder is tied
    // to the exit, so only this call puts it to the test; the child must recognise that the folder
    // is not its own.
    if (pid == 0)
        std::exit(0);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(std::filesystem::is_directory(scratch)) << scratch;
}

TEST_F(ResourceFactoryTest, everyEntryWritesOneContentWarnLine)
{
    LogCapture content("qov.content");
    // The log line shows the URI decoded, with %20 as a space. The tab inside the text is written
    // as it is, so a line can contain more tabs than the two that separate its fields.
    factory->addLog(svg::RenderLogEntry(10, svg::ClockValue(svg::ticks(0)), URI::fromString("http://h.example/a%20b"),
                                        "It\tfailed"));
    std::vector<std::string> lines = content.lines();
    ASSERT_EQ(lines.size(), 1u); // written even while nothing is collected
    EXPECT_EQ(lines[0], "WARN 10\thttp://h.example/a b\tIt\tfailed");
    std::vector<svg::RenderLogEntry> out;
    factory->readRenderLog(out);
    EXPECT_TRUE(out.empty());
}

TEST_F(ResourceFactoryTest, droppedEntriesAreCountedInOneWarning)
{
    LogCapture resource("qov.resource");
    factory->setRenderLogCollection(true);
    for (size_t i = 0; i < ResourceFactory::kRenderLogLimit + 7; ++i)
        factory->addLog(svg::RenderLogEntry(6, svg::ClockValue(svg::ticks(0)), URI(), "x"));
    std::vector<svg::RenderLogEntry> out;
    factory->readRenderLog(out);
    // The second read follows without new drops. The count starts again with each read, so it must
    // not produce another warning.
    factory->readRenderLog(out);
    int warnings = 0;
    for (const std::string& l : resource.lines())
        warnings += l.find("Render log full") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    EXPECT_NE(resource.text().find("WARN Render log full: 7 oldest entries dropped since the last read"),
              std::string::npos);
}

TEST_F(ResourceFactoryTest, calendarDocumentsAreWrappedOnlyWhenAskedFor)
{
    std::string ics = dir.write("events.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    std::string text = URI::fromFileName(ics).toString();
    ResourceOptions doc;
    doc.usage = ResourceOptions::USAGE_DOCUMENT;
    doc.documentURI = URI::fromString("http://doc.example/d.svg");
    // Usage as a document wraps the file accessor in a calendar one. The wrapper owns the file
    // accessor as its inner one and is the accessor that carries the document URI.
    ResAcPtr r = open(text, doc);
    ASSERT_EQ(r->type(), ResAc::TYPE_CALENDAR);
    ASSERT_TRUE(r->inner());
    EXPECT_EQ(r->inner()->type(), ResAc::TYPE_FILE);
    EXPECT_EQ(r->inner()->outer(), r.get());
    EXPECT_EQ(r->documentURI().toString(), "http://doc.example/d.svg");

    EXPECT_EQ(open(text)->type(), ResAc::TYPE_FILE);  // data usage: the calendar text itself
    ResourceFactoryConfig cfg;
    // With the switch off, even a document request gives the plain file accessor.
    cfg.calendar = false;
    make(cfg);
    EXPECT_EQ(open(text, doc)->type(), ResAc::TYPE_FILE);
}

TEST_F(ResourceFactoryTest, httpChildrenAreNetworkAccessors)
{
    ResAcPtr page = open("http://h.example/a/page.html");
    ASSERT_EQ(page->type(), ResAc::TYPE_NET);
    page->setLogErrors(false);
    // The child is resolved against the page's base, giving /a/img.png, and takes over the page's
    // setting for logging errors.
    ResAcNetPtr child = page->newHTTPChild(URI::fromString("img.png"), URI(), 2);
    ASSERT_TRUE(child);
    EXPECT_EQ(ResourceFactory::asNetResAc(page)->baseURI().toString(), "http://h.example/a/page.html");
    ResAcPtr asBase = child;
    EXPECT_EQ(asBase->baseURI().toString(), "http://h.example/a/img.png");
    EXPECT_FALSE(asBase->logErrors());

    ResAcPtr file = open("file:///srv/a/doc.svg");
    EXPECT_THROW(file->newHTTPChild(URI::fromString("img.png"), URI(), 2), QOVError);  // relative, not from http
    EXPECT_THROW(file->newHTTPChild(URI::fromString("ftp://h.example/x"), URI(), 2), QOVError);
    // An absolute https URI works from a file parent, because it is the resolved URI that must be
    // http or https, not that of the parent.
    EXPECT_TRUE(file->newHTTPChild(URI::fromString("https://h.example/x"), URI(), 2));
    // The same rule without a parent: x.png becomes a file URI with the first base and an http one
    // with the second.
    EXPECT_THROW(factory->newHTTPResAc(URI::fromString("x.png"), URI::fromString("file:///srv/"), URI(), 1), QOVError);
    EXPECT_TRUE(factory->newHTTPResAc(URI::fromString("x.png"), URI::fromString("http://h.example/"), URI(), 1));
}
