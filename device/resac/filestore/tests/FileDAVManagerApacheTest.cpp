// The property databases keep the record layout of Apache's WebDAV folder store: records a local
// store wrote, copied with APR's Berkeley DB driver into the ".DAV" folder of a tree Apache serves,
// show in Apache's PROPFIND, and what Apache's PROPPATCH stored reads back in the local store.
#include "device/resac/filestore/FileDAVManager.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"

#include <apr_dbm.h>
#include <apr_pools.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

using Records = std::map<std::string, std::string>;

Records readRecords(const char* driver, const std::string& base)
{
    Records out;
    apr_pool_t* p = nullptr;
    apr_pool_create(&p, nullptr);
    apr_dbm_t* db = nullptr;
    if (apr_dbm_open_ex(&db, driver, base.c_str(), APR_DBM_READONLY, APR_OS_DEFAULT, p) == APR_SUCCESS) {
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

bool writeRecords(const char* driver, const std::string& base, const Records& records)
{
    apr_pool_t* p = nullptr;
    apr_pool_create(&p, nullptr);
    apr_dbm_t* db = nullptr;
    bool ok = apr_dbm_open_ex(&db, driver, base.c_str(), APR_DBM_RWCREATE, APR_OS_DEFAULT, p) == APR_SUCCESS;
    if (ok) {
        for (const auto& [k, v] : records) {
            apr_datum_t key{const_cast<char*>(k.data()), k.size()}, value{const_cast<char*>(v.data()), v.size()};
            ok = ok && apr_dbm_store(db, key, value) == APR_SUCCESS;
        }
        apr_dbm_close(db);
    }
    apr_pool_destroy(p);
    return ok;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

} // namespace

TEST(FileDAVManagerApacheTest, deadPropertiesTravelBothWays)
{
    XMLUtils::init();
    ResourceManager::init();
    ScratchDir dir;
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    ResourceFactoryConfig cfg;
    cfg.tempDir = dir.file("tmp/");
    ResourceFactory factory(&cfg, "test");
    qovtest::DavApache apache;
    apache.put("/shown.txt", "s");
    apache.put("/patched.txt", "p");
    fs::create_directories(apache.www + "/.DAV");
    if (geteuid() == 0) {
        ASSERT_EQ(chown((apache.www + "/.DAV").c_str(), 33, 33), 0);
    }

    // Local to Apache.
    std::string local = dir.file("local");
    fs::create_directories(local);
    dir.write("local/shown.txt", "s");
    auto store = factory.newResourceManager(URI::fromFileName(local + "/"), URI(), -1);
    store->propPatch(URI::Path("shown.txt", false),
                     {{XMLName(Quark("colour"), Quark("urn:qov:test")), {"deep blue", 200, false}},
                      {XMLName(ResourceManager::DisplayName, XMLNamespaces::WEBDAV), {"Shown", 200, false}}});
    Records mine = readRecords("sdbm", local + "/.QOVDAV/shown.txt");
    ASSERT_EQ(mine.size(), 3u);
    ASSERT_TRUE(writeRecords("db", apache.www + "/.DAV/shown.txt", mine));
    if (geteuid() == 0) {
        ASSERT_EQ(chown((apache.www + "/.DAV/shown.txt").c_str(), 33, 33), 0);
    }
    std::string found = run("curl -s -X PROPFIND -H 'Depth: 0' --data '<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\">"
                            "<allprop/></propfind>' '" + apache.url("/shown.txt") + "'");
    EXPECT_NE(found.find("deep blue"), std::string::npos) << found;
    EXPECT_NE(found.find("urn:qov:test"), std::string::npos) << found;
    EXPECT_NE(found.find("Shown"), std::string::npos) << found;

    // Apache to local.
    std::string patch = "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\" xmlns:t=\"urn:qov:other\"><set><prop>"
                        "<t:size>large</t:size><t:note>two\r\nlines</t:note></prop></set></propertyupdate>";
    std::string answer = run("curl -s -X PROPPATCH --data-binary '" + patch + "' '" + apache.url("/patched.txt") + "'");
    ASSERT_NE(answer.find("200"), std::string::npos) << answer;
    Records theirs = readRecords("db", apache.www + "/.DAV/patched.txt");
    ASSERT_FALSE(theirs.empty()) << apache.errorLog();
    dir.write("local/patched.txt", "p");
    fs::create_directories(local + "/.QOVDAV");
    ASSERT_TRUE(writeRecords("sdbm", local + "/.QOVDAV/patched.txt", theirs));
    ResourceManager::MapNameProperty props;
    store->propFind(URI::Path("patched.txt", false), {}, props);
    EXPECT_EQ(props[XMLName(Quark("size"), Quark("urn:qov:other"))].value, "large");
    EXPECT_EQ(props[XMLName(Quark("note"), Quark("urn:qov:other"))].value, "two\nlines");
}
