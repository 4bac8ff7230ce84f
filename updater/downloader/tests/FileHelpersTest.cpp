/*
 * Checks the path helpers on a table of cases and the file helpers on real files in a scratch
 * directory, judging failures by the return value and the logged errno text.
 */
#include "updater/downloader/FileHelpers.h"

#include "updater/tests/LogCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

TEST(FileHelpersTest, baseNameAndExtension)
{
    const struct {
        const char *path, *base, *ext;
    } cases[] = {{"a/b/c.rpm", "c.rpm", ".rpm"},
                 {"a/b/", "b", ""},
                 {"/", "", ""},
                 {"x/pkg.tar.gz", "pkg.tar.gz", ".tar.gz"},
                 {".hidden", ".hidden", ""},
                 {"plain", "plain", ""},
                 {"//a//", "a", ""},
                 {"", "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(fileExtension(c.path), c.ext) << c.path;
    }
}

TEST(FileHelpersTest, createDirectoryAcceptsAnExistingDirectoryOnly)
{
    ScratchDir dir;
    LogCapture log;
    // With no mask, the permissions found below are those createDirectory chose itself.
    umask(0);
    EXPECT_TRUE(createDirectory(dir.file("cache")));
    struct stat st;
    ASSERT_EQ(stat(dir.file("cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "never group or world writable, whatever the umask";
    umask(022);
    EXPECT_TRUE(createDirectory(dir.file("cache")));
    std::string file = dir.write("file", "x");
    EXPECT_FALSE(createDirectory(file));
    EXPECT_TRUE(log.has("ERROR: cannot create dir '" + file + "' (File exists)"));
}

TEST(FileHelpersTest, copyAndResetMoveWholeFiles)
{
    ScratchDir dir;
    std::string big(100000, 'z');
    std::string src = dir.write("src", big);
    int fd = open(dir.file("dst").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(copyFile(src, fd));
    // Seeking to the end returns the file size, here the full 100000 bytes and, after resetFile,
    // 0.
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 100000);
    ASSERT_TRUE(resetFile(fd));
    EXPECT_EQ(lseek(fd, 0, SEEK_END), 0);
    LogCapture log;
    EXPECT_FALSE(copyFile(dir.file("none"), fd));
    EXPECT_TRUE(log.has("ERROR: failed copying file (No such file or directory)"));
    close(fd);
    EXPECT_TRUE(isReadable(src));
    EXPECT_FALSE(isReadable(dir.file("none")));
}
