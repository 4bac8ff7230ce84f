// The WebDAV store's own rules (headers, rebasing, refusals before sending) and its run against
// nginx with the dav-ext module, whose answers differ from Apache's.
#include "device/resac/webdav/WebDAVManager.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "device/resac/webdav/tests/WebDAVPeers.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

using davtest::codeOf;

namespace {



} // namespace

// Each test gets its own factory with a fresh scratch folder. The factory's constructor also runs
// the XML and resource manager initialisation, so these tests need no setup of their own.
class WebDAVManagerTest : public ::testing::Test {
protected:
    davtest::Factory f;
};

TEST_F(WebDAVManagerTest, customHeadersAreOneEntryPerNameIgnoringCase)
{
    auto s = f.store("http://127.0.0.1:9/dav/");
    // Both spellings are one key. The second call replaces the value but leaves the key as first
    // written, so the result is x-test with value 2.
    s->addCustomHeader(to_ci("x-test"), "1");
    s->addCustomHeader(to_ci("X-Test"), "2");
    ASSERT_EQ(s->customHeaders().size(), 1u);
    EXPECT_EQ(std::string(s->customHeaders().begin()->first.c_str()), "x-test");
    EXPECT_EQ(s->customHeaders().begin()->second, "2");
    s->setCustomHeaders({});
    EXPECT_TRUE(s->customHeaders().empty());
}

// The base moves only if the reached URL still ends in the store path that was asked for. In the
// first row, cutting a/b off the reached URL leaves /new/root/ on the new host. In the second row
// x/b does not match, and in the fourth only b is left, so both keep the old base.
TEST_F(WebDAVManagerTest, redirectRebasingNeedsThePathAtTheEnd)
{
    struct {
        const char* reached;
        const char* requested;
        const char* base;
    } cases[] = {
        {"http://other.example/new/root/a/b", "http://h.example/dav/a/b", "http://other.example/new/root/"},
        {"http://other.example/new/root/x/b", "http://h.example/dav/a/b", "http://h.example/dav/"},
        {"http://h.example/dav/a/b", "http://h.example/dav/a/b", "http://h.example/dav/"},
        {"http://h.example/b", "http://h.example/dav/a/b", "http://h.example/dav/"},
    };
    for (const auto& c : cases) {
        // A new store for each row, because a successful rebase changes the store's base and would
        // carry over into the next row.
        auto s = f.store("http://h.example/dav/");
        s->checkRedirected(URI::fromString(c.reached), URI::fromString(c.requested), storePath("a/b"));
        EXPECT_EQ(s->getBaseURI().toString(), c.base) << c.reached;
    }
}

TEST_F(WebDAVManagerTest, refusalsComeBeforeAnythingIsSent)
{
    auto s = f.store("http://127.0.0.1:9/dav/");
    ResourceManager::MapSrcProperties m;
    // Infinity goes through depth-1 listings; asked of the store itself it is refused.
    int called = 0;
    // Here -1 means that no QOVError was thrown: the call itself returns normally and the failure
    // goes to the handler.
    EXPECT_EQ(codeOf([&] {
                  s->propFindAsync([&](ResourceManager::MapSrcProperties&&, std::exception_ptr) { ++called; },
                                   URI::Path::Root, {}, ResourceManager::DepthInfinity, nullptr, 1.0);
              }),
              -1);
    // The handler writes to a local by reference, so the request must be finished before the count
    // is read and before the test returns.
    s->asyncFlush();
    EXPECT_EQ(called, 1); // the connection failure of the first depth-1 listing
    LstXMLName many;
    // 27 different namespaces are one more than the 26 prefixes a request can have. The port is
    // closed, so getting INPUT_TOO_LONG and not a connection error shows that the body is built
    // before anything is sent.
    for (int i = 0; i < 27; ++i)
        many.push_back(XMLName(Quark("p"), Quark("urn:n" + std::to_string(i))));
    EXPECT_EQ(codeOf([&] { s->propFind(URI::Path::Root, many, m, ResourceManager::Depth0, nullptr, 0, 1); }),
              QOVError::INPUT_TOO_LONG);
    // An empty property update sends nothing, so the closed port never shows.
    EXPECT_NO_THROW(s->propPatch(storePath("f"), {}));
    // There is no flush here, so the handler has to run within the call itself. A success adds 1
    // and an error 100, hence 1 means exactly one call without an error.
    int patched = 0;
    s->propPatchAsync([&](std::exception_ptr e) { patched += e ? 100 : 1; }, storePath("f"), {});
    EXPECT_EQ(patched, 1);
    // Port 9 is closed: OPTIONS fails as a transport error, empty capabilities to the handler.
    EXPECT_NE(codeOf([&] { s->getServerCapabilities(); }), -1);
    // -1 would mean that the handler never ran, and 99 that it ran without an error. Only an error
    // together with empty capabilities gives 0.
    int caps = -1;
    s->getServerCapabilitiesAsync([&](ResourceManager::ServerCapabilities c, std::exception_ptr e) {
        caps = e ? c.toByte() : 99;
    });
    s->asyncFlush();
    EXPECT_EQ(caps, 0);
}

// One nginx serves the whole suite, so files made by one test are still there for the next. The
// tests therefore keep to different names below its root; only the factory is new for each test.
class WebDAVManagerNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_nginx = new qovtest::DavNginx(); }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    static qovtest::DavNginx* s_nginx;
    davtest::Factory f;
};

qovtest::DavNginx* WebDAVManagerNginxTest::s_nginx = nullptr;

TEST_F(WebDAVManagerNginxTest, listsItsShapeOfMultistatus)
{
    mkdir((s_nginx->www + "/l").c_str(), 0777);
    mkdir((s_nginx->www + "/l/sub").c_str(), 0777);
    qovtest::writeFile(s_nginx->www + "/l/a b.txt", "12345");
    auto s = f.store(s_nginx->url("/l/"));
    ResourceManager::MapSrcProperties m;
    s->propFind(URI::Path::Root, {}, m, ResourceManager::Depth1, nullptr, 0, 1);
    // The listed folder itself appears as ./ and a subfolder carries a trailing slash. Keys are
    // decoded paths, so the file is found with a plain space and not with %20.
    EXPECT_EQ(pathsOf(m), (std::vector<std::string>{"./", "a b.txt", "sub/"}));
    EXPECT_EQ(m.at(URI::Path("a b.txt", false))
                  .at(XMLName(ResourceManager::GetContentLength, XMLNamespaces::WEBDAV))
                  .value,
              "5");
    // The address has no trailing slash, so its form alone does not say that it is a folder.
    EXPECT_TRUE(f.factory->isCollection(URI::fromString(s_nginx->url("/l/sub")), URI(), -1));
    EXPECT_FALSE(f.factory->isCollection(URI::fromString(s_nginx->url("/l/a%20b.txt")), URI(), -1));
}

TEST_F(WebDAVManagerNginxTest, itsRefusalOfPropertyUpdatesReachesTheCaller)
{
    qovtest::writeFile(s_nginx->www + "/p.txt", "x");
    auto s = f.store(s_nginx->url("/"));
    ResourceManager::MapNameProperty set;
    set[XMLName(ResourceManager::ETag, XMLNamespaces::MORVANEL)] = {"\"e\"", 200, false};
    std::string text = davtest::textOf([&] { s->propPatch(storePath("p.txt"), set); });
    // The message must carry both the method and the HTTP status, since that is what tells the
    // caller which step the server refused.
    EXPECT_NE(text.find("PROPPATCH"), std::string::npos) << text;
    EXPECT_NE(text.find("405"), std::string::npos) << text;
    // So a checksummed upload fails after its content arrived.
    std::string src = URI::fromFileName(f.dir.write("src", "content")).toString();
    EXPECT_NE(codeOf([&] { s->putResource(storePath("up.txt"), URI::fromString(src), true, true, nullptr, 0, 1); }), -1);
    EXPECT_EQ(qovtest::fileText(s_nginx->www + "/up.txt"), "content");
    std::exception_ptr err;
    // The asynchronous form does not throw the refusal but hands it to the handler, and err may be
    // read only after the flush.
    s->propPatchAsync([&](std::exception_ptr e) { err = e; }, storePath("p.txt"), set);
    s->asyncFlush();
    EXPECT_TRUE(err);
}

TEST_F(WebDAVManagerNginxTest, failuresLogNoPasswordOfTheStoreAddress)
{
    StoreLogCapture log(qovlog::getLogger(qovlog::TOP_LOGGER_NAME));
    const std::string marker = "pw-MARKER-3k9";
    // A missing folder (HTTP error) and a closed port (transport error), both with user information.
    for (std::string url : {s_nginx->url("/missing/"), std::string("http://127.0.0.1:9/dav/")}) {
        // The user information belongs right behind the two slashes, before the host. The loop
        // variable is a copy because the elements of the list cannot be changed.
        url.insert(url.find("//") + 2, "bob:" + marker + "@");
        auto s = f.store(url);
        ResourceManager::MapSrcProperties m;
        EXPECT_NE(codeOf([&] { s->propFind(URI::Path::Root, {}, m, ResourceManager::Depth1, nullptr, 0, 1); }), -1);
        davtest::KeepingWriter w;
        EXPECT_NE(codeOf([&] { s->getResource(storePath("x"), &w, nullptr, 0, 1); }), -1);
        // Without a handler, the outcome of this delete can show only in the log.
        s->deleteResourceAsync(nullptr, storePath("x"), false, nullptr, 1.0);
        s->asyncFlush();
    }
    // Without this check the search below would also succeed on an empty log. Three calls are made
    // for each of the two addresses, six in all, and at least four warnings are required.
    EXPECT_GE(log.at("WARN").size(), 4u);
    EXPECT_EQ(log.all().find(marker), std::string::npos) << log.all();
}
