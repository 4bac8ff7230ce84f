// The FTP store: its MLSD and FEAT readers on the listings servers send, names refused before
// any command, and every operation against pyftpdlib (plain FTP, no "cdir" line, OPTS UTF8
// refused) and ProFTPD (its own configuration, "cdir" and "pdir" lines).
#include "device/resac/ftp/FTPManager.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManagerWriter.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/ftp/tests/FTPPeers.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/tests/StoreLogCapture.h"
#include "device/resac/tests/StorePaths.h"
#include "device/resac/tests/TestDirs.h"
#include "device/resac/tests/TestTLS.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using storetest::codeOf;
using storetest::rel;

namespace {

// Builds the key under which the DAV properties are stored, so lookups match what parseMLSD
// writes.
XMLName dav(const Quark& q)
{
    return XMLName(q, XMLNamespaces::WEBDAV);
}

// Keeps what a download delivers and counts how it ended, so a test can tell a completed transfer
// from a cancelled one and notice a second cancel.
class Keeping : public ResourceManager::Writer {
public:
    Keeping() : Writer(nullptr, URI::Path("f", false), std::string(), std::string()) {}
    void start(int64_t) override
    {
        isStarted = true;
        // A new start drops the earlier bytes, so `bytes` holds one attempt and not two joined
        // together.
        bytes.clear();
    }
    void write(const void* d, size_t n) override
    {
        bytes.append(static_cast<const char*>(d), n);
        Writer::write(d, n);
    }
    void cancel() override
    {
        ++cancels;
        Writer::cancel();
    }
    void complete() override { ++completions; }
    std::string bytes;
    int cancels = 0, completions = 0;
};

// Breaks off a transfer from the listener's side: addProgress answers false, while updateProgress
// lets things go on.
class Stopping : public ProgressCallback {
public:
    bool updateProgress(double) override { return true; }
    bool addProgress(double) override { return false; }
};

} // namespace

// Gives each test a scratch directory and a factory of its own, so temporary files of one test do
// not reach another.
class FTPManagerTest : public ::testing::Test {
protected:
    FTPManagerTest()
    {
        // Runs again for every test of the fixture, since GoogleTest builds a new object each
        // time.
        XMLUtils::init();
        ResourceManager::init();
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "test");
    }
    // Makes a store for the URL and gives it a login before any operation can run. The defaults
    // match the account the test servers are started with; a test of a failed login passes its own
    // password.
    std::shared_ptr<ResourceManager> store(const std::string& url, const std::string& user = "qov",
                                           const std::string& password = "s3cret-word")
    {
        auto s = factory->newResourceManager(URI::fromString(url), URI(), -1);
        s->setCredentials(std::make_shared<UserCredentials>(Credentials::HTTP, user, password));
        return s;
    }
    // Declared before `factory` and therefore destroyed after it, so the directory outlives the
    // factory whose temporary files lie in it.
    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
};

// Feeds fixed listings to parseMLSD without a server. Each case gives the listing, the properties
// asked for, the exact keys expected and some values to look up.
TEST(FTPListing, mlsdLinesBecomeEntries)
{
    XMLUtils::init();
    ResourceManager::init();
    const URI::Path listed = rel("d/");
    struct Case {
        const char* name;
        std::string listing;
        LstXMLName names;
        std::vector<std::string> keys;
        std::vector<std::pair<std::string, std::string>> expect; // "key|property" -> value ("404" for absent)
    } cases[] = {
        {"a folder, a file and a subfolder",
         "type=cdir;modify=20240102100000; .\r\ntype=file;size=0042;modify=20240102100000.123; a.txt\r\n"
         "type=dir;modify=20240102100000; sub\r\n",
         {},
         {"d/", "d/a.txt", "d/sub/"},
         {{"d/a.txt|getcontentlength", "42"}, {"d/a.txt|getlastmodified", "2024-01-02T10:00:00Z"},
          {"d/sub/|resourcetype", "<collection/>"}, {"d/a.txt|resourcetype", ""}}},
        {"parents, links and '..' are not reported; the folder still is",
         "type=pdir; ..\r\ntype=OS.unix=slink:/x; ln\r\ntype=dir; ..\r\n", {}, {"d/"},
         {{"d/|resourcetype", "<collection/>"}}},
        {"fact names and values in any case",
         "Type=DIR;Media-Type=Text/HTML; Up\r\nTYPE=file;media-type=IMAGE/PNG; p.png\r\n", {},
         {"d/", "d/Up/", "d/p.png"}, {{"d/p.png|getcontenttype", "image/png"}}},
        {"times that are not times set nothing",
         "type=file;modify=2024010210000; a\r\ntype=file;modify=20241302100000; b\r\ntype=file;modify=20240102100061; c\r\n",
         {dav(ResourceManager::GetLastModified)},
         {"d/", "d/a", "d/b", "d/c"},
         {{"d/a|getlastmodified", "404"}, {"d/b|getlastmodified", "404"}, {"d/c|getlastmodified", "404"}}},
        {"names that leave the folder or hold NUL give no entry",
         std::string("type=file; a/../../x\r\ntype=dir; b/c\r\ntype=file; nul\0x\r\ntype=file; ok\n", 70), {},
         {"d/", "d/ok"}, {}},
        {"a line ending in the facts or without '=' is dropped",
         "type=file;size=1;\r\nbroken; x\r\n\r\ntype=file;size=99999999999999999999; big\r\n", {},
         {"d/", "d/big"}, {{"d/big|getcontentlength", "404"}}},
        {"a listing asked without resourcetype still reports files and folders",
         "type=file;size=3; f\r\ntype=dir; g\r\n", {dav(ResourceManager::GetContentLength)}, {"d/", "d/f", "d/g/"},
         {{"d/f|getcontentlength", "3"}}},
    };
    for (const auto& c : cases) {
        // A fresh map for each case, because parseMLSD adds to the map it is given.
        ResourceManager::MapSrcProperties result;
        FTPManager::parseMLSD(c.listing, listed, c.names, result);
        std::vector<std::string> keys;
        // The keys come out in the map's order, so the lists in the table have to be written in
        // that order too.
        for (const auto& e : result)
            keys.push_back(e.first.toString());
        EXPECT_EQ(keys, c.keys) << c.name;
        for (const auto& [where, value] : c.expect) {
            // "d/a.txt|getlastmodified" splits into the path "d/a.txt" and the property
            // "getlastmodified".
            std::string key = where.substr(0, where.find('|')), prop = where.substr(where.find('|') + 1);
            // operator[] adds an entry for a missing path, which is why the keys were collected
            // and compared first.
            const auto& m = result[rel(key)];
            auto it = m.find(dav(Quark(prop)));
            // Both forms of "not there" pass: a property asked for by name stays at 404, while one
            // from a request for everything has no element at all.
            if (value == "404")
                EXPECT_TRUE(it == m.end() || it->second.status == 404) << c.name << " " << where;
            else if (it == m.end())
                ADD_FAILURE() << c.name << " " << where << " missing";
            else
                EXPECT_EQ(it->second.value, value) << c.name << " " << where;
        }
    }
}

// Covers a feature with parameters, one without, a lower-case name, the two status lines and a
// lone space. Comparing the whole map also shows that the last three add nothing.
TEST(FTPListing, featureLines)
{
    FTPManager::Features f;
    for (const char* line : {"211-Features:", " MLST type*;size*;modify*;", " UTF8", " mdtm", "211 End", " "})
        FTPManager::parseFeatureLine(line, f);
    EXPECT_EQ(f, (FTPManager::Features{{"MLST", "type*;size*;modify*;"}, {"UTF8", ""}, {"MDTM", ""}}));
}

// A CR LF in a name would end one FTP command and start another, as the first name shows. Each
// operation below must therefore refuse such a name with an input error.
TEST_F(FTPManagerTest, namesWithControlBytesAreRefusedBeforeAnyCommand)
{
    ftptest::PyFTPd server("qov", "s3cret-word");
    // When the server did not start, its error output becomes the failure message.
    ASSERT_GT(server.port, 0) << ftptest::readAll(server.dir + "/stderr.log");
    auto s = store(server.url());
    // The name with NUL is given its length of 3, since a plain literal would end at the NUL.
    const std::string bad[] = {"a\r\nDELE victim", "x\ny", std::string("n\0b", 3), "tab\there", "del\x7f"};
    for (const std::string& name : bad) {
        URI::Path p(name, false);
        EXPECT_EQ(codeOf([&] { s->deleteResource(p, false, nullptr, 0, 1); }), QOVError::INPUT_NOT_VALID);
        EXPECT_EQ(codeOf([&] { s->makeCollection(URI::Path(name, true), false); }), QOVError::INPUT_NOT_VALID);
        // The destination comes first in moveResource, so this call tests the bad name as
        // destination and the next one as source.
        EXPECT_EQ(codeOf([&] { s->moveResource(p, rel("ok"), false); }), QOVError::INPUT_NOT_VALID);
        EXPECT_EQ(codeOf([&] { s->moveResource(rel("ok"), p, false); }), QOVError::INPUT_NOT_VALID);
        Keeping w;
        EXPECT_EQ(codeOf([&] { s->getResource(p, &w, nullptr, 0, 1); }), QOVError::INPUT_NOT_VALID);
    }
    // Not even a login was sent, which shows that the names are checked before the store talks to
    // the server.
    EXPECT_EQ(ftptest::countLines(server.commands(), "USER"), 0) << server.commands();
}

namespace {

// Every operation once, as both servers must take them; returns what went wrong, if anything.
void exercise(ResourceManager& s, const std::string& root, const std::function<std::string()>& commands,
              const std::string& password)
{
    // Captures from the first operation on, so the password check at the end covers everything in
    // between.
    StoreLogCapture logs;
    s.makeCollection(rel("d/"), false);
    // A new store has the UTF-8 option pending, so the first command sends it, once.
    EXPECT_EQ(ftptest::countLines(commands(), "OPTS UTF8 ON"), 1);
    s.makeCollection(rel("d/"), true);
    // The folder exists by now: the call before accepts that, this one must throw. A code of -1
    // stands for no error throughout these tests.
    EXPECT_NE(codeOf([&] { s.makeCollection(rel("d/"), false); }), -1);
    // Lies beside the served root and not in it, so the listings below do not show it.
    std::string src = root + "/../src.txt";
    qovtest::writeFile(src, "hello ftp");
    s.putResource(rel("d/a.txt"), URI::fromFileName(src), true, false, nullptr, 0, 1);
    // Reads the file from the server's disk, so the upload is checked without relying on the
    // store's own download.
    EXPECT_EQ(ftptest::readAll(root + "/d/a.txt"), "hello ftp");
    // With overwrite off an existing target is an error and a new name is not; the next upload
    // shows the second half.
    EXPECT_EQ(codeOf([&] { s.putResource(rel("d/a.txt"), URI::fromFileName(src), false, false, nullptr, 0, 1); }),
              QOVError::FILE_EXISTS);
    s.putResource(rel("d/new.txt"), URI::fromFileName(src), false, false, nullptr, 0, 1);
    Keeping w;
    s.getResource(rel("d/a.txt"), &w, nullptr, 0, 1);
    EXPECT_EQ(w.bytes, "hello ftp");
    EXPECT_EQ(w.completions, 1);

    ResourceManager::MapSrcProperties list;
    s.propFind(rel("d/"), {}, list, ResourceManager::Depth1, nullptr, 0, 1);
    std::vector<std::string> keys;
    for (const auto& e : list)
        keys.push_back(e.first.toString());
    // An exact list: the folder itself and its two files. pyftpdlib sends no line for the folder,
    // so there its entry comes from the end of parseMLSD.
    EXPECT_EQ(keys, (std::vector<std::string>{"d/", "d/a.txt", "d/new.txt"}));
    // "hello ftp" has 9 bytes.
    EXPECT_EQ(list[rel("d/a.txt")][dav(ResourceManager::GetContentLength)].value, "9");
    EXPECT_EQ(list[rel("d/")][dav(ResourceManager::ResourceType)].value, "<collection/>");

    s.moveResource(rel("d/b.txt"), rel("d/a.txt"), false);
    EXPECT_EQ(ftptest::readAll(root + "/d/b.txt"), "hello ftp");
    // Both paths must lie in the same folder; a rename from "d/" to "e/" is refused as not
    // supported.
    EXPECT_EQ(codeOf([&] { s.moveResource(rel("e/b.txt"), rel("d/b.txt"), false); }), QOVError::SYS_NOT_SUPPORTED);

    // A failure costs the option: the next transfer sends it again, and only that one.
    Keeping missing;
    EXPECT_NE(codeOf([&] { s.getResource(rel("d/none"), &missing, nullptr, 0, 1); }), -1);
    // A failed download cancels its writer exactly once.
    EXPECT_EQ(missing.cancels, 1);
    // Counted after the failure and before the next transfer, so it is the base for both rounds
    // below.
    int afterFailure = ftptest::countLines(commands(), "OPTS UTF8 ON");
    for (int i = 1; i <= 2; ++i) {
        Keeping again;
        s.getResource(rel("d/b.txt"), &again, nullptr, 0, 1);
        // The same number holds in both rounds: the first sends the option once more, the second
        // adds nothing.
        EXPECT_EQ(ftptest::countLines(commands(), "OPTS UTF8 ON"), afterFailure + 1) << i;
    }
    // A missing file is fine when missingOk is set and an error when it is not.
    s.deleteResource(rel("d/none"), true, nullptr, 0, 1);
    EXPECT_NE(codeOf([&] { s.deleteResource(rel("d/none"), false, nullptr, 0, 1); }), -1);

    // The files go first, so the folder is empty when RMD reaches it.
    s.deleteResource(rel("d/b.txt"), false, nullptr, 0, 1);
    s.deleteResource(rel("d/new.txt"), false, nullptr, 0, 1);
    s.deleteResource(rel("d/"), false, nullptr, 0, 1);
    EXPECT_FALSE(std::ifstream(root + "/d/b.txt").good());
    std::string sent = commands();
    // The rename commands carry bare names, "a.txt" and not "d/a.txt", because they are sent from
    // within the folder.
    for (const char* c : {"MKD d", "RNFR a.txt", "RNTO b.txt", "DELE b.txt", "RMD d", "MLSD", "STOR", "RETR", "SIZE"})
        EXPECT_GE(ftptest::countLines(sent, c), 1) << c << "\n" << sent;
    EXPECT_EQ(logs.all().find(password), std::string::npos) << logs.all();
}

} // namespace

// Runs the shared sequence, then reads the server's log for the replies to the option, asks for
// the features, and tries a wrong password.
TEST_F(FTPManagerTest, everyOperationAgainstPyftpdlib)
{
    ftptest::PyFTPd server("qov", "s3cret-word");
    ASSERT_GT(server.port, 0) << ftptest::readAll(server.dir + "/stderr.log");
    auto s = store(server.url());
    exercise(*s, server.root, [&] { return server.commands(); }, "s3cret-word");
    // pyftpdlib refuses the option; the leading "*" lets the operation go on.
    std::istringstream in(server.commands());
    int refused = 0;
    // Set from the option's line until the next reply line, so a 501 given to some other command
    // is not counted.
    bool afterOption = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("OPTS UTF8 ON") != std::string::npos)
            afterOption = true;
        else if (afterOption && line.find("-> ") != std::string::npos) {
            refused += line.find("-> 501") != std::string::npos;
            afterOption = false;
        }
    }
    // At least two, as the option goes out at the start and again after the failed download.
    EXPECT_GE(refused, 2) << server.commands();

    // getFeatures is declared by the FTP store itself, so the test needs the concrete type; the
    // cast also proves that the factory chose it.
    auto* ftp = dynamic_cast<FTPManager*>(s.get());
    ASSERT_TRUE(ftp);
    FTPManager::Features f;
    ftp->getFeatures(f);
    EXPECT_TRUE(f.count("MLST"));
    EXPECT_TRUE(f.count("UTF8"));

    // A separate store, so the failed login does not touch the one used above.
    auto wrong = store(server.url(), "qov", "not-the-password");
    ResourceManager::MapSrcProperties list;
    StoreLogCapture logs;
    EXPECT_NE(codeOf([&] { wrong->propFind(URI::Path(), {}, list, ResourceManager::Depth1, nullptr, 0, 1); }), -1);
    // The refused password must not show up in the log either, where a report of the failure could
    // easily carry it.
    EXPECT_EQ(logs.all().find("not-the-password"), std::string::npos) << logs.all();
}

// Repeats the shared sequence on a server that does send "cdir" and "pdir" lines, then checks how
// these are read and how a listener stops a download.
TEST_F(FTPManagerTest, everyOperationAgainstProFTPD)
{
    ftptest::PrivateNetwork net;
    // Without the rights for a private network the test is skipped and does not count as failed.
    if (!net.ready())
        GTEST_SKIP() << "needs root for a private network";
    ftptest::ProFTPD server("qov", "s3cret-word");
    ASSERT_TRUE(server.up) << server.errors();
    auto s = store(server.url("ftp"));
    exercise(*s, server.root, [&] { return server.commands(); }, "s3cret-word");

    FTPManager::Features features;
    dynamic_cast<FTPManager&>(*s).getFeatures(features);
    // operator[] gives an empty string when MLST is missing, so the search then fails the test and
    // does not crash.
    EXPECT_NE(features["MLST"].find("modify"), std::string::npos);
    EXPECT_TRUE(features.count("UTF8"));

    // ProFTPD lists the folder itself as "cdir" and its parent as "pdir".
    qovtest::writeFile(server.root + "/x.txt", "x");
    ResourceManager::MapSrcProperties list;
    s->propFind(URI::Path(), {}, list, ResourceManager::Depth1, nullptr, 0, 1);
    // Only the root and x.txt: the shared sequence removed its folder again, and the parent's line
    // gives no entry. ASSERT also guards the begin() below.
    ASSERT_EQ(list.size(), 2u);
    // The time can only come from the "cdir" line, since the entry parseMLSD adds by itself has no
    // more than a resource type.
    EXPECT_FALSE(list.begin()->second[dav(ResourceManager::GetLastModified)].value.empty());

    Keeping w;
    Stopping stop;
    // 4 << 20 is 4194304 bytes, enough for the transfer to arrive in many pieces.
    std::string big(4 << 20, 'b');
    qovtest::writeFile(server.root + "/big", big);
    EXPECT_NE(codeOf([&] { s->getResource(rel("big"), &w, &stop, 0, 1); }), -1);
    // A download stopped by its listener counts as failed: one cancel and no completion.
    EXPECT_EQ(w.cancels, 1);
    EXPECT_EQ(w.completions, 0);
}

// Covers both sides of the check: a client that does not know the CA gets nothing, and one that
// trusts it can download, upload and list.
TEST_F(FTPManagerTest, ftpesKeepsVerifiedTLSOnBothConnections)
{
    ftptest::PrivateNetwork net;
    if (!net.ready())
        GTEST_SKIP() << "needs root for a private network";
    qovtest::TestCA ca;
    ftptest::ProFTPD server("qov", "s3cret-word", ca.certFile(), ca.keyFile());
    ASSERT_TRUE(server.up) << server.errors();
    qovtest::writeFile(server.root + "/in.txt", "over tls");

    // Without the CA the server's certificate is refused before the login is sent.
    auto untrusted = store(server.url("ftpes"));
    Keeping none;
    EXPECT_NE(codeOf([&] { untrusted->getResource(rel("in.txt"), &none, nullptr, 0, 1); }), -1);
    // No PASS in the server's log means the password never went to a server whose certificate was
    // refused.
    EXPECT_EQ(ftptest::countLines(server.commands(), "PASS"), 0) << server.commands();

#if defined(__SANITIZE_THREAD__)
    // The trusted transfer runs in a child forked from this threaded process and starts threads
    // there, which ThreadSanitizer refuses to follow ("starting new threads after multi-threaded
    // fork"); the ASan and plain runs cover it.
    GTEST_SKIP() << "threads in a child of a threaded process are beyond ThreadSanitizer";
#endif
    // The trusted half runs in a child process and hands its outcome back as a string, so the
    // checks on it follow in the parent.
    std::string out = qovtest::inTrustingChild(ca, [&] {
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        // A temporary directory apart from the one the fixture's factory uses.
        cfg.tempDir = dir.file("tmp2/");
        ResourceFactory f(&cfg, "tls");
        auto s = f.newResourceManager(URI::fromString(server.url("ftpes")), URI(), -1);
        s->setCredentials(std::make_shared<UserCredentials>(Credentials::HTTP, "qov", "s3cret-word"));
        std::string result;
        // Errors become part of the returned text, so a failure shows up in the comparison below
        // with its message.
        try {
            Keeping w;
            s->getResource(rel("in.txt"), &w, nullptr, 0, 1);
            result += w.bytes;
            // Takes its source from the server's own root, so the root then holds in.txt and
            // up.txt.
            s->putResource(rel("up.txt"), URI::fromFileName(server.root + "/in.txt"), true, false, nullptr, 0, 1);
            ResourceManager::MapSrcProperties list;
            s->propFind(URI::Path(), {}, list, ResourceManager::Depth1, nullptr, 0, 1);
            result += " " + std::to_string(list.size());
        } catch (const std::exception& e) {
            result += std::string(" failed: ") + e.what();
        }
        return result;
    });
    // A result starting with this marker says that the child could not run the check, which skips
    // the test.
    if (out.rfind(qovtest::kTLSSkip, 0) == 0)
        GTEST_SKIP() << out;
    // The downloaded text, then the number of listed entries: the root, in.txt and up.txt.
    EXPECT_EQ(out, "over tls 3");
    EXPECT_EQ(ftptest::readAll(server.root + "/up.txt"), "over tls");
    std::string sent = server.commands();
    EXPECT_GE(ftptest::countLines(sent, "AUTH TLS"), 1) << sent;
    // PROT P asks for encryption on the data connections; AUTH TLS covers only the control
    // connection.
    EXPECT_GE(ftptest::countLines(sent, "PROT P"), 1) << sent;
    // CCC would turn the control connection back to clear text after the login, so it must not
    // appear.
    EXPECT_EQ(ftptest::countLines(sent, "CCC"), 0) << sent;
}
