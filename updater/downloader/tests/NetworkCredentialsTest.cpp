/*
 * Loads credential lists for one server origin and checks which entries are kept and which one
 * answers a realm and path. Loading filters by scheme, host and effective port, and find() then
 * moves a cursor through the kept entries in file order. The cursor lives in the object, so a
 * repeated query gives the next match until rewind() is called.
 */
#include "updater/downloader/NetworkCredentials.h"

#include "updater/tests/LogCapture.h"

#include <gtest/gtest.h>

using namespace updater;
using updater::test::LogCapture;

namespace {

// For https on repo.example the kept entries are first, second and third. The others fail on
// scheme, port, missing xlink namespace, host, or because they sit inside a group instead of
// directly under the root.
const char kFile[] = R"(<credits xmlns:xlink="http://www.w3.org/1999/xlink">
  <creditentials xlink:href="https://repo.example/base/" realm="R1" username="first" password="pw-first"/>
  <creditentials xlink:href="https://repo.example" username="second" password="pw-second"/>
  <creditentials xlink:href="http://repo.example/" username="plain" password="x"/>
  <creditentials xlink:href="https://repo.example:8443/" username="otherport" password="x"/>
  <creditentials href="https://repo.example/" username="nonamespace" password="x"/>
  <creditentials xlink:href="https://other.example/" username="otherhost" password="x"/>
  <creditentials xlink:href="https://repo.example:443/" username="third"/>
  <group><creditentials xlink:href="https://repo.example/" username="nested" password="x"/></group>
</credits>)";

} // namespace

TEST(NetworkCredentialsTest, keepsOnlyEntriesOfItsOwnOriginInFileOrder)
{
    LogCapture log;
    NetworkCredentials c("https", "repo.example", 0);
    // Discarded entries do not fail the load; they leave a log line and the result stays true.
    ASSERT_TRUE(c.loadText(kFile));
    ASSERT_EQ(c.entries().size(), 3u);
    EXPECT_EQ(c.entries()[0].user, "first");
    EXPECT_EQ(c.entries()[0].path, "/base/");
    EXPECT_EQ(c.entries()[1].user, "second");
    EXPECT_EQ(c.entries()[1].path, "/") << "a URI without path applies to /";
    EXPECT_EQ(c.entries()[2].user, "third") << "an explicit default port matches";
    EXPECT_EQ(c.entries()[2].password, "");
    EXPECT_TRUE(log.has("server does not match, discarded"));
    EXPECT_TRUE(log.has("WARNING: ignoring network credential with no URI"));
    EXPECT_FALSE(log.has("pw-first")) << "passwords never reach the log";
    EXPECT_FALSE(log.has("pw-second"));
}

TEST(NetworkCredentialsTest, findWalksMatchingEntriesFromTheCursor)
{
    // Port 443 is spelled out here, while the test above passes 0; both keep the same three
    // entries for https.
    NetworkCredentials c("https", "repo.example", 443);
    ASSERT_TRUE(c.loadText(kFile));
    const NetworkCredential* a = c.find("R1", "/base/repodata/repomd.xml");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->user, "first");
    const NetworkCredential* b = c.find("R1", "/base/repodata/repomd.xml");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->user, "second");
    // The third entry names no realm, so it answers R1 as well, and after it the cursor has
    // nothing left.
    ASSERT_NE(c.find("R1", "/base/x"), nullptr); // third
    EXPECT_EQ(c.find("R1", "/base/x"), nullptr);
    c.rewind();
    const NetworkCredential* other = c.find("R2", "/base/x");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->user, "second") << "a realm entry answers only its realm";
    c.rewind();
    const NetworkCredential* dir = c.find("R1", "/base/");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->user, "second") << "the directory itself is not below its own entry";
}

TEST(NetworkCredentialsTest, wrongRootLoadsNothing)
{
    LogCapture log;
    NetworkCredentials c("https", "repo.example", 0);
    // The entry itself would match this origin, so an empty list can come only from the wrong root
    // element.
    EXPECT_FALSE(c.loadText("<credentials><creditentials xmlns:xlink='http://www.w3.org/1999/xlink' "
                            "xlink:href='https://repo.example/' username='u'/></credentials>"));
    EXPECT_TRUE(c.entries().empty());
    EXPECT_TRUE(log.has("ERROR: bad top-level element, 'credentials' instead of 'credits'"));
}

TEST(NetworkCredentialsTest, badURIsAreSkippedWithAWarning)
{
    LogCapture log;
    NetworkCredentials c("https", "repo.example", 0);
    EXPECT_FALSE(c.add("http://[broken", nullptr, "u", "p"));
    EXPECT_TRUE(log.has("WARNING: invalid syntax for URI 'http://[broken' in network credentials"));
    EXPECT_FALSE(c.add(nullptr, nullptr, nullptr, nullptr));
    // Null user and password are accepted and stored as empty strings; a null URI, as in the call
    // before, is refused.
    EXPECT_TRUE(c.add("https://repo.example/x", nullptr, nullptr, nullptr));
    EXPECT_EQ(c.entries().back().user, "");
    EXPECT_FALSE(c.loadText("<credits><unclosed></credits>")) << "a reader error fails the load";
}

TEST(NetworkCredentialsTest, anIPLiteralServerWithNoPortMatchesItsDefaultPort)
{
    // "http://[::1]" once made the URI parser read past the string (a fuzzing find).
    NetworkCredentials c("http", "[::1]", 80);
    // The server was given port 80, and a URI without a port counts as 80 for http.
    EXPECT_TRUE(c.add("http://[::1]", nullptr, "u", "p"));
    EXPECT_EQ(c.entries().back().path, "/");
    EXPECT_TRUE(c.add("http://[::1]/8080", nullptr, "u", "p")) << "the path is no port";
    EXPECT_EQ(c.entries().back().path, "/8080");
    EXPECT_FALSE(c.add("http://[::1]:8080/", nullptr, "u", "p"));
}
