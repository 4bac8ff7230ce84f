/*
 * Exercises the string protection functions against real key files in a scratch folder made for
 * each test. The fixture points the shared key file setting at a path that does not exist yet and
 * puts the former setting back afterwards, so a case begins without a key and leaves no trace for
 * the next. The cases then cover the round trip, stored forms that must be refused, a changed key,
 * unusable key files and use from several threads at once.
 */
#include "utils/CryptProtect.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

class CryptProtectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/cryptprotect-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_previous = cryptKeyFile();
        setCryptKeyFile(key());
    }
    void TearDown() override
    {
        setCryptKeyFile(m_previous);
        fs::remove_all(m_dir);
    }
    std::string key(const char* name = "device.key") const { return (m_dir / name).string(); }

    fs::path m_dir;
    std::string m_previous;
};

TEST_F(CryptProtectTest, roundTripsAnyTextUnderAFreshKey)
{
    EXPECT_FALSE(fs::exists(key()));
    const std::string texts[] = {"", "secret", "\xC3\xA9t\xC3\xA9", std::string("a\0b", 3), std::string(5000, 'z')};
    for (const std::string& t : texts) {
        std::string stored, back;
        ASSERT_TRUE(cryptProtect(t, stored));
        // This holds for the empty string as well, so even empty text gets a stored form that is
        // not empty.
        EXPECT_NE(stored, t);
        // The lower bound leaves out the space (32) too, so a stored form is one unbroken word.
        for (char c : stored)
            EXPECT_TRUE(c > 32 && c < 127) << "stored form must stay printable";
        ASSERT_TRUE(cryptUnprotect(stored, back));
        EXPECT_EQ(back, t);
    }
    struct stat st;
    ASSERT_EQ(stat(key().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // Only the key file is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    std::string a, b;
    ASSERT_TRUE(cryptProtect("same", a));
    ASSERT_TRUE(cryptProtect("same", b));
    EXPECT_NE(a, b);  // fresh nonce every time
}

TEST_F(CryptProtectTest, storedFormsThatDoNotDecryptGiveFalseAndNoText)
{
    std::string stored;
    ASSERT_TRUE(cryptProtect("password", stored));
    std::vector<std::string> bad = {"", "password", "qovc1:", "qovc1:AAAA", stored.substr(0, stored.size() - 4),
                                    stored + "AAAA", stored + " "};
    // Index 6 is the first character after the "qovc1:" prefix. From there every fifth character
    // is changed, one per copy, and the A/B swap makes sure that the replacement always differs.
    for (size_t i = 6; i < stored.size(); i += 5) {
        std::string t = stored;
        t[i] = t[i] == 'A' ? 'B' : 'A';
        bad.push_back(t);
    }
    for (const std::string& s : bad) {
        // Filled beforehand so that the check below proves a failed call clears the output.
        std::string out = "left over";
        EXPECT_FALSE(cryptUnprotect(s, out)) << s;
        EXPECT_EQ(out, "");
    }
}

TEST_F(CryptProtectTest, aDifferentKeyCannotReadTheStoredForm)
{
    std::string stored, out;
    ASSERT_TRUE(cryptProtect("token", stored));
    setCryptKeyFile(key("other.key"));
    EXPECT_FALSE(cryptUnprotect(stored, out));  // no key: none is made for reading
    EXPECT_FALSE(fs::exists(key("other.key")));
    std::string other;
    // Protecting makes the second key file, so the next refusal comes from a wrong key and not
    // from an absent one.
    ASSERT_TRUE(cryptProtect("x", other));
    EXPECT_FALSE(cryptUnprotect(stored, out));
    EXPECT_EQ(out, "");
    setCryptKeyFile(key());
    ASSERT_TRUE(cryptUnprotect(stored, out));
    EXPECT_EQ(out, "token");
}

TEST_F(CryptProtectTest, refusesKeyFilesItCannotTrust)
{
    // A symbolic link in place of the key is not followed, and nothing is written through it.
    std::string target = key("target");
    { std::ofstream(target) << ""; }
    ASSERT_EQ(symlink(target.c_str(), key().c_str()), 0);
    std::string stored;
    EXPECT_FALSE(cryptProtect("x", stored));
    EXPECT_EQ(stored, "");
    EXPECT_EQ(fs::file_size(target), 0u);

    // A key of the wrong length is refused rather than padded.
    setCryptKeyFile(key("short.key"));
    { std::ofstream(key("short.key")) << "too short"; }
    EXPECT_FALSE(cryptProtect("x", stored));

    // A folder that cannot be written gives false, not an exception.
    setCryptKeyFile(key("missing-dir/device.key"));
    EXPECT_FALSE(cryptProtect("x", stored));
}

TEST_F(CryptProtectTest, threadsShareOneKey)
{
    // Sized before the threads start: each worker writes only its own element, and the vector
    // never reallocates under them.
    std::vector<std::string> stored(8);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < stored.size(); ++i)
        workers.emplace_back([i, &stored] { cryptProtect("v" + std::to_string(i), stored[i]); });
    for (auto& w : workers)
        w.join();
    setCryptKeyFile(key("other.key"));
    setCryptKeyFile(key());  // forget the cached key: read it back from the file
    // Had the workers raced to make different keys, just one would be in the file and some of
    // these strings would not decrypt.
    for (size_t i = 0; i < stored.size(); ++i) {
        std::string out;
        ASSERT_TRUE(cryptUnprotect(stored[i], out));
        EXPECT_EQ(out, "v" + std::to_string(i));
    }
}

TEST(CryptGenRandomPSKTest, generatesNoKeys)
{
    std::string out = "x";
    EXPECT_FALSE(cryptGenRandomPSK(16, out));
    EXPECT_EQ(out, "");
}
