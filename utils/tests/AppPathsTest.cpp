/*
 * Checks that the installed directories are built from the running executable's folder, while the
 * initial and web directories come from the path given to qovInitPaths. Each test calls it again
 * with its own values before reading any directory.
 */
#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

namespace {
std::string exeDir()
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    EXPECT_GT(n, 0);
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/')) + "/";
}
}  // namespace

TEST(AppPathsTest, installedDirectoriesFollowTheExecutable)
{
    ASSERT_TRUE(qovInitPaths("telvora", "/srv/telvora"));
    std::string app = exeDir();
    EXPECT_EQ(qovAppDir(), app);
    // Compared as text: the "../" stays in the path and is not resolved.
    EXPECT_EQ(qovHelperDir(), app + "../libexec/telvora/");
    EXPECT_EQ(qovShareDir(), app + "../share/telvora/");
    EXPECT_EQ(qovTemplateDir(), app + "../share/telvora/templates/");
    EXPECT_EQ(qovInitialDir(), "/srv/telvora/");
    EXPECT_EQ(qovWebDir(), "/srv/telvora/webservice/");
}

TEST(AppPathsTest, initialDirectoryGetsItsSlashUnconditionally)
{
    ASSERT_TRUE(qovInitPaths("telvora", "/srv/telvora/"));
    EXPECT_EQ(qovInitialDir(), "/srv/telvora//");
    EXPECT_EQ(qovWebDir(), "/srv/telvora//webservice/");
}

TEST(AppPathsTest, emptyInitialDirectoryIsTheWorkingDirectory)
{
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_TRUE(qovInitPaths("x", ""));
    EXPECT_EQ(qovInitialDir(), std::string(cwd) + "/");
    EXPECT_EQ(qovShareDir(), exeDir() + "../share/x/");
}
