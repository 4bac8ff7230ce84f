// A view's frame beside a second Chromium's own screenshot of the same page at the same size
// (`--screenshot --window-size=W,H`, run as the same unprivileged user): the same pixels in PNG,
// and within a stated tolerance in JPEG, the engine's default for opaque pages. Sizes stay above
// the headless window's own minimum, below which the second Chromium lays the page out wider
// than its screenshot.
#include "ChromiumEngineFixture.h"

#include "device/svglib/web/chromium/internal/FrameDecoder.h"
#include "device/svglib/web/devtools/BrowserProcess.h"

#include <sys/stat.h>

namespace svg::chromiumtest {
namespace {

using namespace std::chrono_literals;

struct PixelCase {
    const char* name;
    int width, height;
    const char* body;
};

const PixelCase kCases[] = {
    {"boxes", 320, 200,
     "<div style='position:absolute;left:10px;top:10px;width:100px;height:60px;background:#e03020'></div>"
     "<div style='position:absolute;left:150px;top:40px;width:120px;height:120px;border-radius:60px;"
     "background:linear-gradient(45deg,#2040ff,#20ff80)'></div>"},
    {"text", 640, 200, "<p style='font:24px sans-serif;margin:20px'>Signage <b>bold</b> <i>italic</i> 0123456789</p>"},
    {"hd", 1280, 720,
     "<h1 style='font:48px serif;margin:40px'>Heading</h1><div style='margin:40px;width:600px;height:300px;"
     "background:repeating-linear-gradient(90deg,#000 0 10px,#fff 10px 20px)'></div>"},
};

class PixelChromiumSlowTest : public ChromiumFixture, public ::testing::WithParamInterface<PixelCase> {
protected:
    // The second Chromium's screenshot of `url`, decoded; empty when it failed.
    chromium::DecodedFrame screenshot(const std::string& url, int w, int h)
    {
        const std::string dir = world().scratch() + "/shot-" + GetParam().name;
        mkdir(dir.c_str(), 0700);
        devtools::LaunchOptions o;
        o.program = "/usr/lib/chromium/chromium";
        o.args = {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--user-data-dir=" + dir + "/profile",
                  "--screenshot=" + dir + "/ref.png", "--window-size=" + std::to_string(w) + "," + std::to_string(h), url};
        o.env = {"HOME=" + dir, "PATH=/usr/bin:/bin"};
        o.workingDir = dir;
        if (geteuid() == 0) {
            EXPECT_TRUE(devtools::lookUpUser("nobody", o.uid, o.gid));
            o.switchUser = true;
            EXPECT_EQ(chown(dir.c_str(), o.uid, o.gid), 0);
        }
        devtools::BrowserProcess child;
        std::string error;
        chromium::DecodedFrame out;
        if (!child.start(o, error)) {
            ADD_FAILURE() << error;
            return out;
        }
        for (int i = 0; i < 3000 && child.running(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(child.running()) << "the second Chromium took more than 30 s for its screenshot";
        child.stop(1s);
        std::ifstream in(dir + "/ref.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (!chromium::decodeFrameBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, error))
            ADD_FAILURE() << "no screenshot: " << error;
        return out;
    }
    // The view's next frame after 400 ms without a new one (the browser sends frames only when
    // something changed); false when the view kept changing for 4 s or its frame has another size.
    bool quietFrame(ChromiumWebView& v, int w, int h, std::vector<unsigned char>& px)
    {
        auto quietSince = std::chrono::steady_clock::now();
        bool quiet = false;
        int changes = 0;
        for (int i = 0; i < 400 && !quiet; ++i) {
            TextInputMode mode;
            if (v.pollStatus(mode) != WebView::StatusUnchanged) {
                quietSince = std::chrono::steady_clock::now();
                ++changes;
            }
            quiet = std::chrono::steady_clock::now() - quietSince > 400ms;
            if (!quiet)
                std::this_thread::sleep_for(10ms);
        }
        // A page still changing is no page to compare: say so rather than compare a passing frame.
        EXPECT_TRUE(quiet) << "the view had a new frame within every 400 ms (" << changes << " changes)";
        int fw = 0, fh = 0;
        const bool copied = v.copyFrame(fw, fh, px);
        EXPECT_TRUE(copied && fw == w && fh == h) << "frame " << fw << "x" << fh << ", wanted " << w << "x" << h;
        return quiet && copied && fw == w && fh == h;
    }
    struct Difference {
        int maxDiff = 0;
        size_t differing = 0;
        double mean = 0;
        std::string where; // where the large differences lie, for a failure to say what the frame lacked
    };
    static Difference difference(const std::vector<unsigned char>& ours, const chromium::DecodedFrame& ref, int width,
                                 int height)
    {
        Difference r;
        double sum = 0;
        int x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (size_t i = 0; i < ours.size(); ++i) {
            const int d = std::abs(static_cast<int>(ours[i]) - static_cast<int>(ref.pixels[i]));
            r.maxDiff = std::max(r.maxDiff, d);
            r.differing += d != 0;
            sum += d;
            if (d > 64) {
                const int x = static_cast<int>(i / 4 % static_cast<size_t>(width));
                const int y = static_cast<int>(i / 4 / static_cast<size_t>(width));
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
        r.mean = sum / static_cast<double>(ours.size());
        r.where = x1 < 0 ? std::string("none over 64")
                         : "over 64 within x " + std::to_string(x0) + "-" + std::to_string(x1) + ", y " +
                               std::to_string(y0) + "-" + std::to_string(y1);
        return r;
    }
    // JPEG at quality 90: small everywhere, larger only on sharp edges.
    static bool within(const Difference& d, bool lossless)
    {
        return lossless ? d.differing == 0 : d.mean < 1.0 && d.maxDiff <= 64;
    }
    void compare(bool lossless)
    {
        const PixelCase& c = GetParam();
        const std::string url = page(std::string(c.name) + ".html", std::string("<!doctype html><html><body style='margin:0'>") +
                                                                       c.body + "<script>onload=()=>requestAnimationFrame(()=>requestAnimationFrame("
                                                                                "()=>console.log('settle-ready')))</script></body></html>");
        chromium::DecodedFrame ref = screenshot(url, c.width, c.height);
        ASSERT_EQ(ref.width, c.width);
        ASSERT_EQ(ref.height, c.height);
        WebKitChromium::ms_bLosslessFrames = lossless;
        auto v = makeView(c.width, c.height);
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
        ASSERT_TRUE(waitStatus(*v, WebView::StatusFirstFrame));
        ASSERT_TRUE(waitLog("settle-ready"));
        // The page is still once loaded, but the browser rasterises a large area in tiles on its
        // own threads and sends the finished tiles in a later frame: on a loaded machine a frame
        // after 400 ms without a new one still differed from the screenshot by the striped
        // block's black stripes (the hd page: 278,298 bytes, mean 19.1). The comparison is of the
        // page as it settles: each quiet frame is compared until one matches, or until the
        // fixture's patience ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        std::vector<unsigned char> ours;
        Difference d;
        int frames = 0;
        for (;;) {
            ASSERT_TRUE(quietFrame(*v, c.width, c.height, ours));
            ++frames;
            d = difference(ours, ref, c.width, c.height);
            if (within(d, lossless) || std::chrono::steady_clock::now() > deadline)
                break;
            // Only a new frame can change the answer.
            TextInputMode mode;
            while (v->pollStatus(mode) == WebView::StatusUnchanged && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
        }
        WebKitChromium::ms_bLosslessFrames = false;
        if (getenv("QOV_KEEP_PIXELS")) {
            std::ofstream(std::string(getenv("QOV_KEEP_PIXELS")) + "/" + c.name + (lossless ? "-png" : "-jpeg") + ".bgra",
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(ours.data()), static_cast<std::streamsize>(ours.size()));
            std::ofstream(std::string(getenv("QOV_KEEP_PIXELS")) + "/" + c.name + "-ref.bgra", std::ios::binary)
                .write(reinterpret_cast<const char*>(ref.pixels.data()), static_cast<std::streamsize>(ref.pixels.size()));
        }
        RecordProperty("max_difference", d.maxDiff);
        if (lossless) {
            EXPECT_EQ(d.differing, 0u) << c.name << ": max " << d.maxDiff << ", " << d.where << " (" << frames << " quiet frames)";
        } else {
            EXPECT_LT(d.mean, 1.0) << c.name << ": " << d.where << " (" << frames << " quiet frames)";
            EXPECT_LE(d.maxDiff, 64) << c.name << ": " << d.where << " (" << frames << " quiet frames)";
        }
        std::printf("%s %s: max %d, mean %.3f, differing bytes %zu, quiet frames %d\n", c.name, lossless ? "png" : "jpeg",
                    d.maxDiff, d.mean, d.differing, frames);
    }
};

TEST_P(PixelChromiumSlowTest, aPNGFrameEqualsTheBrowsersOwnScreenshot)
{
    compare(true);
}

TEST_P(PixelChromiumSlowTest, aJPEGFrameIsWithinItsToleranceOfTheScreenshot)
{
    compare(false);
}

INSTANTIATE_TEST_SUITE_P(Pages, PixelChromiumSlowTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace svg::chromiumtest
