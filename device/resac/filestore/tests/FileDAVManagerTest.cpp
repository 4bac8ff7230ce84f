// The local folder store on a scratch tree: names that must not leave the tree, content
// operations with their property databases, writers that resume, and the property side read
// back through APR's own sdbm driver.
#include "device/resac/filestore/FileDAVManager.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/filestore/FileWriter.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/tests/StorePaths.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"

#include <apr_dbm.h>
#include <apr_file_info.h>
#include <apr_pools.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

using storetest::codeOf;
using storetest::rel;

namespace {

std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

XMLName dav(const Quark& q)
{
    return XMLName(q, XMLNamespaces::WEBDAV);
}

XMLName own(const Quark& q)
{
    return XMLName(q, XMLNamespaces::MORVANEL);
}

// Gives some bytes, then fails like a broken connection.
class FailingSource : public ResAc {
public:
    explicit FailingSource(size_t good) : ResAc(nullptr, TYPE_DATA, URI(), URI(), -1), m_good(good) {}
    size_t read(void* buffer, size_t count, bool) override
    {
        if (m_good == 0)
            throw QOVError(QOVError::NET_CONNECTION_LOST, "source broke");
        size_t n = std::min(count, m_good);
        memset(buffer, 'x', n);
        m_good -= n;
        return n;
    }
    void close() override {}
    int64_t seek(int64_t, Seek) override { return 0; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return false; }

private:
    size_t m_good;
};

class Cancelling : public ProgressCallback {
public:
    explicit Cancelling(int allowed) : m_allowed(allowed) {}
    bool updateProgress(double) override { return true; }
    bool addProgress(double w) override
    {
        total += w;
        return m_allowed-- > 0;
    }
    void updateURI(const URI& uri) override { uris.push_back(uri.getFileName()); }
    double total = 0;
    std::vector<std::string> uris;

private:
    int m_allowed;
};

class TestStore : public FileDAVManager {
public:
    using FileDAVManager::FileDAVManager;
    using FileDAVManager::doPutResource;
};

// Every record of an sdbm database, read with APR's driver.
std::map<std::string, std::string> records(const std::string& base)
{
    std::map<std::string, std::string> out;
    apr_pool_t* p = nullptr;
    apr_pool_create(&p, nullptr);
    apr_dbm_t* db = nullptr;
    if (apr_dbm_open_ex(&db, "sdbm", base.c_str(), APR_DBM_READONLY, APR_OS_DEFAULT, p) == APR_SUCCESS) {
        apr_datum_t key;
        for (apr_status_t s = apr_dbm_firstkey(db, &key); s == APR_SUCCESS && key.dptr; s = apr_dbm_nextkey(db, &key)) {
            apr_datum_t value{nullptr, 0};
            apr_dbm_fetch(db, key, &value);
            out[std::string(key.dptr, key.dsize)] = value.dptr ? std::string(value.dptr, value.dsize) : "";
        }
        apr_dbm_close(db);
    }
    apr_pool_destroy(p);
    return out;
}

} // namespace

class FileDAVManagerTest : public ::testing::Test {
protected:
    FileDAVManagerTest()
    {
        XMLUtils::init();
        ResourceManager::init();
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
        fs::create_directories(root);
        store = std::dynamic_pointer_cast<FileDAVManager>(
            factory->newResourceManager(URI::fromFileName(root + "/"), URI(), -1));
    }
    std::string at(const std::string& p) const { return root + "/" + p; }
    std::string put(const std::string& p, const std::string& content) const
    {
        fs::create_directories(fs::path(at(p)).parent_path());
        std::ofstream(at(p), std::ios::binary) << content;
        return at(p);
    }
    std::unique_ptr<TestStore> direct()
    {
        URI base = URI::fromFileName(root + "/");
        return std::make_unique<TestStore>(factory.get(), base, base, URI(), -1);
    }
    ResourceManager::MapNameProperty props(const std::string& p, const LstXMLName& names = {})
    {
        ResourceManager::MapNameProperty m;
        store->propFind(rel(p), names, m);
        return m;
    }

    ScratchDir dir;
    std::string root = dir.file("store");
    std::unique_ptr<ResourceFactory> factory;
    std::shared_ptr<FileDAVManager> store;
};

TEST_F(FileDAVManagerTest, theFactoryMakesItForFileFoldersAndCapabilitiesNeedNoDisk)
{
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getType(), ResourceManager::TypeFile);
    auto missing = factory->newResourceManager(URI::fromFileName(dir.file("nowhere/")), URI(), -1);
    EXPECT_EQ(missing->getServerCapabilities().toByte(), 31);
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

TEST_F(FileDAVManagerTest, namesThatLeaveTheTreeAreRefusedBeforeAnythingIsTouched)
{
    put("inside.txt", "in");
    std::ofstream(dir.file("outside.txt")) << "secret";
    fs::create_directory_symlink("/etc", at("etc"));
    fs::create_directory_symlink(dir.path(), at("up"));
    fs::create_symlink(dir.file("gone.txt"), at("dangling"));
    const char* paths[] = {"..%2F..%2Fetc%2Fpasswd", "..%2Foutside.txt", "a%00b", "etc/passwd", "up/outside.txt",
                           "dangling"};
    for (const char* text : paths) {
        URI::Path p = URI::Path::fromEscapedURIPath(text);
        p.setAbsolute(false);
        ResourceManager::MapNameProperty m;
        EXPECT_NE(codeOf([&] { store->propFind(p, {}, m); }), -1) << text;
        EXPECT_NE(codeOf([&] { store->putResource(p, URI::fromFileName(at("inside.txt")), true, false, nullptr, 0, 1); }), -1) << text;
        EXPECT_NE(codeOf([&] { store->makeWriter(p, "t", "s"); }), -1) << text;
        EXPECT_NE(codeOf([&] { store->copyResource(p, rel("inside.txt"), true, ResourceManager::Depth0, nullptr, 0, 1); }), -1) << text;
        if (strcmp(text, "dangling") != 0) { // a link itself may go (below)
            EXPECT_NE(codeOf([&] { store->deleteResource(p, false, nullptr, 0, 1); }), -1) << text;
        }
    }
    // A decoded ".." segment is resolved below the store and cannot climb out of it.
    URI::Path climb = URI::Path::fromEscapedURIPath("%2e%2e/%2e%2e/outside.txt");
    climb.setAbsolute(false);
    store->putResource(climb, URI::fromFileName(at("inside.txt")), true, false, nullptr, 0, 1);
    EXPECT_EQ(slurp(at("outside.txt")), "in");
    EXPECT_EQ(slurp(dir.file("outside.txt")), "secret");
    EXPECT_FALSE(fs::exists(dir.file("gone.txt")));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    // A listing shows no link that leads out, and a depth-infinity walk does not follow one.
    ResourceManager::MapSrcProperties all;
    store->propFind(URI::Path(), {dav(ResourceManager::ResourceType)}, all, ResourceManager::DepthInfinity, nullptr, 0, 1);
    for (const auto& e : all) {
        EXPECT_NE(e.first.toString().rfind("etc", 0), 0u) << e.first.toString();
        EXPECT_NE(e.first.toString().rfind("up", 0), 0u) << e.first.toString();
    }
    EXPECT_TRUE(all.count(rel("inside.txt")));
    // A link leading out may itself go; where it leads stays.
    store->deleteResource(rel("etc"), false, nullptr, 0, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("etc"))));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(FileDAVManagerTest, putThroughALinkReplacesItsTarget)
{
    put("real.txt", "old");
    fs::create_symlink("real.txt", at("alias.txt"));
    std::string src = put("src.txt", "new");
    store->putResource(rel("alias.txt"), URI::fromFileName(src), true, false, nullptr, 0, 1);
    EXPECT_TRUE(fs::is_symlink(at("alias.txt")));
    EXPECT_EQ(slurp(at("real.txt")), "new");
}

TEST_F(FileDAVManagerTest, aFailedOverwritingPutKeepsTheOldFile)
{
    put("f.txt", "old content");
    auto s = direct();
    EXPECT_EQ(codeOf([&] { s->doPutResource(rel("f.txt"), std::make_shared<FailingSource>(3000000), -1, true, true, nullptr, 1); }),
              QOVError::NET_CONNECTION_LOST);
    EXPECT_EQ(slurp(at("f.txt")), "old content");
    EXPECT_EQ(codeOf([&] { s->doPutResource(rel("new.txt"), std::make_shared<FailingSource>(10), -1, true, false, nullptr, 1); }),
              QOVError::NET_CONNECTION_LOST);
    EXPECT_FALSE(fs::exists(at("new.txt")));
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_NE(e.path().filename().string().rfind(".qovtmp.", 0), 0u) << e.path();
}

TEST_F(FileDAVManagerTest, putRefusesAnExistingFileWithoutOverwriteAndRecordsETags)
{
    std::string src = put("src/empty", "");
    put("f.txt", "keep");
    EXPECT_EQ(codeOf([&] { store->putResource(rel("f.txt"), URI::fromFileName(src), false, false, nullptr, 0, 1); }),
              QOVError::FILE_EXISTS);
    EXPECT_EQ(slurp(at("f.txt")), "keep");
    store->putResource(rel("e.bin"), URI::fromFileName(src), false, true, nullptr, 0, 1);
    DigestCalculator empty;
    auto m = props("e.bin", {own(ResourceManager::ETag), own(ResourceManager::AMZETag)});
    EXPECT_EQ(m[own(ResourceManager::ETag)].value, empty.getQOVETag());
    EXPECT_EQ(m[own(ResourceManager::AMZETag)].value, empty.getAMZETag());
    EXPECT_EQ(m[own(ResourceManager::AMZETag)].status, 200);
    struct stat st;
    ASSERT_EQ(stat(at("e.bin").c_str(), &st), 0);
    auto recs = records(at(".QOVDAV/e.bin"));
    bool sawRef = false;
    for (const auto& [k, v] : recs)
        if (v.find('@') != std::string::npos && v.find(std::to_string(st.st_ino) + "@") == 1)
            sawRef = true;
    EXPECT_TRUE(sawRef);
}

TEST_F(FileDAVManagerTest, copyDepthsAndHiddenEntries)
{
    put("a/f.txt", "f");
    put("a/sub/g.txt", "g");
    put("a/.DAV/x", "x");
    put("a/.qovtmp.t", "t");
    store->propPatch(rel("a/f.txt"), {{XMLName(ResourceManager::DisplayName, XMLNamespaces::WEBDAV), {"F", 200, false}}});
    struct {
        ResourceManager::Depth depth;
        const char* dest;
        std::vector<const char*> present, absent;
    } cases[] = {
        {ResourceManager::Depth0, "d0/", {"d0"}, {"d0/f.txt", "d0/sub"}},
        {ResourceManager::Depth1, "d1/", {"d1/f.txt", "d1/sub", "d1/.QOVDAV/f.txt.pag"}, {"d1/sub/g.txt"}},
        {ResourceManager::DepthInfinity, "di/", {"di/sub/g.txt", "di/.DAV/x", "di/.qovtmp.t", "di/.QOVDAV/f.txt.dir"}, {}},
    };
    for (const auto& c : cases) {
        store->copyResource(rel(c.dest), rel("a/"), false, c.depth, nullptr, 0, 1);
        for (const char* p : c.present)
            EXPECT_TRUE(fs::exists(at(p))) << p;
        for (const char* p : c.absent)
            EXPECT_FALSE(fs::exists(at(p))) << p;
    }
    EXPECT_EQ(props("di/f.txt")[dav(ResourceManager::DisplayName)].value, "F");
    // A file without a database still gets the folder beside its copy.
    put("plain", "p");
    fs::create_directories(at("b"));
    store->copyResource(rel("b/plain"), rel("plain"), false, ResourceManager::Depth0, nullptr, 0, 1);
    EXPECT_TRUE(fs::is_directory(at("b/.QOVDAV")));
    // No overwrite: an existing destination, a dangling link included, stops the copy.
    fs::create_symlink("nothing-here", at("link"));
    EXPECT_EQ(codeOf([&] { store->copyResource(rel("link"), rel("plain"), false, ResourceManager::Depth0, nullptr, 0, 1); }),
              QOVError::FILE_EXISTS);
    put("b/plain", "changed");
    store->copyResource(rel("b/plain"), rel("plain"), true, ResourceManager::Depth0, nullptr, 0, 1);
    EXPECT_EQ(slurp(at("b/plain")), "p");
}

TEST_F(FileDAVManagerTest, deleteTakesDatabasesAndOnlyTheLink)
{
    put("keep/k.txt", "k");
    fs::create_directory_symlink(at("keep"), at("ln"));
    store->deleteResource(rel("ln"), false, nullptr, 0, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("ln"))));
    EXPECT_TRUE(fs::exists(at("keep/k.txt")));

    Cancelling none(100);
    store->deleteResource(rel("missing"), true, &none, 0, 1);
    EXPECT_EQ(none.total, 0.0);
    EXPECT_EQ(codeOf([&] { store->deleteResource(rel("missing"), false, nullptr, 0, 1); }), QOVError::FILE_NOT_FOUND);

    store->propPatch(rel("keep/k.txt"), {{dav(ResourceManager::DisplayName), {"K", 200, false}}});
    store->propPatch(rel("keep/"), {{dav(ResourceManager::DisplayName), {"folder", 200, false}}});
    EXPECT_TRUE(fs::exists(at("keep/.QOVDAV/k.txt.pag")));
    store->deleteResource(rel("keep/k.txt"), false, nullptr, 0, 1);
    EXPECT_FALSE(fs::exists(at("keep/.QOVDAV/k.txt.pag")));
    EXPECT_TRUE(fs::is_directory(at("keep/.QOVDAV")));
    store->deleteResource(rel("keep/"), false, nullptr, 0, 1);
    EXPECT_FALSE(fs::exists(at("keep")));

    put("c/1", "1");
    put("c/2", "2");
    Cancelling cancel(1);
    EXPECT_EQ(codeOf([&] { store->deleteResource(rel("c/"), false, &cancel, 0, 1); }), QOVError::CANCELED);
}

TEST_F(FileDAVManagerTest, moveHonoursOverwriteAndCarriesTheDatabase)
{
    put("a.txt", "A");
    put("b.txt", "B");
    store->propPatch(rel("a.txt"), {{dav(ResourceManager::DisplayName), {"from a", 200, false}}});
    store->propPatch(rel("b.txt"), {{XMLName(Quark("lang"), Quark("urn:test")), {"b only", 200, false}}});
    EXPECT_EQ(codeOf([&] { store->moveResource(rel("b.txt"), rel("a.txt"), false); }), QOVError::FILE_EXISTS);
    EXPECT_EQ(slurp(at("b.txt")), "B");
    store->moveResource(rel("b.txt"), rel("a.txt"), true);
    EXPECT_FALSE(fs::exists(at("a.txt")));
    EXPECT_EQ(slurp(at("b.txt")), "A");
    auto m = props("b.txt");
    EXPECT_EQ(m[dav(ResourceManager::DisplayName)].value, "from a");
    EXPECT_FALSE(m.count(XMLName(Quark("lang"), Quark("urn:test"))));

    ASSERT_EQ(link(at("b.txt").c_str(), at("same.txt").c_str()), 0);
    store->moveResource(rel("same.txt"), rel("b.txt"), false);

    put("d/x", "x");
    store->moveResource(rel("e"), rel("d/"), false);
    EXPECT_TRUE(fs::exists(at("e/x")));
}

TEST_F(FileDAVManagerTest, writerResumesAfterTenBytesAndCompletesByRename)
{
    int64_t offset = -1;
    {
        auto w = store->makeWriter(rel("w/out.bin"), "\"v1\"", "src");
        EXPECT_FALSE(w->checkResume(offset));
        EXPECT_EQ(offset, 0);
        fs::create_directories(at("w"));
        EXPECT_EQ(codeOf([&] { w->write("x", 1); }), QOVError::INPUT_BAD_STATE);
        w->start(20);
        EXPECT_EQ(codeOf([&] { w->start(20); }), QOVError::INPUT_BAD_STATE);
        w->write("0123456789", 10);
    } // left unfinished: the ten bytes stay
    auto w = store->makeWriter(rel("w/out.bin"), "\"v1\"", "src");
    auto* fw = dynamic_cast<FileWriter*>(w.get());
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->getTempName(), at("w/.qovtmp.v1.src.out.bin"));
    ASSERT_TRUE(w->checkResume(offset));
    EXPECT_EQ(offset, 10);
    w->resume();
    w->write("abcdefghij", 10);
    w->complete();
    EXPECT_EQ(slurp(at("w/out.bin")), "0123456789abcdefghij");
    EXPECT_FALSE(fs::exists(at("w/.qovtmp.v1.src.out.bin")));
    std::string qov, amz;
    store->checksumResource(rel("w/out.bin"), qov, amz, false, nullptr, 0, 1);
    auto m = props("w/out.bin", {own(ResourceManager::ETag), own(ResourceManager::AMZETag)});
    EXPECT_EQ(m[own(ResourceManager::ETag)].value, qov);
    EXPECT_EQ(m[own(ResourceManager::AMZETag)].value, amz);

    // An empty unfinished writer leaves nothing; abort-all clears what content remains.
    {
        auto e = store->makeWriter(rel("w/empty"), "a", "b");
        e->start(0);
    }
    EXPECT_FALSE(fs::exists(at("w/.qovtmp.a.b.empty")));
    put("w/.qovtmp.left", "1");
    put("w/.QOVDAV/.qovtmp.inner", "1");
    put(".DAV/.qovtmp.foreign", "1");
    store->abortAllIncompleteUploads();
    EXPECT_FALSE(fs::exists(at("w/.qovtmp.left")));
    EXPECT_TRUE(fs::exists(at("w/.QOVDAV/.qovtmp.inner")));
    EXPECT_TRUE(fs::exists(at(".DAV/.qovtmp.foreign")));
}

TEST_F(FileDAVManagerTest, fileETagFollowsTheModificationTime)
{
    std::string f = put("t.txt", "same");
    apr_pool_t* p = nullptr;
    apr_pool_create(&p, nullptr);
    auto etag = [&] {
        apr_finfo_t info;
        apr_stat(&info, f.c_str(), APR_FINFO_CTIME | APR_FINFO_MTIME | APR_FINFO_SIZE | APR_FINFO_INODE, p);
        return FileDAVManager::computeFileETag(info);
    };
    std::string first = etag();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(etag(), first);
    ASSERT_EQ(shell("touch -d '2001-02-03 04:05:06' '" + f + "'"), 0);
    EXPECT_NE(etag(), first);
    apr_pool_destroy(p);
    EXPECT_EQ(props("t.txt", {dav(ResourceManager::GetLastModified)})[dav(ResourceManager::GetLastModified)].value,
              "Sat, 03 Feb 2001 04:05:06 GMT");
}

TEST_F(FileDAVManagerTest, allpropListsLiveAndDeadNamesButNeverTheReference)
{
    put("doc.svg", "<svg/>");
    store->propPatch(rel("doc.svg"), {{XMLName(Quark("colour"), Quark("urn:x")), {"blue", 200, false}},
                                      {XMLName(Quark("bare"), XMLNamespaces::GLOBAL), {"b", 200, false}}});
    std::string q, a;
    store->checksumResource(rel("doc.svg"), q, a, true, nullptr, 0, 1);
    auto m = props("doc.svg");
    EXPECT_EQ(m[dav(ResourceManager::GetContentLength)].value, "6");
    EXPECT_EQ(m[dav(ResourceManager::GetContentType)].value, "image/svg+xml");
    EXPECT_EQ(m[dav(ResourceManager::ResourceType)].value, "");
    EXPECT_EQ(m[dav(ResourceManager::GetETag)].value.size(), 32u);
    EXPECT_EQ(m[dav(ResourceManager::CreationDate)].value.size(), 20u);
    EXPECT_EQ(m[XMLName(Quark("colour"), Quark("urn:x"))].value, "blue");
    EXPECT_EQ(m[XMLName(Quark("bare"), XMLNamespaces::GLOBAL)].value, "b");
    EXPECT_EQ(m[own(ResourceManager::ETag)].value, q);
    EXPECT_FALSE(m.count(own(ResourceManager::ETagRef)));
    for (const auto& [n, p] : m)
        EXPECT_EQ(p.status, 200) << n.name.c_str();

    auto one = props("doc.svg", {XMLName(Quark("absent"), Quark("urn:x"))});
    EXPECT_EQ(one.begin()->second.status, 404);
    EXPECT_EQ(codeOf([&] { props("nothing.txt"); }), QOVError::FILE_NOT_FOUND);

    // After a change the stored ETags no longer describe the file.
    ASSERT_EQ(shell("touch -d '2001-02-03 04:05:06' '" + at("doc.svg") + "'"), 0);
    auto stale = props("doc.svg", {own(ResourceManager::ETag), own(ResourceManager::AMZETag)});
    EXPECT_EQ(stale[own(ResourceManager::ETag)].status, 404);
    EXPECT_EQ(stale[own(ResourceManager::AMZETag)].value, "");
}

TEST_F(FileDAVManagerTest, databaseRecordsHaveTheSharedLayout)
{
    put("r.txt", "r");
    store->propPatch(rel("r.txt"), {{XMLName(Quark("p"), Quark("urn:a")), {"v", 200, false}}});
    store->propPatch(rel("r.txt"), {{XMLName(Quark("q"), Quark("urn:a")), {"w", 200, false}},
                                    {XMLName(Quark("gone"), Quark("urn:b")), {"", 200, true}}});
    auto recs = records(at(".QOVDAV/r.txt"));
    ASSERT_TRUE(recs.count("METADATA"));
    EXPECT_EQ(recs["METADATA"], std::string("\x04\x00\x00\x02urn:a\0urn:b\0", 16));
    EXPECT_EQ(recs[std::string("0:p\0", 4)], std::string("\0v\0", 3));
    EXPECT_EQ(recs[std::string("0:q\0", 4)], std::string("\0w\0", 3));
    EXPECT_EQ(recs.size(), 3u);
}

TEST_F(FileDAVManagerTest, storedTextComesBackAsXMLCharacterData)
{
    put("x.txt", "x");
    struct {
        const char* name;
        std::string stored;
        std::string back;
        int status;
    } cases[] = {
        {"crlf", "a\r\nb\rc", "a\nb\nc", 200},
        {"spaces", "   ", "", 200},
        {"markup", "<b>&amp;</b>", "<b>&amp;</b>", 200},
        {"control", std::string("bad\x01text"), "", 500},
        {"utf8", "\xff\xfe", "", 500},
    };
    ResourceManager::MapNameProperty patch;
    LstXMLName names;
    for (const auto& c : cases) {
        patch[XMLName(Quark(c.name), Quark("urn:t"))] = {c.stored, 200, false};
        names.push_back(XMLName(Quark(c.name), Quark("urn:t")));
    }
    store->propPatch(rel("x.txt"), patch);
    auto m = props("x.txt", names);
    for (const auto& c : cases) {
        const auto& p = m[XMLName(Quark(c.name), Quark("urn:t"))];
        EXPECT_EQ(p.value, c.back) << c.name;
        EXPECT_EQ(p.status, c.status) << c.name;
    }
}

TEST_F(FileDAVManagerTest, depthOneListsTheFolderAndItsVisibleEntries)
{
    put("f/a.txt", "a");
    put("f/sub/deep.txt", "d");
    put("f/.qovtmp.x", "");
    put("f/.DAV/y", "");
    store->propPatch(rel("f/a.txt"), {{dav(ResourceManager::GetContentType), {"text/special", 200, false}}});
    ResourceManager::MapSrcProperties m;
    store->propFind(URI::Path(), {}, m, ResourceManager::Depth1, nullptr, 0, 1);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first.numSegments(), 0u);
    EXPECT_TRUE(m.begin()->first.isDirectory());
    m.clear();
    Cancelling progress(100);
    store->propFind(rel("f/"), {dav(ResourceManager::ResourceType), dav(ResourceManager::GetContentType)}, m,
                    ResourceManager::Depth1, &progress, 0, 1);
    std::vector<std::string> keys;
    for (const auto& e : m)
        keys.push_back(e.first.toString());
    EXPECT_EQ(keys, (std::vector<std::string>{"f/", "f/a.txt", "f/sub/"}));
    EXPECT_EQ(m[rel("f/sub/")][dav(ResourceManager::ResourceType)].value, "<collection/>");
    EXPECT_EQ(m[rel("f/a.txt")][dav(ResourceManager::GetContentType)].value, "text/special");
    EXPECT_NEAR(progress.total, 1.0, 1e-9);
}

TEST_F(FileDAVManagerTest, checksumOfAFolderTouchesNothing)
{
    std::string q, a;
    store->checksumResource(rel("no/such/"), q, a, true, nullptr, 0, 1);
    DigestCalculator empty;
    EXPECT_EQ(q, empty.getQOVETag());
    EXPECT_EQ(a, empty.getAMZETag());
    EXPECT_FALSE(fs::exists(at("no")));
}

TEST_F(FileDAVManagerTest, collections)
{
    store->makeCollection(rel("m/"), false);
    store->makeCollection(rel("m/"), true);
    EXPECT_EQ(codeOf([&] { store->makeCollection(rel("m/"), false); }), QOVError::FILE_EXISTS);
    store->makeCollectionRecursive(rel("p/q/r/"));
    EXPECT_TRUE(fs::is_directory(at("p/q/r")));
}

TEST(FileDAVRecordReaders, keysAndMetadata)
{
    std::vector<std::string> ns;
    EXPECT_FALSE(FileDAVManager::parseMetadata("\x04", 1, ns));
    ASSERT_TRUE(FileDAVManager::parseMetadata("\x04\x00\x00\x03" "a\0b\0c", 9, ns));
    EXPECT_EQ(ns, (std::vector<std::string>{"a", "b"})); // the cut last name is not taken
    struct {
        std::string key;
        int index;
        const char* name;
    } cases[] = {{std::string(":n\0", 3), -1, "n"}, {"1:n", 1, "n"}, {"7:n", -1, "n"},
                 {"plain", -1, "plain"},           {"x1:n", -1, "n"}, {"99999999:n", -1, "n"}};
    for (const auto& c : cases) {
        int index;
        std::string name;
        FileDAVManager::parseKey(c.key.data(), c.key.size(), 2, index, name);
        EXPECT_EQ(index, c.index) << c.key;
        EXPECT_EQ(name, c.name) << c.key;
    }
    EXPECT_EQ(FileDAVManager::parseValue("\0text\0", 6), "text");
    EXPECT_EQ(FileDAVManager::parseValue("lang\0text", 9), "text");
    EXPECT_EQ(FileDAVManager::parseValue("none", 4), "");
    EXPECT_EQ(FileDAVManager::getDbPath("/a/b/"), "/a/b/.QOVDAV/.state_for_dir");
    EXPECT_EQ(FileDAVManager::getDbPath("/a/b"), "/a/.QOVDAV/b");
    EXPECT_EQ(FileDAVManager::getDbPath("b"), "");
}
