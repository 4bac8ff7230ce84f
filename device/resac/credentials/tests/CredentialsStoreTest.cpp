#include "device/resac/credentials/CredentialsStore.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/LoopbackServers.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string fixture(const std::string& name, int port)
{
    std::ifstream in(std::string(QOV_TEST_DATA) + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    for (size_t p; (p = s.find("@PORT@")) != std::string::npos;)
        s.replace(p, 6, std::to_string(port));
    return s;
}

Credentials::Ptr user(const std::string& name, Credentials::Type type = Credentials::HTTP)
{
    return std::make_shared<UserCredentials>(type, name, "pw");
}

TEST(CredentialsStoreTest, longestApplyingPathWinsWithinItsOrigin)
{
    CredentialsStore store;
    store.addCredentials(user("a"), URI::fromString("http://h/"));
    store.addCredentials(user("b"), URI::fromString("http://h/dir/"));
    store.addCredentials(user("c", Credentials::SRP), URI::fromString("http://h/deep/"));
    auto name = [&](const char* uri, Credentials::Type t = Credentials::HTTP) {
        Credentials::Ptr c = store.getCredentials(t, URI::fromString(uri));
        return c ? c->userName() : std::string("-");
    };
    EXPECT_EQ(name("http://h/dir/f"), "b");
    EXPECT_EQ(name("http://h/f"), "a");
    EXPECT_EQ(name("http://h/directory"), "a"); // "dir" is not a prefix segment of "directory"
    EXPECT_EQ(name("https://h/dir/f"), "-");
    EXPECT_EQ(name("http://h/deep/f"), "a"); // the srp entry does not serve http
    EXPECT_EQ(name("http://h/deep/f", Credentials::SRP), "c");
}

TEST(CredentialsStoreTest, setReplacesTheFirstEmptyOrSameUserAndRemoveIsExact)
{
    CredentialsStore store;
    URI u = URI::fromString("http://h/p/");
    store.addCredentials(user(""), u);
    store.addCredentials(user("u"), u);
    store.setCredentials(user("u"), u);
    EXPECT_EQ(store.getCredentials(Credentials::HTTP, u)->userName(), "u");
    store.addCredentials(user("s", Credentials::SRP), u);
    store.addCredentials(user("sh", Credentials::SRP_HTTP), u);
    store.removeCredentials(Credentials::SRP, u);
    EXPECT_EQ(store.getCredentials(Credentials::SRP, u)->userName(), "sh");
    store.removeCredentials(Credentials::NONE, u);
    EXPECT_FALSE(store.getCredentials(Credentials::NONE, u));
}

TEST(CredentialsStoreTest, fileEntriesAreCheckedAndPskKeysDecoded)
{
    CredentialsStore store;
    std::string error;
    ASSERT_TRUE(store.parseLocked(fixture("qovpasswd.xml", 8080), error));
    EXPECT_EQ(
        store.getCredentialsLocked(Credentials::HTTP, URI::fromString("http://127.0.0.1:8080/auth/x"))->userName(),
        "alice");
    EXPECT_FALSE(store.getCredentialsLocked(Credentials::HTTP, URI::fromString("http://127.0.0.1:8080/other")));
    EXPECT_FALSE(store.getCredentialsLocked(Credentials::HTTP, URI::fromString("http://127.0.0.1:8080/x/y")));
    Credentials::Ptr psk = store.getCredentialsLocked(Credentials::NONE, URI::fromString("coaps://device.example/"));
    ASSERT_TRUE(psk);
    Credentials::Type t{};
    std::string id, key;
    psk->getUsernamePassword(t, id, key);
    EXPECT_EQ(t, Credentials::PSK);
    EXPECT_EQ(key, "0a0b");
    EXPECT_FALSE(store.parseLocked("<credits><oops></credits>", error));
}

TEST(CredentialsStoreTest, credentialsFileBesideTheConfigurationAuthenticatesItsOriginOnly)
{
    qovtest::Nginx nginx;
    std::string confDir = nginx.dir() + "/conf";
    mkdir(confDir.c_str(), 0755);
    qovtest::writeFile(confDir + "/qovpasswd.xml", fixture("qovpasswd.xml", nginx.port()));
    ResourceFactoryConfig config;
    config.configURI = URI::fromFileName(confDir + "/qovconfig.xml"); // credentialsFile stays relative
    ResourceFactory factory(&config, "1.0");

    std::string body;
    auto r = factory.newHttpRequest(URI::fromString(nginx.url("/auth/secret.txt")), URI(), -1);
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body, "the secret\n");

    // A redirect to another origin: the stored credentials stay with theirs.
    r->close();
    r->setURI(URI::fromString(nginx.url("/auth/../to-other")));
    factory.addCredentials(user("alice"), URI::fromString(nginx.url("/")));
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body, "auth=[]");
}

} // namespace

namespace {

TEST(CredentialsStoreTest, aChangedFileIsReloadedAndReplacesAddedEntries)
{
    std::string dir = qovtest::makeTempDir("creds");
    std::string file = dir + "/qovpasswd.xml";
    auto write = [&](const char* user) {
        qovtest::writeFile(file, std::string("<credits xmlns:xlink=\"http://www.w3.org/1999/xlink\"><creditentials "
                                             "xlink:href=\"http://h/\" username=\"") +
                                     user + "\" password=\"p\"/></credits>");
    };
    write("first");
    ResourceFactoryConfig config;
    config.credentialsFile = file;
    config.minDuration = 0; // check the file on every lookup
    config.maxDurationFile = 0;
    ResourceFactory factory(&config, "1.0");
    EXPECT_EQ(factory.getCredentials(Credentials::HTTP, URI::fromString("http://h/a"))->userName(), "first");
    factory.addCredentials(user("added"), URI::fromString("http://other/"));
    EXPECT_TRUE(factory.hasCredentials(Credentials::HTTP, URI::fromString("http://other/")));
    write("second, longer");
    struct timespec ts {
        0, 20000000
    };
    nanosleep(&ts, nullptr);
    EXPECT_EQ(factory.getCredentials(Credentials::HTTP, URI::fromString("http://h/a"))->userName(), "second, longer");
    EXPECT_FALSE(factory.hasCredentials(Credentials::HTTP, URI::fromString("http://other/")));
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

} // namespace

namespace {

TEST(CredentialsStoreTest, aMissingFileIsToldOnceWhileItStaysMissingAndReadWhenItComes)
{
    std::string dir = qovtest::makeTempDir("missing");
    std::string file = dir + "/qovpasswd.xml";
    ResourceFactoryConfig config;
    config.credentialsFile = file;
    config.minDuration = 0; // look at the disk on every lookup
    config.maxDurationFile = 0;
    config.errorDurationFile = 0;
    ResourceFactory factory(&config, "1.0");
    LogCapture log("qov.resource");
    auto told = [&] {
        size_t n = 0;
        for (size_t at = log.text().find("Could not read credit file"); at != std::string::npos;
             at = log.text().find("Could not read credit file", at + 1))
            ++n;
        return n;
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(factory.getCredentials(Credentials::HTTP, URI::fromString("http://h/a")));
    EXPECT_EQ(told(), 1u) << log.text();
    qovtest::writeFile(file, "<credits xmlns:xlink=\"http://www.w3.org/1999/xlink\"><creditentials "
                             "xlink:href=\"http://h/\" username=\"came\" password=\"p\"/></credits>");
    Credentials::Ptr c = factory.getCredentials(Credentials::HTTP, URI::fromString("http://h/a"));
    ASSERT_TRUE(c) << log.text();
    EXPECT_EQ(c->userName(), "came");
    EXPECT_EQ(told(), 1u) << log.text();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(CredentialsStoreTest, aRelativeFileIsNeverLookedUpInTheWorkingDirectory)
{
    std::string dir = qovtest::makeTempDir("cwd");
    qovtest::writeFile(dir + "/qovpasswd.xml",
                       "<credits xmlns:xlink=\"http://www.w3.org/1999/xlink\"><creditentials xlink:href=\"http://h/\" "
                       "username=\"cwd\" password=\"p\"/></credits>");
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ResourceFactoryConfig config; // credentials file "qovpasswd.xml", no configuration document
    ResourceFactory factory(&config, "1.0");
    EXPECT_FALSE(factory.getCredentials(Credentials::HTTP, URI::fromString("http://h/")));
    EXPECT_EQ(chdir(old), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

} // namespace

namespace {

std::string passwd(const std::string& entries, const std::string& prolog = "")
{
    return prolog + "<credits xmlns:xlink=\"http://www.w3.org/1999/xlink\">" + entries + "</credits>";
}

std::string userAt(CredentialsStore& store, const char* uri)
{
    Credentials::Ptr c = store.getCredentialsLocked(Credentials::NONE, URI::fromString(uri));
    return c ? c->userName() : std::string("-");
}

TEST(CredentialsStoreTest, theFileLoadsNoExternalEntityAndNoDtd)
{
    std::string dir = qovtest::makeTempDir("xxe");
    qovtest::writeFile(dir + "/secret", "stolen");
    qovtest::writeFile(dir + "/ext.dtd", "<!ENTITY fromDtd \"dtd\">");
    CredentialsStore store;
    std::string error;
    EXPECT_FALSE(store.parseLocked(passwd("<creditentials xlink:href=\"http://h/\" username=\"&x;\" password=\"p\"/>",
                                          "<!DOCTYPE credits [<!ENTITY x SYSTEM \"file://" + dir + "/secret\">]>"),
                                   error));
    EXPECT_EQ(userAt(store, "http://h/").find("stolen"), std::string::npos);
    store.clearAllCredentialsLocked();
    store.parseLocked(passwd("<creditentials xlink:href=\"http://h/\" username=\"a&fromDtd;\" password=\"p\"/>",
                             "<!DOCTYPE credits SYSTEM \"file://" + dir + "/ext.dtd\">"),
                      error);
    EXPECT_EQ(userAt(store, "http://h/").find("dtd"), std::string::npos);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(CredentialsStoreTest, aMalformedFileIsRefusedWithItsPlace)
{
    CredentialsStore store;
    std::string error;
    EXPECT_FALSE(store.parseLocked(passwd("<creditentials xlink:href=\"http://h/\" username=\"u\"/>\n<oops>"), error));
    EXPECT_EQ(error, "not well-formed XML at line 2 column 17");
    EXPECT_FALSE(store.parseLocked("", error));
    EXPECT_FALSE(error.empty());
}

TEST(CredentialsStoreTest, theUriIsFoundInTheXLinkNamespaceUnderAnyPrefix)
{
    CredentialsStore store;
    std::string error;
    ASSERT_TRUE(store.parseLocked("<c:credits xmlns:c=\"urn:x\" xmlns:xl=\"http://www.w3.org/1999/xlink\">"
                                  "<c:credentials xl:href=\"http://h/\" username=\"u\" type=\"srp\"/>"
                                  "<credentials href=\"http://other/\" username=\"v\"/></c:credits>",
                                  error))
        << error;
    Credentials::Ptr c = store.getCredentialsLocked(Credentials::NONE, URI::fromString("http://h/"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->userName(), "u");
    EXPECT_EQ(c->type(), Credentials::SRP);
    EXPECT_EQ(userAt(store, "http://other/"), "-"); // an unqualified href names no URI
}

} // namespace
