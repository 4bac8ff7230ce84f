/*
 * Checks when PrivateTempDir uses the folder it is asked for and when it makes a private one
 * beside it instead. The fixture gives each test a new root in which the wanted path does not
 * exist yet; a test or a Foreign case may then put something there before the object is built.
 * Results are read from the object and from the disk, where a fallback appears as a sibling whose
 * name starts with "previewer.". Objects whose clean-up matters live in an inner scope, so the
 * disk can be checked after their destructor ran.
 */
#include "device/telvora/internal/PrivateTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PrivateTempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/qov-privtmp-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_root = templ;
        m_wanted = m_root + "/previewer";
    }
    void TearDown() override
    {
        // With an error_code, a failed clean-up does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // The folders beside the wanted one that the fallback made.
    int fallbacks() const
    {
        int n = 0;
        // rfind from position 0 matches only a prefix: "previewer.x" adds 1, while "previewer" and
        // "elsewhere" add 0.
        for (const auto& e : fs::directory_iterator(m_root))
            n += e.path().filename().string().rfind("previewer.", 0) == 0;
        return n;
    }
    std::string m_root;
    std::string m_wanted;
};

mode_t modeOf(const std::string& p)
{
    struct stat st {};
    // lstat does not follow a link, so a link in the folder's place would show its own mode. The
    // mask below drops the file type bits: 040700 becomes 0700.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

} // namespace

TEST_F(PrivateTempDirTest, aMissingFolderIsMadeForThisUserAlone)
{
    PrivateTempDir d(m_wanted + "/");
    EXPECT_EQ(d.path(), m_wanted + "/");
    EXPECT_FALSE(d.isFallback());
    EXPECT_EQ(modeOf(m_wanted), 0700u);
}

TEST_F(PrivateTempDirTest, anOwnPrivateFolderIsKeptAndNotRemoved)
{
    // Others may read this folder but not write to it, and that is still accepted.
    ASSERT_EQ(::mkdir(m_wanted.c_str(), 0755), 0);
    {
        PrivateTempDir d(m_wanted);
        EXPECT_EQ(d.path(), m_wanted + "/");
    }
    EXPECT_TRUE(fs::is_directory(m_wanted));
    EXPECT_EQ(fallbacks(), 0);
}

struct Foreign {
    const char* what;
    // A plain function pointer: the case lambdas capture nothing and get both paths as arguments.
    void (*make)(const std::string& wanted, const std::string& root);
    bool needsRoot;
};

class PrivateTempDirForeignTest : public PrivateTempDirTest, public ::testing::WithParamInterface<Foreign> {};

TEST_P(PrivateTempDirForeignTest, aFolderSomeoneElseControlsIsNotUsed)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    GetParam().make(m_wanted, m_root);
    std::string made;
    {
        PrivateTempDir d(m_wanted);
        made = d.path();
        EXPECT_TRUE(d.isFallback());
        ASSERT_EQ(made.rfind(m_wanted + ".", 0), 0u) << made;
        EXPECT_EQ(modeOf(made), 0700u);
        EXPECT_EQ(fallbacks(), 1);
    }
    EXPECT_FALSE(fs::exists(made)) << "the fallback folder is removed with its owner";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateTempDirForeignTest,
    ::testing::Values(
        Foreign{"writableByOthers",
                [](const std::string& w, const std::string&) {
                    ASSERT_EQ(::mkdir(w.c_str(), 0700), 0);
                    // mkdir's mode is cut by the umask: under 022, 0777 would become 0755, which
                    // is an accepted folder. chmod sets the bits exactly.
                    ASSERT_EQ(::chmod(w.c_str(), 0777), 0);
                },
                false},
        Foreign{"aLinkToAnotherFolder",
                [](const std::string& w, const std::string& root) {
                    // The target is the user's own 0700 folder, so the link is the only ground for
                    // turning it down.
                    std::string target = root + "/elsewhere";
                    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
                    ASSERT_EQ(::symlink(target.c_str(), w.c_str()), 0);
                },
                false},
        Foreign{"aFile",
                [](const std::string& w, const std::string&) {
                    FILE* f = std::fopen(w.c_str(), "w");
                    ASSERT_NE(f, nullptr);
                    std::fclose(f);
                },
                false},
        Foreign{"ownedByAnotherUser",
                [](const std::string& w, const std::string&) {
                    // The mode is private, which leaves the owner as the only thing wrong.
                    ASSERT_EQ(::mkdir(w.c_str(), 0700), 0);
                    ASSERT_EQ(::chown(w.c_str(), 65534, 65534), 0);
                },
                true}),
    [](const ::testing::TestParamInfo<Foreign>& i) { return std::string(i.param.what); });
