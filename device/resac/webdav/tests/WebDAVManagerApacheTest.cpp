// The WebDAV store against Apache 2.4 with mod_dav on 127.0.0.1.
#include "device/resac/webdav/WebDAVManager.h"

#include "device/resac/ChecksumWriter.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "device/resac/webdav/tests/WebDAVPeers.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using davtest::codeOf;

namespace {


XMLName dav(const Quark& q)
{
    return XMLName(q, XMLNamespaces::WEBDAV);
}

XMLName own(const Quark& q)
{
    return XMLName(q, XMLNamespaces::MORVANEL);
}


bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

constexpr const char* kPassword = "pw-MARKER-7q2x";

} // namespace

class WebDAVManagerApacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_apache = new qovtest::DavApache(kPassword); }
    static void TearDownTestSuite()
    {
        delete s_apache;
        s_apache = nullptr;
    }
    // A fresh folder for the test on the server, and a store on it.
    void SetUp() override
    {
        m_folder = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
        mkdir((s_apache->www + m_folder).c_str(), 0777);
        if (geteuid() == 0 && chown((s_apache->www + m_folder).c_str(), 33, 33) != 0) {
        }
        store = f.store(s_apache->url(m_folder));
        ASSERT_TRUE(store);
    }
    std::string local(const std::string& name) const { return s_apache->www + m_folder + name; }
    void put(const std::string& name, const std::string& content) const { s_apache->put(m_folder + name, content); }
    std::string source(const std::string& content)
    {
        return URI::fromFileName(f.dir.write("src-" + std::to_string(++m_sources), content)).toString();
    }

    static qovtest::DavApache* s_apache;
    davtest::Factory f;
    std::shared_ptr<WebDAVManager> store;
    std::string m_folder;
    int m_sources = 0;
};

qovtest::DavApache* WebDAVManagerApacheTest::s_apache = nullptr;

TEST_F(WebDAVManagerApacheTest, optionsOfAClassTwoServerGiveAllSixFlags)
{
    EXPECT_EQ(store->getServerCapabilities().toByte(), 0x3F);
    int calls = 0;
    store->getServerCapabilitiesAsync([&](ResourceManager::ServerCapabilities c, std::exception_ptr e) {
        ++calls;
        EXPECT_FALSE(e);
        EXPECT_EQ(c.toByte(), 0x3F);
    });
    store->asyncFlush();
    EXPECT_EQ(calls, 1);
}

TEST_F(WebDAVManagerApacheTest, listingsMatchWhatCurlGets)
{
    put("a.txt", "alpha");
    mkdir(local("sub").c_str(), 0777);
    put("sub/b.txt", "beta");
    ResourceManager::MapSrcProperties one;
    store->propFind(URI::Path::Root, {}, one, ResourceManager::Depth1, nullptr, 0, 1);
    EXPECT_EQ(pathsOf(one), (std::vector<std::string>{"./", "a.txt", "sub/"}));

    std::string curl = davtest::run("curl -s -X PROPFIND -H 'Depth: 1' '" + s_apache->url(m_folder) + "'");
    ResourceManager::MapSrcProperties reference;
    URI base = URI::fromString(s_apache->url(m_folder));
    ASSERT_TRUE(WebDAVManager::parseMultiStatus(curl, reference, base, base));
    ASSERT_EQ(pathsOf(reference), pathsOf(one));
    for (const auto& [path, props] : one) {
        EXPECT_EQ(props.at(dav(ResourceManager::ResourceType)).value,
                  reference.at(path).at(dav(ResourceManager::ResourceType)).value);
        if (!path.isDirectory()) {
            EXPECT_EQ(props.at(dav(ResourceManager::GetETag)).value,
                      reference.at(path).at(dav(ResourceManager::GetETag)).value);
        }
    }
    EXPECT_EQ(one.at(URI::Path("a.txt", false)).at(dav(ResourceManager::GetContentLength)).value, "5");

    ResourceManager::MapSrcProperties zero;
    store->propFind(storePath("a.txt"), {dav(ResourceManager::GetETag)}, zero, ResourceManager::Depth0, nullptr, 0, 1);
    ASSERT_EQ(pathsOf(zero), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(zero.begin()->second.size(), 1u);

    ResourceManager::MapSrcProperties deep;
    store->propFind(URI::Path::Root, {dav(ResourceManager::GetETag)}, deep, ResourceManager::DepthInfinity, nullptr,
                    0, 1);
    EXPECT_EQ(pathsOf(deep), (std::vector<std::string>{"./", "a.txt", "sub/", "sub/b.txt"}));

    ResourceManager::MapSrcProperties async;
    store->propFindAsync(
        [&](ResourceManager::MapSrcProperties&& m, std::exception_ptr e) {
            EXPECT_FALSE(e);
            async = std::move(m);
        },
        URI::Path::Root, {}, ResourceManager::Depth1, nullptr, 1.0);
    store->asyncFlush();
    EXPECT_EQ(pathsOf(async), pathsOf(one));
}

TEST_F(WebDAVManagerApacheTest, ownPropertiesAreSetReadBackAndRemoved)
{
    put("f.txt", "x");
    ResourceManager::MapNameProperty set;
    set[own(ResourceManager::ETag)] = {"\"SHA256-abc\"", 200, false};
    set[own(ResourceManager::AMZETag)] = {"\"md5-1\"", 200, false};
    store->propPatch(storePath("f.txt"), set);
    ResourceManager::MapNameProperty got;
    store->propFind(storePath("f.txt"), {own(ResourceManager::ETag), own(ResourceManager::AMZETag)}, got);
    EXPECT_EQ(got.at(own(ResourceManager::ETag)).value, "\"SHA256-abc\"");
    EXPECT_EQ(got.at(own(ResourceManager::AMZETag)).value, "\"md5-1\"");

    ResourceManager::MapNameProperty removal;
    removal[own(ResourceManager::ETag)] = {"", 200, true};
    int calls = 0;
    store->propPatchAsync(
        [&](std::exception_ptr e) {
            ++calls;
            EXPECT_FALSE(e);
        },
        storePath("f.txt"), removal);
    store->asyncFlush();
    EXPECT_EQ(calls, 1);
    store->propFind(storePath("f.txt"), {own(ResourceManager::ETag)}, got);
    EXPECT_EQ(got.at(own(ResourceManager::ETag)).status, 404);
}

TEST_F(WebDAVManagerApacheTest, copyAndMoveHonourOverwrite)
{
    put("a", "A");
    put("b", "B");
    // Not overwriting an existing destination: the 412 is the expected answer.
    store->copyResource(storePath("b"), storePath("a"), false, ResourceManager::Depth0, nullptr, 0, 1);
    EXPECT_EQ(qovtest::fileText(local("b")), "B");
    store->copyResource(storePath("b"), storePath("a"), true, ResourceManager::Depth0, nullptr, 0, 1);
    EXPECT_EQ(qovtest::fileText(local("b")), "A");
    store->moveResource(storePath("c"), storePath("a"), false);
    EXPECT_FALSE(exists(local("a")));
    EXPECT_EQ(qovtest::fileText(local("c")), "A");
    put("d", "D");
    store->moveResource(storePath("d"), storePath("c"), false);
    EXPECT_EQ(qovtest::fileText(local("d")), "D");
    EXPECT_TRUE(exists(local("c")));
    std::exception_ptr err;
    store->moveResourceAsync([&](std::exception_ptr e) { err = e; }, storePath("d"), storePath("c"), true);
    store->asyncFlush();
    EXPECT_FALSE(err);
    EXPECT_EQ(qovtest::fileText(local("d")), "A");
    // A missing source is an error either way.
    EXPECT_NE(codeOf([&] { store->copyResource(storePath("e"), storePath("none"), true, ResourceManager::Depth0, nullptr, 0, 1); }),
              -1);
}

TEST_F(WebDAVManagerApacheTest, collectionsAndDeletionsWithTheirFlags)
{
    store->makeCollection(storePath("c/"), false);
    EXPECT_TRUE(exists(local("c")));
    EXPECT_NE(codeOf([&] { store->makeCollection(storePath("c/"), false); }), -1); // 405
    EXPECT_NO_THROW(store->makeCollection(storePath("c/"), true));
    store->deleteResource(storePath("c/"), false, nullptr, 0, 1);
    EXPECT_FALSE(exists(local("c")));
    EXPECT_NE(codeOf([&] { store->deleteResource(storePath("c/"), false, nullptr, 0, 1); }), -1); // 404
    EXPECT_NO_THROW(store->deleteResource(storePath("c/"), true, nullptr, 0, 1));
    int calls = 0;
    store->makeCollectionAsync([&](std::exception_ptr e) { calls += e ? 100 : 1; }, storePath("c/"), true);
    store->deleteResourceAsync([&](std::exception_ptr e) { calls += e ? 100 : 1; }, storePath("gone"), true, nullptr, 1);
    store->asyncFlush();
    EXPECT_EQ(calls, 2);
}

TEST_F(WebDAVManagerApacheTest, uploadWithoutOverwriteRefusesAnExistingFile)
{
    put("x.txt", "old");
    std::string text = davtest::textOf([&] {
        store->putResource(storePath("x.txt"), URI::fromString(source("new")), false, false, nullptr, 0, 1);
    });
    EXPECT_NE(text.find("412"), std::string::npos) << text;
    EXPECT_EQ(qovtest::fileText(local("x.txt")), "old");
    store->putResource(storePath("x.txt"), URI::fromString(source("new")), true, false, nullptr, 0, 1);
    EXPECT_EQ(qovtest::fileText(local("x.txt")), "new");
    store->putResource(storePath("y.txt"), URI::fromString(source("fresh")), false, false, nullptr, 0, 1);
    EXPECT_EQ(qovtest::fileText(local("y.txt")), "fresh");
}

TEST_F(WebDAVManagerApacheTest, checksummedUploadsRecordBothTags)
{
    std::string content(70000, 'q');
    DigestCalculator d;
    d.update(content.data(), content.size());
    std::string amz = d.getAMZETag(), qov = d.getQOVETag();
    store->putResource(storePath("c.bin"), URI::fromString(source(content)), true, true, nullptr, 0, 1);
    ResourceManager::MapNameProperty got;
    store->propFind(storePath("c.bin"), {own(ResourceManager::ETag), own(ResourceManager::AMZETag)}, got);
    EXPECT_EQ(got.at(own(ResourceManager::AMZETag)).value, amz);
    EXPECT_EQ(got.at(own(ResourceManager::ETag)).value, qov);

    std::exception_ptr err = std::make_exception_ptr(1);
    store->putResourceAsync([&](std::exception_ptr e) { err = e; }, storePath("d.bin"), URI::fromString(source(content)),
                            true, true, nullptr, 1.0);
    store->asyncFlush();
    EXPECT_FALSE(err);
    EXPECT_EQ(qovtest::fileText(local("d.bin")), content);
    store->propFind(storePath("d.bin"), {own(ResourceManager::ETag)}, got);
    EXPECT_EQ(got.at(own(ResourceManager::ETag)).value, qov);

    // The writer path: spooled, sent on completion, tags recorded, no spool file left.
    std::unique_ptr<ResourceManager::Writer> w = store->makeWriter(storePath("w.bin"), "", "");
    ASSERT_TRUE(w);
    w->start(-1);
    w->write(content.data(), content.size());
    w->complete();
    EXPECT_EQ(qovtest::fileText(local("w.bin")), content);
    store->propFind(storePath("w.bin"), {own(ResourceManager::AMZETag)}, got);
    EXPECT_EQ(got.at(own(ResourceManager::AMZETag)).value, amz);
}

TEST_F(WebDAVManagerApacheTest, downloadsResumeWhileTheFileIsUnchanged)
{
    std::string content = "0123456789abcdefghij";
    put("r.txt", content);
    // A file changed within the last second has only a weak tag, which If-Match never matches.
    ASSERT_EQ(shell("touch -d '1 hour ago' '" + local("r.txt") + "'"), 0);
    ResourceManager::MapNameProperty head;
    store->head(storePath("r.txt"), head, nullptr, 0, 1);
    std::string etag = head.at(dav(ResourceManager::GetETag)).value;
    EXPECT_EQ(head.at(dav(ResourceManager::GetContentLength)).value, "20");

    davtest::KeepingWriter resumed(etag, 10, "0123456789");
    store->getResource(storePath("r.txt"), &resumed, nullptr, 0, 1);
    EXPECT_EQ(resumed.resumes, 1);
    EXPECT_EQ(resumed.starts, 0);
    EXPECT_EQ(resumed.bytes, content);
    EXPECT_EQ(resumed.completions, 1);

    // Changed since: 412, then a full GET.
    put("r.txt", "changed content, longer");
    StoreLogCapture log;
    davtest::KeepingWriter stale(etag, 10, "0123456789");
    store->getResource(storePath("r.txt"), &stale, nullptr, 0, 1);
    EXPECT_EQ(stale.starts, 1);
    EXPECT_EQ(stale.bytes, "changed content, longer");
    EXPECT_EQ(stale.completions, 1);
    ASSERT_FALSE(log.at("WARN").empty());
    EXPECT_NE(log.at("WARN")[0].find("Range request failed"), std::string::npos);

    davtest::KeepingWriter async(etag, 10, "0123456789");
    std::exception_ptr err = std::make_exception_ptr(1);
    store->getResourceAsync([&](std::exception_ptr e) { err = e; }, storePath("r.txt"), &async, nullptr, 1.0);
    store->asyncFlush();
    EXPECT_FALSE(err);
    EXPECT_EQ(async.starts, 1);
    EXPECT_EQ(async.bytes, "changed content, longer");

    davtest::KeepingWriter missing;
    EXPECT_NE(codeOf([&] { store->getResource(storePath("none"), &missing, nullptr, 0, 1); }), -1);
    EXPECT_EQ(missing.completions, 0);
}

TEST_F(WebDAVManagerApacheTest, aCancelledUploadLeavesNothing)
{
    std::string big(8 << 20, 'b');
    davtest::CancelAfter stop(2);
    EXPECT_EQ(codeOf([&] { store->putResource(storePath("big"), URI::fromString(source(big)), true, false, &stop, 0, 1); }),
              QOVError::CANCELED);
    EXPECT_FALSE(exists(local("big")));

    davtest::CancelAfter stopAsync(2);
    int code = -1;
    store->putResourceAsync(
        [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const QOVError& q) {
                code = q.code();
            } catch (...) {
            }
        },
        storePath("big2"), URI::fromString(source(big)), true, false, &stopAsync, 1.0);
    store->asyncFlush();
    EXPECT_EQ(code, QOVError::CANCELED);
    EXPECT_FALSE(exists(local("big2")));

    // A writer dropped before completion leaves no spool file.
    std::string spool;
    {
        std::unique_ptr<ResourceManager::Writer> w = store->makeWriter(storePath("never"), "", "");
        w->start(-1);
        w->write("abc", 3);
        spool = f.factory->getTempPath();
    }
    EXPECT_EQ(davtest::run("ls '" + spool + "' | grep -c PUT.tmp"), "0\n");
    std::unique_ptr<ResourceManager::Writer> twice = store->makeWriter(storePath("t"), "", "");
    twice->start(-1);
    EXPECT_NE(davtest::textOf([&] { twice->start(-1); }).find("Put already started"), std::string::npos);
    std::unique_ptr<ResourceManager::Writer> unstarted = store->makeWriter(storePath("u"), "", "");
    EXPECT_NE(davtest::textOf([&] { unstarted->complete(); }).find("Put not started"), std::string::npos);
}

TEST_F(WebDAVManagerApacheTest, basicAuthorizationIsRememberedAfterTheRootListing)
{
    mkdir(local("auth").c_str(), 0777);
    // The protected folder of the server.
    auto secured = f.store(s_apache->url("/auth/"));
    f.factory->setCredentials(Credentials::Make(Credentials::HTTP, "alice", kPassword),
                              URI::fromString(s_apache->url("/auth/")));
    s_apache->put("/auth/s.txt", "secret");
    StoreLogCapture all(qovlog::getLogger(qovlog::TOP_LOGGER_NAME));
    EXPECT_FALSE(secured->hasRememberedAuthorization());
    ResourceManager::MapSrcProperties m;
    secured->propFind(URI::Path::Root, {}, m, ResourceManager::Depth1, nullptr, 0, 1);
    EXPECT_TRUE(secured->hasRememberedAuthorization());
    davtest::KeepingWriter w;
    secured->getResource(storePath("s.txt"), &w, nullptr, 0, 1);
    EXPECT_EQ(w.bytes, "secret");
    // Sent straight away: one GET, carrying the header, no challenge first.
    std::string log = s_apache->accessLogWith("GET /auth/s.txt");
    std::vector<std::string> gets;
    for (size_t at = log.find("GET /auth/s.txt"); at != std::string::npos; at = log.find("GET /auth/s.txt", at + 1))
        gets.push_back(log.substr(at, log.find('\n', at) - at));
    ASSERT_EQ(gets.size(), 1u) << log;
    EXPECT_NE(gets[0].find("auth=[Basic "), std::string::npos) << gets[0];
    // Moved to another origin (here the same host over https), the store forgets the value.
    std::string https = s_apache->url("/elsewhere/s.txt");
    https.replace(0, 4, "https");
    secured->checkRedirected(URI::fromString(https), URI::fromString(s_apache->url("/auth/s.txt")),
                             storePath("s.txt"));
    EXPECT_EQ(secured->getBaseURI().getScheme(), "https");
    EXPECT_FALSE(secured->hasRememberedAuthorization());
    std::string logged = all.all();
    EXPECT_EQ(logged.find(kPassword), std::string::npos);
    EXPECT_EQ(logged.find("YWxpY2U6"), std::string::npos); // "alice:" in Base64
}

TEST_F(WebDAVManagerApacheTest, aRedirectElsewhereCarriesNoAuthorizationAndDoesNotMoveTheStore)
{
    qovtest::DavApache other("other-password");
    mkdir((other.www + "/target").c_str(), 0777);
    qovtest::DavApache front(kPassword, other.url("/target/"));
    mkdir((front.www + "/auth").c_str(), 0777);
    f.factory->setCredentials(Credentials::Make(Credentials::HTTP, "alice", kPassword),
                              URI::fromString(front.url("/auth/")));
    auto s = f.store(front.url("/auth/"));
    StoreLogCapture all(qovlog::getLogger(qovlog::TOP_LOGGER_NAME));
    ResourceManager::MapSrcProperties m;
    s->propFind(URI::Path::Root, {}, m, ResourceManager::Depth0, nullptr, 0, 1);
    ASSERT_TRUE(s->hasRememberedAuthorization());

    // Answered from the other server, whose hrefs lie outside the store: nothing listed.
    EXPECT_EQ(codeOf([&] { s->propFind(storePath("moved/"), {}, m, ResourceManager::Depth0, nullptr, 0, 1); }),
              QOVError::NET_UNKNOWN);
    std::string otherLog = other.accessLogWith("PROPFIND /target/");
    EXPECT_NE(otherLog.find("PROPFIND /target/"), std::string::npos) << otherLog;
    EXPECT_EQ(otherLog.find("Basic"), std::string::npos) << otherLog;
    EXPECT_EQ(s->getBaseURI().toString(), front.url("/auth/"));
    EXPECT_EQ(all.all().find(kPassword), std::string::npos);
}
