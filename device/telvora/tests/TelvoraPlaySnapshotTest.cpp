// The player program in play mode on the headless output, as its D-Bus clients reach it: a
// snapshot request answers with a picture of what is being played.
#include "PrivateBus.h"
#include "TelvoraTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace telvoratest;

namespace {

// The picture's pixel at (x, y) as 0xRRGGBB; 0xffffffff when it cannot be read.
uint32_t pixelOf(const std::string& file, unsigned x, unsigned y, unsigned& width, unsigned& height)
{
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, file.c_str()))
        return 0xffffffffu;
    in.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, pixels.data(), 0, nullptr))
        return 0xffffffffu;
    width = in.width;
    height = in.height;
    if (x >= width || y >= height)
        return 0xffffffffu;
    const unsigned char* p = &pixels[(size_t(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

} // namespace

TEST(TelvoraPlaySnapshotTest, aSnapshotOfTheHeadlessOutputShowsThePlayedDocument)
{
    if (geteuid() != 0 || !have("dbus-daemon") || !have("gdbus"))
        GTEST_SKIP() << "needs root, dbus-daemon and gdbus";
    Scratch dir;
    PrivateBus bus{false, {}};
    ASSERT_TRUE(bus.ok());
    dir.write("cfg.xml", "<?xml version='1.0' encoding='UTF-8'?>\n"
                         "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'/>\n");
    // A document in one colour, without overscan bars: its own size and a margin of none.
    dir.write("teal.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='320' height='180' viewBox='0 0 320 180' "
                          "viewport-fill='#008080'><rect width='320' height='180' fill='#008080'/></svg>");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(99);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        alarm(120);
        const std::string content = "file://" + dir.file("teal.svg");
        execl(QOV_TELVORA, QOV_TELVORA, "-no-switch", "-initialDir", dir.path().c_str(), "-dis", "headless", "-size",
              "320", "180", "-noupdate", "-content", content.c_str(), "cfg.xml", static_cast<char*>(nullptr));
        _exit(98);
    }
    ASSERT_GT(pid, 0);
    const std::string reply = bus.requestSnapshot("s.png", 150);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ASSERT_EQ(reply.find("(uint32 320, uint32 180, '"), 0u) << reply;
    EXPECT_EQ(run("pngcheck -q " + quote(dir.file("s.png"))).status, 0) << reply;
    unsigned w = 0, h = 0;
    for (auto [x, y] : {std::pair{160u, 90u}, {20u, 20u}, {300u, 160u}}) {
        const uint32_t p = pixelOf(dir.file("s.png"), x, y, w, h);
        EXPECT_EQ(p, 0x008080u) << x << "," << y << std::hex << " got " << p;
    }
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 180u);
}
